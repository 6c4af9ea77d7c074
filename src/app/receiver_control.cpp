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

namespace {

// A whole decimal number, optionally signed, white space around allowed.
std::optional<long long> parse_port(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
    const auto m = re.match(text);
    if (!m.hasMatch()) return std::nullopt;
    bool ok = false;
    const long long v = m.captured(1).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}

void show_label(QLabel* label, const QString& text, const char* color) {
    if (!label) return;
    label->setText(text);
    set_text_color(label, QString::fromLatin1(color));
}

}  // namespace

ReceiverControl::ReceiverControl(VantrelApp& a) : app(a) {}

void ReceiverControl::_start_listening() { _do_start_listening(true); }

bool ReceiverControl::_do_start_listening(bool show_errors) {
    QString host = app.live->var_host.value().trimmed();
    if (host.isEmpty()) host = QStringLiteral("127.0.0.1");
    const std::optional<long long> port = parse_port(app.live->var_port.value());
    if (!port) {
        if (show_errors)
            QMessageBox::critical(app.root, QStringLiteral("Invalid port"), QStringLiteral("The UDP port must be a number."));
        return false;
    }
    // A port outside 0-65535 fails in start() like any other bind error.
    const int port_arg = (*port < 0 || *port > 65535) ? -1 : static_cast<int>(*port);
    try {
        app.listener = std::make_unique<WsjtxListener>(host, port_arg, app.event_queue);
        app.listener->start();
    } catch (const SocketError& e) {
        app.listener.reset();
        const QString error = QString::fromLocal8Bit(e.what());
        if (show_errors) {
            QMessageBox::critical(app.root, QStringLiteral("Error"),
                                  QStringLiteral("Could not open UDP port %1:\n%2").arg(*port).arg(error));
        } else {
            app._last_error = QStringLiteral("Could not open UDP port %1: %2").arg(*port).arg(error);
        }
        return false;
    }
    app.root->btn_start->setEnabled(false);
    app.root->btn_stop->setEnabled(true);
    return true;
}

void ReceiverControl::_stop_listening() {
    if (app.listener) {
        app.listener->stop();
        app.listener.reset();
    }
    app.root->btn_start->setEnabled(true);
    app.root->btn_stop->setEnabled(false);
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
            const double age = QDateTime::currentMSecsSinceEpoch() / 1000.0 - *seen;
            const long long shown = static_cast<long long>(std::nearbyint(age));  // half to even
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
        if (err && !err->isEmpty()) show_label(w->lbl_last_error, *err, STATUS_RED);
    }
    if (!app._last_error.isEmpty()) show_label(w->lbl_last_error, app._last_error, STATUS_RED);
}

}  // namespace vantrel
