/*
 * Runs the clock cycle as a chain of worker jobs and GUI-thread handlers. _start_cycle takes the
 * single in-progress flag and has the offset measured; on_clock_offset either ends the cycle or
 * passes it on to _sync_clock_apply, whose answer ends it in on_clock_sync_result. A successful
 * correction schedules a re-check, which is a new cycle. The flags for a correction already made
 * and for paused corrections outlive a cycle and decide whether the next one may correct. Beside
 * this, decodes feed a band figure that is judged together with the last measured offset.
 */
#include "app/clock/clock_control.h"

#include "app/widgets/constants.h"
#include "core/support/guarded.h"
#include "app/settings/live_values.h"
#include "core/support/numbers.h"
#include "core/settings/settings.h"
#include "core/timesync/timesync.h"
#include "core/support/worker.h"

#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <functional>

namespace vantrel {

const ButtonColors& clock_button_colors(QStringView state) {
    if (state == u"green") return CLOCK_BUTTON_COLORS::green;
    if (state == u"orange") return CLOCK_BUTTON_COLORS::orange;
    return CLOCK_BUTTON_COLORS::neutral;
}

QString format_clock_offset_ms(double offset_ms) {
    // The sign is taken from the rounded value with signbit, because a comparison with zero cannot
    // tell -0.0 from 0.0: -0.3 rounds to -0.0 and gives "-0", while 2.5 rounds to 2 and gives
    // "+2".
    const double rounded = round_half_even(offset_ms);
    const QString digits = QString::number(std::fabs(rounded), 'f', 0);
    return (std::signbit(rounded) ? QStringLiteral("-") : QStringLiteral("+")) + digits;
}

// The two live values are held by reference and read when needed, so they must outlive this
// object.
ClockControl::ClockControl(Widgets widgets, const LiveText& ntp_server, const LiveBool& autosync, quint16 ntp_port)
    : now_ms([] { return QDateTime::currentMSecsSinceEpoch(); }),
      _w(widgets),
      _ntp_server(ntp_server),
      _autosync(autosync),
      _ntp_port(ntp_port) {}

ClockControl::~ClockControl() = default;

void ClockControl::sync_clock_clicked() { _start_cycle(true); }

void ClockControl::start_clock_check() { _start_cycle(false); }

QString ClockControl::current_ntp_server() const {
    const QString server = _ntp_server.value().trimmed();
    return server.isEmpty() ? QString::fromLatin1(NTP_SERVER) : server;
}

void ClockControl::_set_status(const QString& text, const char* color) {
    _w.lbl_clock_status->setText(text);
    set_text_color(_w.lbl_clock_status, QString::fromLatin1(color));
}

void ClockControl::_start_cycle(bool by_operator) {
    // A request during a running cycle is dropped, not queued, and leaves _cycle_by_operator as
    // the running cycle set it.
    if (_clock_sync_in_progress) return;
    _clock_sync_in_progress = true;
    _cycle_by_operator = by_operator;
    _w.btn_sync_clock->setEnabled(false);
    _set_status(QStringLiteral("checking..."), STATUS_AMBER);

    // Server and port are copied here so that the worker's lambda does not touch this object from
    // another thread.
    const QString server = current_ntp_server();
    const quint16 port = _ntp_port;
    try {
        start_job(
            this, "the clock check's answer",
            [server, port] {
                ClockOffsetAnswer answer;
                // A returned text means failure; without one, the offset written through the
                // reference is valid.
                const std::optional<QString> failure = run_job<TimeSyncError>(
                    "clock check", [&] { answer.offset = query_ntp_offset(server, NTP_TIMEOUT_S, port); });
                answer.ok = !failure;
                if (failure) {
                    answer.offset = 0.0;
                    answer.detail = *failure;
                }
                return answer;
            },
            [](ClockControl& self, ClockOffsetAnswer answer) {
                emit self.offset_answered(answer);
                if (!self.hold_answers) self.on_clock_offset(answer);
            });
    } catch (const std::exception& e) {
        // No thread: end the cycle here rather than leave the button disabled.
        write_trace("starting the clock check", e);
        // The failure goes straight to the handler, without offset_answered and regardless of
        // hold_answers.
        on_clock_offset(ClockOffsetAnswer{false, 0.0, unexpected_error_text(kind_and_message(e))});
    }
}

// The order of the tests matters: a failed check, a clock in sync, a correction already made, the
// pause, and only then the question about a large offset, so the operator is not asked about a
// correction that would be refused anyway. Each early return must call _finish_clock_sync, or the
// button stays disabled and later cycles are dropped.
void ClockControl::on_clock_offset(const ClockOffsetAnswer& ev) {
    if (!ev.ok) {
        set_clock_button_style(u"orange");
        _set_status(QStringLiteral("Error: ") + ev.detail, STATUS_RED);
        _finish_clock_sync();
        return;
    }
    // Kept in seconds. A later failed check returns before this line, so the band verdict goes on
    // using the last good offset.
    _ntp_offset_s = ev.offset;
    _show_band_dt();
    const double offset_ms = ev.offset * 1000.0;
    const QString shown = format_clock_offset_ms(offset_ms);
    // The comparison is strict: an offset of exactly the threshold counts as out of sync.
    if (std::fabs(offset_ms) < CLOCK_SYNC_THRESHOLD_MS) {
        set_clock_button_style(u"green");
        _set_status(QStringLiteral("In sync (offset %1 ms)").arg(shown), STATUS_GREEN);
        _finish_clock_sync();
        return;
    }
    set_clock_button_style(u"orange");
    // This holds for a click too: after a successful correction the button only checks until the
    // next tick clears the flag.
    if (_corrected_this_cycle) {
        // A correction of this cycle did not bring the clock in: asking the
        // operator for the password again and again would not help. The next
        // 10-minute check may correct again.
        _set_status(QStringLiteral("Offset %1 ms \u2014 still off after a correction; next try in %2 min")
                        .arg(shown)
                        .arg(CLOCK_SYNC_INTERVAL_MIN),
                    STATUS_RED);
        _finish_clock_sync();
        return;
    }
    if (_automatic_corrections_paused && !_cycle_by_operator) {
        _set_status(QStringLiteral("Offset %1 ms \u2014 automatic correction paused after a failed one; "
                                   "press Sync Clock to correct")
                        .arg(shown),
                    STATUS_RED);
        _finish_clock_sync();
        return;
    }
    // _confirm_large_offset writes the refusal's status itself, so only the cycle is ended here.
    // The in-progress flag stays set while its dialog is open, which keeps a timer from starting a
    // second cycle.
    if (std::fabs(ev.offset) > CLOCK_OFFSET_SANITY_S && !_confirm_large_offset(ev.offset, shown)) {
        _finish_clock_sync();
        return;
    }
    _set_status(QStringLiteral("Offset %1 ms \u2014 correcting...").arg(shown), STATUS_AMBER);
    // The cycle goes on: the correction keeps the button disabled.
    _clock_sync_in_progress = true;
    _w.btn_sync_clock->setEnabled(false);
    _sync_clock_apply(current_ntp_server());
}

bool ClockControl::_confirm_large_offset(double offset_s, const QString& shown) {
    // The sign is dropped for the day count: an offset of -129600 s gives 129600 / 86400 = "1.5",
    // while the milliseconds shown beside it keep their sign.
    const QString days = QString::number(std::fabs(offset_s) / 86400.0, 'f', 1);
    if (!_cycle_by_operator) {
        // Nobody is asked on a timer: the operator decides with the button.
        _set_status(QStringLiteral("Offset %1 ms (%2 days) \u2014 more than a day, not corrected automatically; "
                                   "press Sync Clock to correct it")
                        .arg(shown, days),
                    STATUS_RED);
        return false;
    }
    const QMessageBox::StandardButton answer = QMessageBox::question(
        _w.btn_sync_clock->window(), QStringLiteral("Large clock correction"),
        QStringLiteral("The NTP server %1 says that this computer's clock is off by %2 days (%3 ms).\n\n"
                       "A clock that far off is more often a broken server's answer than a wrong clock. "
                       "Correct the clock anyway?")
            .arg(current_ntp_server(), days, shown),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes) return true;
    _set_status(QStringLiteral("Offset %1 ms (%2 days) \u2014 more than a day, correction not confirmed").arg(shown, days),
                STATUS_RED);
    return false;
}

TimeServiceSetup ClockControl::_time_service_setup(const QString& server) {
    // Where no consent is asked for, or none can be read, the service's settings are left alone
    // without a dialog.
    if (!asks_time_service_consent || !_consent.read) return TimeServiceSetup::leave_as_is;
    std::optional<bool> consent = _consent.read();
    if (!consent) {
        // Once, before the first correction: what would change for good.
        const QMessageBox::StandardButton answer =
            QMessageBox::question(_w.btn_sync_clock->window(), QStringLiteral("Windows Time service"),
                                  time_service_changes_text(server), QMessageBox::Yes | QMessageBox::No,
                                  QMessageBox::No);
        consent = answer == QMessageBox::Yes;
        // A refusal is saved as well as an agreement, so that either one settles the question for
        // later corrections.
        if (_consent.save) _consent.save(*consent);
    }
    return *consent ? TimeServiceSetup::configure : TimeServiceSetup::leave_as_is;
}

void ClockControl::_sync_clock_apply(const QString& server) {
    // Settled before the job starts, because the question may open a message box, which belongs on
    // the GUI thread.
    const TimeServiceSetup setup = _time_service_setup(server);
    try {
        start_job(
            this, "the clock correction's answer",
            [server, setup] {
                QString detail;
                const std::optional<QString> failure = run_job<TimeSyncError>(
                    "clock correction", [&] { detail = sync_system_clock(server, CLOCK_COMMAND_TIMEOUT_S, setup); });
                return ClockSyncAnswer{!failure, failure ? *failure : detail};
            },
            [](ClockControl& self, ClockSyncAnswer answer) {
                emit self.sync_answered(answer);
                if (!self.hold_answers) self.on_clock_sync_result(answer);
            });
    } catch (const std::exception& e) {
        write_trace("starting the clock correction", e);
        on_clock_sync_result(ClockSyncAnswer{false, unexpected_error_text(kind_and_message(e))});
    }
}

void ClockControl::on_clock_sync_result(const ClockSyncAnswer& ev) {
    // The cycle ends first, for both outcomes: the re-check below would be dropped if the flag
    // were still set.
    _finish_clock_sync();
    if (ev.ok) {
        _corrected_this_cycle = true;
        _automatic_corrections_paused = false;
        // The button stays orange until a check finds the clock in sync.
        _set_status(QStringLiteral("Synced: ") + ev.detail, STATUS_GREEN);
        // With this object as the timer's context, the re-check does not fire once the control is
        // destroyed. It runs as an automatic cycle even when a click led to the correction.
        QTimer::singleShot(CLOCK_RECHECK_MS, this,
                           [this] { guarded("clock re-check", [this] { start_clock_check(); }); });
        return;
    }
    set_clock_button_style(u"orange");
    // No prompt every 10 minutes that the operator has declined or that
    // cannot succeed: the automatic check says so instead.
    _automatic_corrections_paused = true;
    // The pause is set in any case, but mentioned only while automatic checks are switched on.
    _set_status(QStringLiteral("Sync failed: ") + ev.detail +
                    (_autosync.value() ? QStringLiteral(" (automatic correction paused)") : QString()),
                STATUS_RED);
}

void ClockControl::_finish_clock_sync() {
    _clock_sync_in_progress = false;
    _w.btn_sync_clock->setEnabled(true);
}

void ClockControl::on_decode(const WsjtxMessage& msg) {
    const Decode* d = msg.decode();
    // A decode that does not say whether it was off the air counts as heard on the air.
    if (!d || !d->is_new || d->off_air.value_or(false)) return;  // replays and files say nothing of this PC
    const QString mode = d->mode.value_or(QString()).trimmed();
    if (mode != u"~" && mode != u"+") return;  // FT8 and FT4 only
    _band_dt.add(d->delta_time_s, now_ms());
    _show_band_dt();
}

void ClockControl::clear_band_dt() {
    _band_dt.clear();
    _show_band_dt();
}

void ClockControl::_show_band_dt() {
    if (!_w.lbl_band_dt) return;
    // The summary is taken for the present moment; when there is none, the label is emptied rather
    // than left with old figures.
    const std::optional<BandDtSummary> s = _band_dt.summary(now_ms());
    if (!s) {
        _w.lbl_band_dt->clear();
        return;
    }
    // The offset may still be unset here if no check has succeeded yet.
    const BandDtVerdict verdict = judge_band_dt(s->median_s, _ntp_offset_s);
    _w.lbl_band_dt->setText(band_dt_text(*s, verdict));
    set_text_color(_w.lbl_band_dt,
                   QString::fromLatin1(verdict == BandDtVerdict::fine ? STATUS_GRAY : STATUS_RED));
}

void ClockControl::set_clock_button_style(QStringView state) {
    apply_button_colors(_w.btn_sync_clock, clock_button_colors(state));
}

void ClockControl::schedule_clock_autosync() {
    // The cast comes first so that the product is computed in 64 bits: 10 minutes give 10 * 60 *
    // 1000 = 600000 ms.
    _clock_autosync_job.arm(qint64(CLOCK_SYNC_INTERVAL_MIN) * 60 * 1000, [this] { auto_sync_clock_tick(); });
}

void ClockControl::auto_sync_clock_tick() {
    // A new cycle: a correction may be made again.
    _corrected_this_cycle = false;
    // A failing check must not stop the timer: the next tick is armed anyway.
    guarded("clock autosync tick", [this] {
        // The check box is read at each tick, so ticking it takes effect at the next one without
        // arming the timer anew.
        if (_autosync.value()) start_clock_check();
    });
    schedule_clock_autosync();
}

}  // namespace vantrel
