#pragma once
// WsjtxListener: the UDP socket WSJT-X sends to, and the receiver thread.
//
// The thread receives datagrams in batches, decodes them, answers heartbeats
// at once, remembers when and from where the last good datagram came, and
// puts every decoded message on the message queue for the GUI thread. While
// the queue's decode backlog is full, decodes are dropped unread
// (MessageQueue::decodes_overflowing); every other message is decoded. The GUI
// thread reads last_seen, last_addr and last_error once a second and sends
// Halt Tx with send() on the same socket.
//
// Forwarding: other programs that want WSJT-X's datagrams too are given as
// targets (IPv4 address and port). Every datagram a WSJT-X instance sends is
// passed on to each of them unchanged, by the receiver thread, from a socket
// of the listener's own; what a target answers to that socket (Reply, Halt
// Tx, HighlightCallsign, ...) is read by a second thread and sent on to the
// WSJT-X instance it names, at the address that instance last sent from.
// Loops are refused: a datagram that arrives from a target's address is
// neither handled nor forwarded, a datagram that comes back with the bytes
// of one forwarded a moment ago but from another sender is dropped, and no
// datagram is ever forwarded to the address it came from.
//
// A host in 224.0.0.0-239.255.255.255 is a multicast group (WSJT-X users set
// one up to share a stream among several programs): it is joined on the
// chosen port on the loopback interface and on every other interface that is
// up and multicast-capable, with address sharing so that other programs can
// listen to the same group. A unicast address is bound without sharing, so
// that a second program on the same port is refused rather than silently
// taking datagrams.

#include "core/wsjtx/message_queue.h"
#include "core/wsjtx/udp_socket.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace vantrel {

class WsjtxListener {
public:
    static constexpr int RECEIVE_TIMEOUT_MS = 500;
    static constexpr int STOP_WAIT_MS = 2000;
    // One slot of a batch: room for the longest UDP datagram.
    static constexpr qsizetype RECEIVE_BUFFER_BYTES = 65536;
    // Datagrams read by one system call where the system offers it.
    static constexpr int RECEIVE_BATCH = 64;
    // Asked of the system for bursts while the thread is busy; Linux grants
    // at most net.core.rmem_max (see receive_buffer()).
    static constexpr int RECEIVE_SOCKET_BUFFER_BYTES = 8 * 1024 * 1024;
    // At stop, what the socket holds already is read for the logged QSOs
    // among it: for at most this long and this many datagrams.
    static constexpr int STOP_DRAIN_MS = 1000;
    static constexpr int STOP_DRAIN_MAX_DATAGRAMS = 200000;
    // WSJT-X instances whose address is kept (one that closed or went
    // silent, else the least recently heard, gives way to a new one).
    static constexpr int MAX_INSTANCES = 32;
    // An instance keeps the address it first spoke from while it is alive:
    // heard within this long and not closed. A datagram naming it from
    // another address meanwhile is dropped (foreign_dropped); a WSJT-X
    // restarted on a new port takes its id over once the old one closed or
    // went silent.
    static constexpr qint64 INSTANCE_ALIVE_MS = 60'000;
    // Forwarding targets kept at most (more are left out): far more than
    // the programs a station runs beside WSJT-X.
    static constexpr int MAX_FORWARD_TARGETS = 32;
    // A forwarded datagram that comes back this soon from another sender is
    // a loop; this many of the last forwarded datagrams are remembered.
    static constexpr int LOOP_WINDOW_MS = 3000;
    static constexpr int LOOP_MEMORY = 1024;

    // What forwarding did since the start.
    struct ForwardCounts {
        std::uint64_t forwarded = 0;        // datagrams sent on (one per target)
        std::uint64_t answers_passed = 0;   // target answers sent to a WSJT-X
        std::uint64_t dropped_loop = 0;     // looped back: neither handled nor forwarded
        std::uint64_t answers_dropped = 0;  // from a stranger, or for no known instance
        OptText last_error;                 // the last failed forward or answer
    };

    // Stores the values; opens nothing. An empty host binds every local
    // address (the application passes "127.0.0.1" for a blank host field).
    WsjtxListener(QString host, int port, MessageQueue& queue, bool reply_heartbeat = true,
                  QString client_id = QStringLiteral("Vantrel"));
    // Stops the receiver (see stop()).
    ~WsjtxListener();
    // The version the answer to WSJT-X's Heartbeat names ("1.0" unless
    // set); set before start().
    void set_version(const QString& version);
    // Where WSJT-X's datagrams are forwarded (see above); none by default.
    // Set before start().
    void set_forward_targets(std::vector<UdpEndpoint> targets);
    const std::vector<UdpEndpoint>& forward_targets() const;
    WsjtxListener(const WsjtxListener&) = delete;
    WsjtxListener& operator=(const WsjtxListener&) = delete;

    // Opens the socket (address sharing for a group only, 0.5 s receive
    // time-out), binds or joins
    // host:port and starts the receiver thread. Throws SocketError with the
    // system's message ("Address already in use", "Name or service not
    // known", ...); no socket stays open then. A listener starts once; a
    // second start throws std::logic_error.
    void start();

    // Asks the thread to end and waits for it, at most 2 s, then closes the
    // socket. Before it ends the thread reads, without waiting, what the
    // socket holds already (at most STOP_DRAIN_MS and
    // STOP_DRAIN_MAX_DATAGRAMS) and queues the logged QSOs among it
    // (QSOLogged and LoggedADIF), so that none WSJT-X sent before the stop
    // is lost; everything else read then is passed over. Should the thread still be running after the wait, it is left
    // to end by itself and closes the socket then: the socket is never freed
    // while the thread can still use it. send() is refused after stop().
    void stop();

    // True while the receiver thread runs (false again once it ended, by
    // stop() or by a receive error).
    bool is_running() const;

    // Sends a datagram to the sender of the last datagram that decoded, from
    // the receiver's own socket. Returns false at once when there is no
    // socket (not started or stopped) or no sender yet; false with last_error
    // set to the system's message when the send fails. Never throws. Callable
    // from the GUI thread while the receiver thread runs.
    bool send(QByteArrayView datagram);
    // The same to a given address (a WSJT-X instance that sent before).
    bool send_to(QByteArrayView datagram, const UdpEndpoint& to);

    // When the last datagram that decoded arrived: wall-clock seconds since
    // 1970-01-01 UTC, fractional; std::nullopt before the first one.
    std::optional<double> last_seen() const;
    // Sender of the last datagram that decoded.
    std::optional<UdpEndpoint> last_addr() const;
    // Last error met by the thread or by send(): "ProtocolError: {message}"
    // for a datagram that does not decode, the system's message for socket
    // errors. Never cleared.
    OptText last_error() const;

    // The address a WSJT-X instance (by its id) last sent from.
    std::optional<UdpEndpoint> instance_address(const QString& id) const;

    ForwardCounts forward_counts() const;
    // Datagrams dropped since the start because they named a live WSJT-X
    // instance but came from another address.
    std::uint64_t foreign_dropped() const;
    // Where the forwarding socket is bound; std::nullopt without targets.
    std::optional<UdpEndpoint> forward_endpoint() const;

    // Overwrites last_seen: the status row's tests use it to age the link.
    void set_last_seen(std::optional<double> seconds_since_epoch);

    // The socket's receive buffer as the system granted it (see
    // UdpSocket::receive_buffer); 0 when there is no socket.
    int receive_buffer() const;

    // Where the socket is bound (with port 0 the system picks the port);
    // std::nullopt when there is no socket.
    std::optional<UdpEndpoint> local_endpoint() const;

    const QString& host() const { return _host; }
    int port() const { return _port; }
    bool reply_heartbeat() const { return _reply_heartbeat; }
    const QString& client_id() const { return _client_id; }

private:
    struct Shared;
    static void _run(std::shared_ptr<Shared> shared);
    // Decodes and queues a batch of n datagrams (slot i at buf + i *
    // RECEIVE_BUFFER_BYTES); with logged_only, only the logged QSOs.
    static void _handle_batch(Shared& shared, const char* buf, const ReceivedDatagram* got, int n, bool logged_only);
    // Stopping: the logged QSOs among what the socket holds already.
    static void _drain(Shared& shared, char* buf, ReceivedDatagram* got);
    // Forwarding, on the receiver thread: false when the datagram is a loop
    // and is to be passed over.
    static bool _forward(Shared& shared, const char* data, qsizetype size, const UdpEndpoint& from);
    // The thread that reads the targets' answers.
    static void _run_answers(std::shared_ptr<Shared> shared);

    QString _host;
    int _port;
    MessageQueue& _queue;
    bool _reply_heartbeat;
    QString _client_id;
    std::shared_ptr<Shared> _shared;
    std::thread _thread;
    std::thread _answer_thread;
    bool _started = false;
};

}  // namespace vantrel
