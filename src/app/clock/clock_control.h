#pragma once
// The Sync Clock button's check-and-correct cycle, the automatic clock check
// every 10 minutes, and the clock status label.
//
// One cycle: a worker measures the clock's offset from the NTP server
// (query_ntp_offset) and answers a ClockOffsetAnswer. Under
// CLOCK_SYNC_THRESHOLD_MS the clock is in sync (green); otherwise a second
// worker has the operating system correct the clock (sync_system_clock) and
// answers a ClockSyncAnswer, and a successful correction is checked again
// CLOCK_RECHECK_MS later. Only one check or correction runs at a time, and
// at most one correction succeeds per 10-minute cycle: a re-check that is
// still out of tolerance says so instead of correcting (and prompting for a
// password) again. An offset beyond a day (CLOCK_OFFSET_SANITY_S) is
// corrected only after the operator confirms it in a cycle the button
// started; a cycle on a timer says so and leaves the clock alone. A
// correction that failed (a declined administrator or password prompt among
// others) pauses the automatic corrections: the 10-minute checks go on and
// say so, and only the Sync Clock button corrects again (and so ends the
// pause when it succeeds).

#include "app/widgets/palette.h"
#include "app/widgets/periodic_job.h"
#include "core/timesync/timesync.h"
#include "core/timesync/band_dt.h"
#include "core/wsjtx/messages.h"

#include <QObject>

class QLabel;
class QPushButton;
#include <functional>
#include <memory>
#include <optional>
#include <QString>
#include <QStringView>

namespace vantrel {

class LiveBool;
class LiveText;

// Delay of the check that follows a successful correction.
inline constexpr int CLOCK_RECHECK_MS = 2000;

// The CLOCK_BUTTON_COLORS entry of a button state: "neutral", "green" or
// "orange"; any other name gives neutral.
const ButtonColors& clock_button_colors(QStringView state);

// {offset} of the clock status texts: milliseconds, rounded to the nearest
// whole number (an exact half to the even neighbour), the sign always
// written, also for zero: "+153", "-87", "+0", "-0".
QString format_clock_offset_ms(double offset_ms);

class ClockControl : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QPushButton* btn_sync_clock;
        QLabel* lbl_clock_status;
        QLabel* lbl_band_dt;  // the band's clock check, beside the clock status
    };
    // `ntp_server` and `autosync` are the live values; the NTP server is
    // asked on `ntp_port`.
    ClockControl(Widgets widgets, const LiveText& ntp_server, const LiveBool& autosync, quint16 ntp_port);
    ~ClockControl() override;

    // "Sync Clock" button.
    void sync_clock_clicked();
    // Starts a check unless a check or correction is running (button,
    // autostart, 10-minute tick, re-check after a correction).
    void start_clock_check();
    // Arms the 10-minute timer, cancelling a pending one.
    void schedule_clock_autosync();
    // The 10-minute timer: a check when the automatic check box is ticked,
    // then always the next tick.
    void auto_sync_clock_tick();
    // The workers' answers: each arrives here on the GUI thread (after
    // `offset_answered` or `sync_answered`), unless `hold_answers` is set.
    void on_clock_offset(const ClockOffsetAnswer& answer);
    void on_clock_sync_result(const ClockSyncAnswer& answer);
    // Tests: the workers' answers are only told (`offset_answered`,
    // `sync_answered`), not handled; the test hands them on itself.
    bool hold_answers = false;
    // A decode from WSJT-X: a new FT8/FT4 decode heard on the air adds its DT
    // to the band's clock check, shown from BAND_DT_MIN_DECODES on.
    void on_decode(const WsjtxMessage& msg);
    // The receiver stopped: the band's figures start again.
    void clear_band_dt();
    // The steady clock the band's check keeps its decodes by (tests set it).
    std::function<qint64()> now_ms;

    // Applies one button state ("neutral", "green", "orange") as a whole.
    void set_clock_button_style(QStringView state);

    // The NTP server of this moment: the live field trimmed, or NTP_SERVER
    // when it is blank.
    QString current_ntp_server() const;

    // Whether a correction may change the Windows Time service's settings
    // for good: asked once, before the first correction, where
    // `asks_time_service_consent` is set (Windows); the answer is kept by
    // `save` and read back by `read` (std::nullopt: not asked yet). Without
    // consent a correction only asks the service to resync.
    struct TimeServiceConsent {
        std::function<std::optional<bool>()> read;
        std::function<void(bool)> save;
    };
    void set_time_service_consent(TimeServiceConsent consent) { _consent = std::move(consent); }
#ifdef _WIN32
    bool asks_time_service_consent = true;
#else
    bool asks_time_service_consent = false;
#endif

    bool clock_sync_in_progress() const { return _clock_sync_in_progress; }
    // The pending 10-minute check.
    PeriodicJob& autosync_job() { return _clock_autosync_job; }

signals:
    // A worker's answer arrived (before it is handled).
    void offset_answered(const vantrel::ClockOffsetAnswer& answer);
    void sync_answered(const vantrel::ClockSyncAnswer& answer);

private:
    // Starts a cycle unless one runs; by_operator: the button started it.
    void _start_cycle(bool by_operator);
    // An offset beyond CLOCK_OFFSET_SANITY_S: whether to correct it. Asks
    // the operator in a cycle the button started; a cycle on a timer never
    // corrects it and says why.
    bool _confirm_large_offset(double offset_s, const QString& shown);
    // Corrects the clock on a new worker (after an offset out of range).
    void _sync_clock_apply(const QString& server);
    // The time service setup the correction may do: asks the operator the
    // first time (see set_time_service_consent).
    TimeServiceSetup _time_service_setup(const QString& server);
    TimeServiceConsent _consent;
    // Ends the cycle: the button is enabled again.
    void _finish_clock_sync();
    void _set_status(const QString& text, const char* color);
    void _show_band_dt();

    Widgets _w;
    const LiveText& _ntp_server;
    const LiveBool& _autosync;
    quint16 _ntp_port;
    bool _clock_sync_in_progress = false;
    // The running cycle was started by the button (not a timer or start-up).
    bool _cycle_by_operator = false;
    // A correction succeeded since the last 10-minute tick: no further one
    // until the next tick.
    bool _corrected_this_cycle = false;
    // A correction failed: the automatic cycles do not correct (and prompt)
    // again until one started by the button succeeds.
    bool _automatic_corrections_paused = false;
    PeriodicJob _clock_autosync_job;
    BandDt _band_dt;
    std::optional<double> _ntp_offset_s;  // of the last check that succeeded
};

}  // namespace vantrel
