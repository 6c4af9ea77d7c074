/*
 * Runs the clock check and correction cycle behind the sync button. A worker measures the offset
 * and puts a ClockOffsetEvent on the queue; _on_clock_offset then either ends the cycle or starts
 * a second worker, whose ClockSyncResultEvent goes to _on_clock_sync_result.
 * _clock_sync_in_progress and the disabled button span both workers, so a cycle must end through
 * _finish_clock_sync before another can start. The workers capture copies and the shared
 * ResultSink, never the ClockControl itself.
 */
#include "app/clock_control.h"

#include "app/constants.h"
#include "app/guarded.h"
#include "app/live_values.h"
#include "app/main_window.h"
#include "app/service_endpoints.h"
#include "app/vantrel_app.h"
#include "core/config.h"
#include "core/error_kind.h"
#include "core/timesync/timesync.h"
#include "core/worker.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <cmath>
#include <functional>

namespace vantrel {

namespace {

// "Unexpected error: {kind}: {message}" of a failure that is not the clock
// module's own, after its trace went to standard error.
QString unexpected(const char* where, const std::exception& e) {
    write_trace(where, e);
    return QStringLiteral("Unexpected error: ") + kind_and_message(e);
}

QString unexpected_unknown(const char* where) {
    const QString text = QStringLiteral("UnknownError: unknown failure");
    write_trace(where, text);
    return QStringLiteral("Unexpected error: ") + text;
}

// Runs `body` and tells its outcome: (true, result) or (false, message).
template <class Body>
std::pair<bool, QString> outcome_of(const char* where, Body&& body) {
    // Turning each exception into a message lets the caller put its event after a failure too;
    // without that event the cycle would not end. A TimeSyncError's message is passed on as it is,
    // with no trace and no "Unexpected error" prefix.
    try {
        return {true, body()};
    } catch (const TimeSyncError& e) {
        return {false, e.message()};
    } catch (const std::exception& e) {
        return {false, unexpected(where, e)};
    } catch (...) {
        return {false, unexpected_unknown(where)};
    }
}

}  // namespace

const ButtonColors& clock_button_colors(QStringView state) {
    if (state == u"green") return CLOCK_BUTTON_COLORS::green;
    if (state == u"orange") return CLOCK_BUTTON_COLORS::orange;
    return CLOCK_BUTTON_COLORS::neutral;
}

// The sign is taken from the rounded value and survives a zero: -0.4 rounds to -0.0 and gives
// "-0", while 2.5 gives "+2".
QString format_clock_offset_ms(double offset_ms) {
    // nearbyint follows the default rounding mode: to nearest, ties to even.
    const double rounded = std::nearbyint(offset_ms);
    const QString digits = QString::number(std::fabs(rounded), 'f', 0);
    return (std::signbit(rounded) ? QStringLiteral("-") : QStringLiteral("+")) + digits;
}

ClockControl::ClockControl(VantrelApp& a) : app(a), _results(std::make_shared<ResultSink>(&a.event_queue)) {}

// A worker may still be running and share the sink, so the sink is detached here rather than
// destroyed with this object.
ClockControl::~ClockControl() { _results->detach(); }

void ClockControl::_sync_clock_clicked() { _start_clock_check(); }

// A field that is empty or holds only spaces falls back to NTP_SERVER.
QString ClockControl::_current_ntp_server() const {
    const QString server = app.live->var_ntp_server.value().trimmed();
    return server.isEmpty() ? QString::fromLatin1(NTP_SERVER) : server;
}

void ClockControl::_set_status(const QString& text, const char* color) {
    app.root->lbl_clock_status->setText(text);
    set_text_color(app.root->lbl_clock_status, QString::fromLatin1(color));
}

void ClockControl::_start_clock_check() {
    // Clicks, autosync ticks and re-checks all come through here, so a request made during a
    // running cycle is dropped, not queued.
    if (_clock_sync_in_progress) return;
    _clock_sync_in_progress = true;
    app.root->btn_sync_clock->setEnabled(false);
    _set_status(QStringLiteral("checking..."), STATUS_AMBER);

    // The live value is read here, before the worker starts, so the worker touches only its own
    // copies.
    const QString server = _current_ntp_server();
    const quint16 port = ntp_port();
    std::shared_ptr<ResultSink> queue = _results;
    try {
        start_worker([queue, server, port] {
            ClockOffsetEvent ev;
            double offset = 0.0;
            auto [ok, detail] = outcome_of("clock check", [&] {
                // The offset leaves through the captured reference; the returned empty string only
                // fills the unused detail.
                offset = query_ntp_offset(server, NTP_TIMEOUT_S, port);
                return QString();
            });
            ev.ok = ok;
            if (ok) ev.offset = offset;
            else ev.detail = detail;
            queue->put(std::move(ev));
        });
    } catch (const std::exception& e) {
        // No thread: end the cycle here rather than leave the button disabled.
        _on_clock_offset(ClockOffsetEvent{false, 0.0, unexpected("starting the clock check", e)});
    }
}

void ClockControl::_on_clock_offset(const ClockOffsetEvent& ev) {
    if (!ev.ok) {
        _set_clock_button_style(u"orange");
        _set_status(QStringLiteral("Error: ") + ev.detail, STATUS_RED);
        _finish_clock_sync();
        return;
    }
    const double offset_ms = ev.offset * 1000.0;
    const QString shown = format_clock_offset_ms(offset_ms);
    // The unrounded offset is compared, and strictly: an offset exactly at the threshold is
    // corrected.
    if (std::fabs(offset_ms) < CLOCK_SYNC_THRESHOLD_MS) {
        _set_clock_button_style(u"green");
        _set_status(QStringLiteral("In sync (offset %1 ms)").arg(shown), STATUS_GREEN);
        _finish_clock_sync();
        return;
    }
    _set_clock_button_style(u"orange");
    _set_status(QStringLiteral("Offset %1 ms \u2014 correcting...").arg(shown), STATUS_AMBER);
    // The cycle goes on: the correction keeps the button disabled.
    _clock_sync_in_progress = true;
    app.root->btn_sync_clock->setEnabled(false);
    // The server is read again, so an edit made since the check started applies to the correction.
    _sync_clock_apply(_current_ntp_server());
}

void ClockControl::_sync_clock_apply(const QString& server) {
    std::shared_ptr<ResultSink> queue = _results;
    try {
        start_worker([queue, server] {
            // On success the detail is the text sync_system_clock returned, shown after "Synced:
            // ".
            auto [ok, detail] = outcome_of("clock correction", [&] { return sync_system_clock(server); });
            queue->put(ClockSyncResultEvent{ok, detail});
        });
    } catch (const std::exception& e) {
        _on_clock_sync_result(ClockSyncResultEvent{false, unexpected("starting the clock correction", e)});
    }
}

void ClockControl::_on_clock_sync_result(const ClockSyncResultEvent& ev) {
    _finish_clock_sync();
    if (ev.ok) {
        // The button stays orange until a check finds the clock in sync.
        _set_status(QStringLiteral("Synced: ") + ev.detail, STATUS_GREEN);
        // The flag is already cleared, so the re-check starts a full new cycle, which may correct
        // again. Passing this as context drops the timer call if the object is destroyed first.
        QTimer::singleShot(CLOCK_RECHECK_MS, this,
                           [this] { guarded("clock re-check", [this] { _start_clock_check(); }); });
        return;
    }
    _set_clock_button_style(u"orange");
    _set_status(QStringLiteral("Sync failed: ") + ev.detail, STATUS_RED);
}

void ClockControl::_finish_clock_sync() {
    _clock_sync_in_progress = false;
    app.root->btn_sync_clock->setEnabled(true);
}

void ClockControl::_set_clock_button_style(QStringView state) {
    apply_button_colors(app.root->btn_sync_clock, clock_button_colors(state));
}

void ClockControl::_schedule_clock_autosync() {
    // The interval is widened before multiplying, so the milliseconds are computed in 64 bits: 10
    // minutes give 600000.
    _clock_autosync_job.arm(qint64(CLOCK_SYNC_INTERVAL_MIN) * 60 * 1000, [this] { _auto_sync_clock_tick(); });
}

void ClockControl::_auto_sync_clock_tick() {
    // A failing check must not stop the timer: the next tick is armed anyway.
    guarded("clock autosync tick", [this] {
        // The setting is read on each tick and the job is re-armed even when it is off, so
        // switching it on takes effect at the next tick.
        if (app.live->var_clock_autosync_enabled.value()) _start_clock_check();
    });
    _schedule_clock_autosync();
}

}  // namespace vantrel
