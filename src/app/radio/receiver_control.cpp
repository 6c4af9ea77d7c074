#include "app/radio/receiver_control.h"

#include "core/support/outside_text.h"

#include "app/widgets/constants.h"
#include "core/support/guarded.h"
#include "app/widgets/last_error.h"
#include "app/settings/live_values.h"
#include "app/widgets/palette.h"
#include "core/support/numbers.h"
#include "core/wsjtx/codec.h"
#include "core/wsjtx/listener.h"
#include "core/wsjtx/udp_socket.h"
#include "core/support/trace.h"
#include "core/support/worker.h"

#include <QDateTime>
#include <QPointer>
#include <QHostAddress>
#include <QHostInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cstdio>

namespace vantrel {

namespace {

void show_label(QLabel* label, const QString& text, const char* color) {
    if (!label) return;
    label->setText(text);
    set_text_color(label, QString::fromLatin1(color));
}

double wall_clock_seconds() { return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

}  // namespace

ReceiverControl::ReceiverControl(Widgets widgets, const LiveText& host, const LiveText& port, LastError& last_error,
                                 QWidget* box_parent)
    : now_seconds(wall_clock_seconds),
      _w(widgets),
      _host(host),
      _port(port),
      _last_error(last_error),
      _box_parent(box_parent) {
    _restart_timer.setSingleShot(true);
    _restart_timer.setInterval(RECEIVER_RESTART_MS);
    connect(&_restart_timer, &QTimer::timeout, this, [this] { _restart_receiver(); });
    // A message at an empty queue starts a drain at once; the timer drains
    // every POLL_MS besides, and at once again while messages wait.
    _drain_timer.setSingleShot(true);
    connect(&_drain_timer, &QTimer::timeout, this, [this] { drain_messages(); });
    _drain_timer.start(POLL_MS);
    QPointer<ReceiverControl> guard(this);
    QObject* relay = answer_relay();
    _queue.set_wake([guard, relay] {
        QMetaObject::invokeMethod(
            relay,
            [guard] {
                if (guard) guard->drain_messages();
            },
            Qt::QueuedConnection);
    });
}

ReceiverControl::~ReceiverControl() { shut_down(); }

void ReceiverControl::start_listening() { _do_start_listening(true); }

bool ReceiverControl::start_listening_silently() {
    if (_listener) return true;
    return _do_start_listening(false);
}

bool ReceiverControl::_do_start_listening(bool show_errors) {
    QString host = _host.value().trimmed();
    if (host.isEmpty()) host = QStringLiteral("127.0.0.1");
    const std::optional<PortText> port = parse_port_text(_port.value());
    if (!port) {
        if (show_errors)
            QMessageBox::critical(_box_parent, QStringLiteral("Invalid port"),
                                  QStringLiteral("The UDP port must be a number."));
        return false;
    }
    // A host name is looked up on Qt's resolver threads, never on this one
    // (a slow or absent name server must not freeze the window); the
    // receiver starts when the answer comes. Numeric addresses need none.
    if (QHostAddress(host).isNull()) {
        const quint64 lookup = ++_lookup_serial;
        _w.btn_start->setEnabled(false);
        _w.btn_stop->setEnabled(true);
        show_label(_w.lbl_wsjtx_status, QStringLiteral("looking up %1 ...").arg(host), STATUS_AMBER);
        const PortText shown_port = *port;
        QHostInfo::lookupHost(host, this, [this, lookup, show_errors, shown_port](const QHostInfo& info) {
            guarded("UDP host lookup", [&] {
                if (lookup != _lookup_serial) return;  // stopped or started again meanwhile
                QString address;
                for (const QHostAddress& a : info.addresses()) {
                    if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                        address = a.toString();
                        break;
                    }
                }
                if (address.isEmpty()) {
                    const QString why = info.error() != QHostInfo::NoError ? info.errorString()
                                                                           : QStringLiteral("No IPv4 address for host");
                    _w.btn_start->setEnabled(true);
                    _w.btn_stop->setEnabled(false);
                    show_label(_w.lbl_wsjtx_status, QStringLiteral("stopped"), STATUS_GRAY);
                    _report_start_failure(show_errors, shown_port.shown, why);
                    return;
                }
                _start_on(address, shown_port, show_errors);
            });
        });
        return true;
    }
    return _start_on(host, *port, show_errors);
}

void ReceiverControl::_report_start_failure(bool show_errors, const QString& port, const QString& error) {
    if (show_errors) {
        QMessageBox::critical(_box_parent, QStringLiteral("Error"),
                              QStringLiteral("Could not open UDP port %1:\n%2").arg(port, error));
        return;
    }
    const QString text = QStringLiteral("Could not open UDP port %1: %2").arg(port, error);
    _last_error.set(text);
    // Also where a log of the program's run keeps it.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
}

bool ReceiverControl::_start_on(const QString& host, const PortText& port_text, bool show_errors) {
    const PortText* port = &port_text;
    // A port outside 0-65535 (or too large to hold) is refused by start()
    // with a system-style error, like any other bind failure.
    const int port_arg = (port->value < 0 || port->value > 65535) ? -1 : static_cast<int>(port->value);
    try {
        _listener = std::make_unique<WsjtxListener>(host, port_arg, _queue);
        _foreign_reported = 0;
        _listener->set_version(_version);  // the program's own, in the Heartbeat's answer
        _listener->set_forward_targets(_parsed_forward_targets(true));
        _listener->start();
    } catch (const SocketError& e) {
        _listener.reset();
        _w.btn_start->setEnabled(true);
        _w.btn_stop->setEnabled(false);
        _report_start_failure(show_errors, port->shown, QString::fromLocal8Bit(e.what()));
        return false;
    } catch (...) {
        // Not a system error: no half-made receiver stays behind as the
        // current one; the failure goes on to the caller's handler.
        _listener.reset();
        throw;
    }
    _closed = false;
    _link_lost_told = false;
    _instances.clear();
    _instance_order.clear();
    _w.btn_start->setEnabled(false);
    _w.btn_stop->setEnabled(true);
    // The status row shows the new state at once, not at the next tick.
    tick_status();
    return true;
}

void ReceiverControl::stop_listening() {
    shut_down();
    _w.btn_start->setEnabled(true);
    _w.btn_stop->setEnabled(false);
    show_label(_w.lbl_wsjtx_status, QStringLiteral("stopped"), STATUS_GRAY);
    _show_forward_status();
    emit stopped();
}

void ReceiverControl::shut_down() {
    _restart_timer.stop();
    ++_lookup_serial;  // a host lookup under way is forgotten
    if (!_listener) return;
    _listener->stop();
    _listener.reset();
}

namespace {
// Where a request to an instance goes: the address it last sent from, as
// the receiver saw it; the one the caller knew when the receiver has none.
UdpEndpoint address_of(const WsjtxListener& listener, const WsjtxPeer& target) {
    if (target.id) {
        if (const std::optional<UdpEndpoint> last = listener.instance_address(*target.id)) return *last;
    }
    return UdpEndpoint{target.address, target.port};
}
}  // namespace

bool ReceiverControl::send_to_instance(const WsjtxPeer& target, const QByteArray& datagram) {
    if (!_listener) return false;
    const UdpEndpoint to = address_of(*_listener, target);
    if (to.port == 0) return false;
    return _listener->send_to(datagram, to);
}

QString ReceiverControl::instance_id(const WsjtxPeer& target) const {
    return target.id.value_or(_listener ? _listener->client_id() : QString());
}

bool ReceiverControl::send_halt_tx(const WsjtxPeer& target) {
    if (!_listener) return false;
    const UdpEndpoint to = address_of(*_listener, target);
    if (to.port == 0) return false;
    const QString id = target.id.value_or(_listener->client_id());
    return _listener->send_to(build_halt_tx(id, SCHEMA, false), to);
}

std::vector<UdpEndpoint> ReceiverControl::_parsed_forward_targets(bool report) {
    std::vector<UdpEndpoint> targets;
    if (!_forward_targets) return targets;
    for (const QString& text : _forward_targets()) {
        if (int(targets.size()) >= WsjtxListener::MAX_FORWARD_TARGETS) {
            if (report)
                _last_error.set(QStringLiteral("Only the first %1 forward targets are used")
                                    .arg(WsjtxListener::MAX_FORWARD_TARGETS));
            break;
        }
        if (text.trimmed().isEmpty()) continue;
        if (const std::optional<UdpEndpoint> t = parse_forward_target(text)) {
            // Each once, as the listener keeps them.
            if (std::find(targets.begin(), targets.end(), *t) == targets.end()) targets.push_back(*t);
        } else if (report) {
            _last_error.set(QStringLiteral("Forward target \"%1\" left out: not an IPv4 address with a port "
                                           "(like 127.0.0.1:2238)")
                                .arg(text.trimmed()));
        }
    }
    return targets;
}

void ReceiverControl::apply_forward_targets() {
    if (!_listener || _parsed_forward_targets(false) == _listener->forward_targets()) return;
    // The receiver starts again on the same port with the new targets; the
    // logged QSOs the socket held are kept by the stop.
    shut_down();
    if (!_do_start_listening(false)) {
        _w.btn_start->setEnabled(true);
        _w.btn_stop->setEnabled(false);
        show_label(_w.lbl_wsjtx_status, QStringLiteral("stopped"), STATUS_GRAY);
    }
}

void ReceiverControl::drain_messages() {
    // A handler that opens a modal box runs a nested event loop; the drain
    // must not start again inside it. The queued messages wait meanwhile.
    if (_draining || _shut_down) return;
    _draining = true;
    _drain_timer.stop();
    // One slice of work at most: whatever arrives, the window repaints, the
    // buttons answer and a close request is seen between two slices.
    QElapsedTimer slice;
    slice.start();
    bool more = false;
    while (!_shut_down) {
        if (slice.elapsed() >= DRAIN_SLICE_MS) {
            more = _queue.size() > 0;
            break;
        }
        std::optional<WsjtxMessage> msg = _queue.try_take();
        if (!msg) break;
        try {
            _tell(*msg);
        } catch (const std::exception& e) {
            write_trace("WSJT-X message handler", e);
            _last_error.set(kind_and_message(e));
        } catch (...) {
            const QString text = QStringLiteral("UnknownError: unknown failure");
            write_trace("WSJT-X message handler", text);
            _last_error.set(text);
        }
    }
    _draining = false;
    if (_shut_down) return;
    _report_dropped(!more);
    _drain_timer.start(more ? 0 : POLL_MS);
}

void ReceiverControl::_tell(const WsjtxMessage& msg) {
    note_message(msg);
    emit message_received(msg);
    switch (msg.type) {
    case MessageType::heartbeat: emit heartbeat_received(msg); break;
    case MessageType::status: emit status_received(msg); break;
    case MessageType::decode: emit decode_received(msg); break;
    case MessageType::qso_logged: emit qso_logged_received(msg); break;
    case MessageType::logged_adif: emit logged_adif_received(msg); break;
    case MessageType::close: emit close_received(msg); break;
    default: break;
    }
}

void ReceiverControl::_report_dropped(bool caught_up) {
    _dropped_unreported += _queue.take_dropped();
    if (_dropped_unreported == 0) return;
    // While the flood lasts, one report a second; the rest when it is over.
    if (!caught_up && _drop_report_clock.isValid() && _drop_report_clock.elapsed() < DROP_REPORT_MS) return;
    emit messages_dropped(_dropped_unreported);
    _dropped_unreported = 0;
    _drop_report_clock.start();
}

std::vector<WsjtxMessage> ReceiverControl::close_down() {
    shut_down();
    _shut_down = true;
    _drain_timer.stop();
    std::vector<WsjtxMessage> logged;
    while (std::optional<WsjtxMessage> m = _queue.try_take()) {
        if (m->type == MessageType::qso_logged || m->type == MessageType::logged_adif) logged.push_back(std::move(*m));
    }
    return logged;
}

void ReceiverControl::note_message(const WsjtxMessage& msg) {
    const QString id = msg.id.value_or(QString());
    auto it = _instances.find(id);
    if (it == _instances.end()) {
        if (_instances.size() >= WsjtxListener::MAX_INSTANCES) {
            // The instance heard least recently gives way.
            QString oldest = _instance_order.first();
            for (const QString& known : _instance_order)
                if (_instances.value(known).heard < _instances.value(oldest).heard) oldest = known;
            _instances.remove(oldest);
            _instance_order.removeAll(oldest);
        }
        it = _instances.insert(id, InstanceSeen{});
        _instance_order.append(id);
    }
    it->heard = now_seconds();
    it->closed = msg.type == MessageType::close;
    it->lost_told = false;
}

WsjtxLink ReceiverControl::link_state(const OptText& instance) const {
    const WsjtxLink link = link_state();
    if (link != WsjtxLink::up) return link;
    const auto it = _instances.constFind(instance.value_or(QString()));
    if (it == _instances.constEnd()) return link;
    if (it->closed) return WsjtxLink::closed;
    return now_seconds() - it->heard <= WSJTX_DISCONNECTED_S ? WsjtxLink::up : WsjtxLink::silent;
}

QString ReceiverControl::_instances_text(bool& all_connected) const {
    all_connected = true;
    const double now = now_seconds();
    QStringList parts;
    for (const QString& id : _instance_order) {
        const InstanceSeen seen = _instances.value(id);
        const double age = now - seen.heard;
        if (age > WSJTX_DISCONNECTED_S) continue;  // gone for over a minute: no longer listed
        // Closed: said for a few seconds, then no longer listed.
        if (seen.closed && age > CLOSED_SHOWN_S) continue;
        const QString name = id.isEmpty() ? QStringLiteral("(no id)") : shown_outside_text(id, MAX_SHOWN_ID_CHARS);
        if (seen.closed) {
            parts.append(QStringLiteral("%1 closed").arg(name));
            all_connected = false;
        } else if (age > WSJTX_TIMEOUT_S) {
            parts.append(QStringLiteral("%1 no data for %2s").arg(name).arg(round_half_even_whole(age)));
            all_connected = false;
        } else {
            parts.append(QStringLiteral("%1 connected").arg(name));
        }
    }
    if (parts.size() < 2) return QString();
    return QStringLiteral("%1 instances: %2").arg(parts.size()).arg(parts.join(QStringLiteral(" \u00b7 ")));
}

void ReceiverControl::_show_forward_status() {
    QLabel* label = _w.lbl_forward_status;
    if (!label) return;
    if (!_listener || _listener->forward_targets().empty()) {
        label->hide();
        return;
    }
    QStringList targets;
    for (const UdpEndpoint& t : _listener->forward_targets()) targets.append(t.to_string());
    const WsjtxListener::ForwardCounts c = _listener->forward_counts();
    QString text = QStringLiteral("Forwarding to %1 \u2014 %2 forwarded, %3 answers passed to WSJT-X, "
                                  "%4 dropped (loops), %5 answers dropped")
                       .arg(targets.join(QStringLiteral(", ")))
                       .arg(c.forwarded)
                       .arg(c.answers_passed)
                       .arg(c.dropped_loop)
                       .arg(c.answers_dropped);
    if (c.last_error) text += QStringLiteral("; last error: ") + *c.last_error;
    label->setText(text);
    label->setToolTip(text);
    set_text_color(label, QString::fromLatin1(c.last_error ? STATUS_RED : STATUS_GRAY));
    label->show();
}

void ReceiverControl::_on_receiver_failed() {
    const OptText err = _listener->last_error();
    const QString why = (err && !err->isEmpty()) ? *err : QStringLiteral("the receiving thread ended");
    // Its socket is closed now; the port is taken again by the restart.
    _listener->stop();
    _listener.reset();
    show_label(_w.lbl_wsjtx_status, QStringLiteral("receiver failed, restarting ..."), STATUS_RED);
    _last_error.set(QStringLiteral("WSJT-X receiver stopped: %1").arg(why));
    _restart_timer.start();
}

void ReceiverControl::_restart_receiver() {
    if (_do_start_listening(false)) {
        show_label(_w.lbl_wsjtx_status, QStringLiteral("waiting for WSJT-X ..."), STATUS_AMBER);
    } else {
        // The port is still not ours (the reason is the last error now):
        // try again later. Stop ends the attempts.
        _restart_timer.start();
    }
}

void ReceiverControl::on_wsjtx_closed() {
    if (!_listener) return;
    _closed = true;
    _closed_seen = _listener->last_seen();
    show_label(_w.lbl_wsjtx_status, QStringLiteral("closed"), STATUS_AMBER);
}

bool ReceiverControl::link_up() const { return link_state() == WsjtxLink::up; }

WsjtxLink ReceiverControl::link_state() const {
    if (!_listener || !_listener->is_running()) return WsjtxLink::no_receiver;
    const std::optional<double> seen = _listener->last_seen();
    if (!seen) return WsjtxLink::waiting;
    if (_closed && _closed_seen == seen) return WsjtxLink::closed;
    return now_seconds() - *seen <= WSJTX_DISCONNECTED_S ? WsjtxLink::up : WsjtxLink::silent;
}

void ReceiverControl::tick_status() {
    // Started but its thread has ended: a receive error stopped it.
    if (_listener && !_listener->is_running()) _on_receiver_failed();
    if (_listener) {
        const std::uint64_t foreign = _listener->foreign_dropped();
        if (foreign < _foreign_reported) _foreign_reported = 0;  // a new listener
        if (foreign > _foreign_reported) {
            emit foreign_datagrams_dropped(foreign - _foreign_reported);
            _foreign_reported = foreign;
        }
    }
    if (_listener && _listener->is_running()) {
        const std::optional<double> seen = _listener->last_seen();
        // A datagram after the Close: WSJT-X is back.
        if (_closed && _closed_seen != seen) _closed = false;
        bool all_connected = true;
        const QString several = _instances_text(all_connected);
        if (_closed) {
            show_label(_w.lbl_wsjtx_status, QStringLiteral("closed"), STATUS_AMBER);
        } else if (!several.isEmpty()) {
            // More than one WSJT-X: each with its own state.
            show_label(_w.lbl_wsjtx_status, several, all_connected ? STATUS_GREEN : STATUS_AMBER);
        } else if (!seen) {
            show_label(_w.lbl_wsjtx_status, QStringLiteral("waiting for WSJT-X ..."), STATUS_AMBER);
        } else {
            // The bands use the exact age; only the text is rounded.
            const double age = now_seconds() - *seen;
            const QString shown = QString::number(round_half_even_whole(age));
            if (age <= WSJTX_TIMEOUT_S) {
                show_label(_w.lbl_wsjtx_status, QStringLiteral("connected (last message %1s ago)").arg(shown),
                           STATUS_GREEN);
            } else if (age <= WSJTX_DISCONNECTED_S) {
                show_label(_w.lbl_wsjtx_status, QStringLiteral("no data for %1s").arg(shown), STATUS_AMBER);
            } else {
                show_label(_w.lbl_wsjtx_status, QStringLiteral("disconnected (no data for %1s)").arg(shown),
                           STATUS_RED);
            }
            // Once per silence: the radio bar no longer shows what WSJT-X does.
            const bool lost = age > WSJTX_DISCONNECTED_S;
            if (lost && !_link_lost_told) emit link_lost();
            _link_lost_told = lost;
        }
        const OptText err = _listener->last_error();
        if (err && !err->isEmpty()) show_label(_w.lbl_last_error, *err, STATUS_RED);
    }
    // An instance silent for over a minute (without a Close) no longer
    // shows on the bar.
    if (_listener) {
        const double now = now_seconds();
        for (const QString& id : _instance_order) {
            InstanceSeen& seen = _instances[id];
            if (seen.closed || seen.lost_told || now - seen.heard <= WSJTX_DISCONNECTED_S) continue;
            seen.lost_told = true;
            emit instance_lost(id);
        }
    }
    _show_forward_status();
    // The application's own last error wins over the receiver's.
    if (!_last_error.empty()) show_label(_w.lbl_last_error, _last_error.text(), STATUS_RED);
}

}  // namespace vantrel
