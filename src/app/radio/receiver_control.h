#pragma once
// The application side of the WSJT-X receiver: it owns the listener (from
// Start to Stop) and the queue the receiver thread fills, serves the Start
// and Stop buttons and the silent start at autostart, sends Halt Tx for the
// radio monitor and tells it whether the link is up, and ticks the status
// row once a second (link state, "closed", last error; the link lost
// after WSJTX_DISCONNECTED_S). A receiver whose thread ended with an error
// is shown in red, its error becomes the last error, and it is started again
// RECEIVER_RESTART_MS later (again and again while that fails, until Stop).
//
// WSJT-X's messages reach the rest of the program as typed signals: the
// queue is drained on the GUI thread in slices of at most DRAIN_SLICE_MS,
// as soon as a message arrives at an empty queue (and every POLL_MS in any
// case), and each message is told by `message_received` and then by the
// signal of its type. A handler that opens a modal box runs a nested event
// loop: the drain does not start again inside it.

#include "app/widgets/constants.h"

#include "core/wsjtx/message_queue.h"
#include "core/wsjtx/messages.h"
#include "core/wsjtx/endpoint_text.h"
#include "core/wsjtx/udp_socket.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;

namespace vantrel {

class LastError;
class LiveText;
class WsjtxListener;
struct WsjtxMessage;
struct WsjtxPeer;

class ReceiverControl : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QPushButton* btn_start;
        QPushButton* btn_stop;
        QLabel* lbl_wsjtx_status;
        QLabel* lbl_last_error;
        // What forwarding did (hidden without targets); may be null.
        QLabel* lbl_forward_status = nullptr;
    };
    // `host` and `port` are the live setting values read at every start;
    // error boxes open over `box_parent`.
    ReceiverControl(Widgets widgets, const LiveText& host, const LiveText& port, LastError& last_error,
                    QWidget* box_parent);
    ~ReceiverControl() override;

    // "Start WSJT-X receiver" button: a start that shows its errors in boxes.
    void start_listening();
    // Autostart: a bind failure becomes the last error, a bad port text is
    // ignored. Does nothing while a receiver runs. True when one runs.
    bool start_listening_silently();
    // "Stop" button: stops the receiver, resets the buttons and the WSJT-X
    // status, and tells `stopped`.
    void stop_listening();
    // The receiver stops (Stop, new forwarding targets); nothing on the
    // screen changes.
    void shut_down();
    // Closing: the receiver stops for good and the drain ends. Answers the
    // logged QSOs (QSOLogged, LoggedADIF) still in the queue, in order of
    // arrival; everything else in it is passed over.
    std::vector<WsjtxMessage> close_down();

    // Drains the queue for at most DRAIN_SLICE_MS, telling each message by
    // its signals, then arms the next drain: at once while messages wait,
    // else after POLL_MS. Messages the queue dropped are told by
    // `messages_dropped` (at most once a second while a flood lasts).
    void drain_messages();
    // The queue the receiver thread fills (tests put messages here).
    MessageQueue& message_queue() { return _queue; }
    // Once a second: the WSJT-X and last-error texts of the status row.
    // "closed" stays until the next datagram; when the link turns
    // "disconnected" (no data for more than WSJTX_DISCONNECTED_S), tells
    // `link_lost` once.
    void tick_status();
    // WSJT-X sent Close: "closed" in amber at once, until the next
    // datagram arrives.
    void on_wsjtx_closed();
    // True while WSJT-X can hear a request: a receiver runs, WSJT-X has sent,
    // has not closed since, and was heard within WSJTX_DISCONNECTED_S.
    bool link_up() const;
    WsjtxLink link_state() const;
    // The same for one WSJT-X instance by its id: closed when that instance
    // sent Close, silent when it alone has not been heard for
    // WSJTX_DISCONNECTED_S; an instance never heard counts as the link.
    WsjtxLink link_state(const OptText& instance) const;
    // Every message from WSJT-X, as it is handled: who sent it and when,
    // and whether it closed (the per-instance link states).
    void note_message(const WsjtxMessage& msg);

    // The program's version, named in the answer to WSJT-X's Heartbeat;
    // taken at the next start.
    void set_version(const QString& version) { _version = version; }
    // The forwarding targets' texts ("host:port"), read at every start.
    void set_forward_targets(std::function<QStringList()> targets) { _forward_targets = std::move(targets); }
    // The targets changed: a running receiver starts again with them.
    void apply_forward_targets();

    // Halt Tx to one WSJT-X instance, addressed with its own id (WSJT-X
    // ignores messages for another id); false when no receiver runs or the
    // send fails.
    bool send_halt_tx(const WsjtxPeer& target);
    // Any request to a WSJT-X instance (Reply, HighlightCallsign), from the
    // receiver's socket to the address it last sent from; false when it
    // could not be sent.
    bool send_to_instance(const WsjtxPeer& target, const QByteArray& datagram);
    // The id a request to that instance carries.
    QString instance_id(const WsjtxPeer& target) const;

    // The running receiver, or null.
    WsjtxListener* listener() const { return _listener.get(); }

    // The wall clock the status tick measures the link's age with, in
    // seconds since 1970-01-01 (fractional); tests may replace it.
    std::function<double()> now_seconds;

    // A restart of a failed receiver is pending.
    bool restart_pending() const { return _restart_timer.isActive(); }

signals:
    // Every message from WSJT-X, first, as it is drained.
    void message_received(const vantrel::WsjtxMessage& msg);
    // Then the message by its type.
    void heartbeat_received(const vantrel::WsjtxMessage& msg);
    void status_received(const vantrel::WsjtxMessage& msg);
    void decode_received(const vantrel::WsjtxMessage& msg);
    void qso_logged_received(const vantrel::WsjtxMessage& msg);
    void logged_adif_received(const vantrel::WsjtxMessage& msg);
    void close_received(const vantrel::WsjtxMessage& msg);
    // The queue dropped this many messages (decodes first) under a flood.
    void messages_dropped(std::uint64_t count);
    // This many datagrams named a running WSJT-X but came from another
    // address, and were dropped (told by the status tick).
    void foreign_datagrams_dropped(std::uint64_t count);
    // The Stop button stopped the receiver.
    void stopped();
    // The status tick found no data for more than WSJTX_DISCONNECTED_S.
    void link_lost();
    // One WSJT-X instance has not been heard for more than
    // WSJTX_DISCONNECTED_S (and did not close); told once per silence.
    void instance_lost(const QString& id);

private:
    bool _do_start_listening(bool show_errors);
    // Starts the receiver on a numeric address.
    bool _start_on(const QString& host, const PortText& port, bool show_errors);
    // "Could not open UDP port {port}: {error}" in a box, or as the last
    // error (and on standard error) for a silent start.
    void _report_start_failure(bool show_errors, const QString& port, const QString& error);
    // The receiver's thread ended by itself: shown, and a restart armed.
    void _on_receiver_failed();
    void _restart_receiver();

    // Tells one message by its signals.
    void _tell(const WsjtxMessage& msg);
    // Tells the dropped messages when a second has passed since the last
    // time, or when the queue is caught up.
    void _report_dropped(bool caught_up);

    Widgets _w;
    const LiveText& _host;
    const LiveText& _port;
    MessageQueue _queue;
    QTimer _drain_timer;
    bool _draining = false;
    bool _shut_down = false;
    std::uint64_t _dropped_unreported = 0;
    std::uint64_t _foreign_reported = 0;  // of the running listener
    QElapsedTimer _drop_report_clock;
    LastError& _last_error;
    QWidget* _box_parent;
    std::unique_ptr<WsjtxListener> _listener;  // none while stopped
    // WSJT-X sent Close, and the listener's last_seen then: "closed"
    // until last_seen moves on (the next datagram).
    bool _closed = false;
    std::optional<double> _closed_seen;
    bool _link_lost_told = false;  // link_lost emitted for this silence
    QTimer _restart_timer;
    std::function<QStringList()> _forward_targets;
    QString _version = QStringLiteral("1.0");
    // The valid targets among the texts, each once; with `report`, each
    // invalid one becomes the last error.
    std::vector<UdpEndpoint> _parsed_forward_targets(bool report);
    void _show_forward_status();
    // Per WSJT-X instance (by id): when last heard (now_seconds) and whether
    // its last message was a Close; first heard first.
    struct InstanceSeen {
        double heard = 0;
        bool closed = false;
        bool lost_told = false;
    };
    QHash<QString, InstanceSeen> _instances;
    QStringList _instance_order;
    // The status text while more than one instance is current (heard
    // within WSJTX_DISCONNECTED_S); empty with one or none.
    QString _instances_text(bool& all_connected) const;
    // Counts host lookups; an answer for an older one is ignored.
    quint64 _lookup_serial = 0;
};

}  // namespace vantrel
