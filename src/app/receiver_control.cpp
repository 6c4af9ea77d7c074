/*
 * Opens and closes the WSJT-X UDP receiver and reports its state in the status row.
 * _do_start_listening() reads host and port from the live values, puts a listener into
 * app.listener and starts it; _stop_listening() takes it away again. _tick_status() only reads
 * that shared pointer and works out the link state from the age of the last message. A start
 * without error boxes leaves a bind failure in app._last_error, which the next tick shows.
 */
#include "app/receiver_control.h"

#include "app/constants.h"
#include "app/live_values.h"
#include "app/main_window.h"
#include "app/palette.h"
#include "app/radio_monitor.h"
#include "app/vantrel_app.h"
#include "core/wsjtx/listener.h"
#include "core/wsjtx/udp_socket.h"

#include <QDateTime>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <cmath>

namespace vantrel {

std::optional<PortText> parse_port_text(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^([+-]?)([0-9]+)$"));
    const auto m = re.match(text.trimmed());
    if (!m.hasMatch()) return std::nullopt;
    QString digits = m.captured(2);
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0'))) digits.remove(0, 1);
    // Zero loses its sign, so "-0" is port 0; "-007" becomes "-7" and is refused later for its
    // range.
    const bool negative = m.captured(1) == QLatin1String("-") && digits != QLatin1String("0");
    const QString shown = negative ? QLatin1Char('-') + digits : digits;
    bool ok = false;
    const long long v = shown.toLongLong(&ok);
    // Digits that overflow long long give -1 but keep their full text for the error message.
    return PortText{ok ? v : -1, shown};
}

long long round_half_even(double seconds) {
    const double floor = std::floor(seconds);
    const double frac = seconds - floor;
    double r = floor;
    // An odd floor takes the half up: 3.5 gives 4, while 2.5 stays 2. The test is against 0 rather
    // than 1 because fmod of a negative odd floor is -1, so -0.5 gives 0.
    if (frac > 0.5 || (frac == 0.5 && std::fmod(floor, 2.0) != 0.0)) r = floor + 1.0;
    return static_cast<long long>(r);
}

namespace {

void show_label(QLabel* label, const QString& text, const char* color) {
    if (!label) return;
    label->setText(text);
    set_text_color(label, QString::fromLatin1(color));
}

double wall_clock_seconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

}  // namespace

ReceiverControl::ReceiverControl(VantrelApp& a) : now_seconds(wall_clock_seconds), app(a) {}

void ReceiverControl::_start_listening() { _do_start_listening(true); }

// Bad port text returns before app.listener is touched, so a running receiver goes on; a bind
// failure comes after the old one has been replaced.
bool ReceiverControl::_do_start_listening(bool show_errors) {
    QString host = app.live->var_host.value().trimmed();
    if (host.isEmpty()) host = QStringLiteral("127.0.0.1");
    const std::optional<PortText> port = parse_port_text(app.live->var_port.value());
    if (!port) {
        if (show_errors)
            QMessageBox::critical(app.root, QStringLiteral("Invalid port"),
                                  QStringLiteral("The UDP port must be a number."));
        return false;
    }
    // A port outside 0-65535 (or too large to hold) is refused by start()
    // with a system-style error, like any other bind failure.
    const int port_arg = (port->value < 0 || port->value > 65535) ? -1 : static_cast<int>(port->value);
    try {
        // The assignment destroys any previous receiver before start() runs on the new one, and
        // start() is where the port is bound.
        app.listener = std::make_unique<WsjtxListener>(host, port_arg, app.event_queue);
        app.listener->start();
    } catch (const SocketError& e) {
        app.listener.reset();
        const QString error = QString::fromLocal8Bit(e.what());
        if (show_errors) {
            QMessageBox::critical(app.root, QStringLiteral("Error"),
                                  QStringLiteral("Could not open UDP port %1:\n%2").arg(port->shown, error));
        } else {
            app._last_error = QStringLiteral("Could not open UDP port %1: %2").arg(port->shown, error);
        }
        return false;
    } catch (...) {
        // Not a system error: no half-made receiver stays behind as the
        // current one; the failure goes on to the caller's handler.
        app.listener.reset();
        throw;
    }
    // Reached only after a successful start, so a failure leaves the buttons as they were.
    app.root->btn_start->setEnabled(false);
    app.root->btn_stop->setEnabled(true);
    return true;
}

// Without a receiver the buttons and the status label are still reset.
void ReceiverControl::_stop_listening() {
    if (app.listener) {
        app.listener->stop();
        app.listener.reset();
    }
    app.root->btn_start->setEnabled(true);
    app.root->btn_stop->setEnabled(false);
    // The text stays, since _tick_status() does not write this label while there is no running
    // listener.
    show_label(app.root->lbl_wsjtx_status, QStringLiteral("stopped"), STATUS_GRAY);
    if (app.radio) app.radio->clear_radio_bar();
}

void ReceiverControl::_tick_status() {
    MainWindow* w = app.root;
    if (app.listener && app.listener->is_running()) {
        const std::optional<double> seen = app.listener->last_seen();
        if (!seen) {
            show_label(w->lbl_wsjtx_status, QStringLiteral("waiting for WSJT-X ..."), STATUS_AMBER);
        } else {
            // The bands use the exact age; only the text is rounded.
            const double age = now_seconds() - *seen;
            const QString shown = QString::number(round_half_even(age));
            if (age <= WSJTX_TIMEOUT_S) {
                show_label(w->lbl_wsjtx_status, QStringLiteral("connected (last message %1s ago)").arg(shown),
                           STATUS_GREEN);
            } else if (age <= WSJTX_DISCONNECTED_S) {
                show_label(w->lbl_wsjtx_status, QStringLiteral("no data for %1s").arg(shown), STATUS_AMBER);
            } else {
                show_label(w->lbl_wsjtx_status, QStringLiteral("disconnected (no data for %1s)").arg(shown),
                           STATUS_RED);
            }
        }
        const OptText err = app.listener->last_error();
        // With no error to show, the label keeps its previous text.
        if (err && !err->isEmpty()) show_label(w->lbl_last_error, *err, STATUS_RED);
    }
    // The application's own last error wins over the receiver's.
    if (!app._last_error.isEmpty()) show_label(w->lbl_last_error, app._last_error, STATUS_RED);
}

}  // namespace vantrel
