#include "core/wsjtx/listener.h"

#include "core/error_kind.h"

#include "core/wsjtx/codec.h"

#include <QElapsedTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

namespace vantrel {

namespace {
constexpr quint32 LOOPBACK = 0x7F000001;  // 127.0.0.1

double wall_clock_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

// State shared by the listener and its thread. The thread holds its own
// reference, so an abandoned thread (one that outlived stop()'s wait) still
// finds everything it uses.
struct WsjtxListener::Shared {
    EventQueue* queue = nullptr;
    bool reply_heartbeat = true;
    QString client_id;
    QString version = QStringLiteral("1.0");

    std::atomic<bool> stop{false};
    std::atomic<bool> running{false};
    // stop() gave up waiting: the queue may be gone, nothing more goes to it.
    std::atomic<bool> abandoned{false};

    // The socket. The receiver thread uses it without the lock: nobody closes
    // it while the thread may run. The lock orders send() (GUI thread) against
    // closing.
    std::mutex sock_mutex;
    UdpSocket sock;
    bool send_allowed = false;    // under sock_mutex
    bool thread_exiting = false;  // under sock_mutex
    bool close_on_exit = false;   // under sock_mutex: the thread closes the socket

    std::mutex done_mutex;
    std::condition_variable done_cv;
    bool done = false;

    // Public state, each value copied whole under the lock.
    mutable std::mutex state_mutex;
    std::optional<double> last_seen;
    std::optional<UdpEndpoint> last_addr;
    OptText last_error;

    void set_error(const QString& text) {
        std::lock_guard lock(state_mutex);
        last_error = text;
    }
};

WsjtxListener::WsjtxListener(QString host, int port, EventQueue& event_queue, bool reply_heartbeat,
                             QString client_id)
    : _host(std::move(host)),
      _port(port),
      _event_queue(event_queue),
      _reply_heartbeat(reply_heartbeat),
      _client_id(std::move(client_id)),
      _shared(std::make_shared<Shared>()) {
    _shared->queue = &_event_queue;
    _shared->reply_heartbeat = _reply_heartbeat;
    _shared->client_id = _client_id;
}

void WsjtxListener::set_version(const QString& version) { _shared->version = version; }

WsjtxListener::~WsjtxListener() { stop(); }

void WsjtxListener::start() {
    if (_started) throw std::logic_error("WsjtxListener starts only once");
    _shared->stop.store(false);

    const UdpEndpoint ep = resolve_ipv4(_host, _port);
    UdpSocket sock = UdpSocket::open();
    const bool group = is_multicast_ipv4(ep.address);
    if (group) {
        // Several programs listen to one WSJT-X through its group.
        sock.set_reuse_address(true);
    } else {
        // A unicast port is ours alone: a program already on it makes the
        // bind fail ("Address already in use") instead of the two silently
        // splitting or stealing the datagrams.
        sock.set_exclusive_address();
    }
    // Room for bursts while the thread is busy (the system may grant less).
    sock.set_receive_buffer(RECEIVE_SOCKET_BUFFER_BYTES);
    if (group) {
#ifdef _WIN32
        sock.bind(UdpEndpoint{0, ep.port});  // Windows cannot bind a group address
#else
        sock.bind(ep);  // receives only this group's datagrams on the port
#endif
    } else {
        sock.bind(ep);
    }
    sock.set_receive_timeout(RECEIVE_TIMEOUT_MS);
    if (group) {
        // Loopback first: WSJT-X sends there for programs on this computer.
        // An interface that refuses the group is passed over as long as
        // one of them took it.
        std::vector<quint32> interfaces{LOOPBACK};
        for (quint32 a : multicast_interface_addresses()) interfaces.push_back(a);
        std::optional<SocketError> first_error;
        bool joined = false;
        for (quint32 iface : interfaces) {
            try {
                sock.join_multicast_group(ep.address, iface);
                joined = true;
            } catch (const SocketError& e) {
                if (!first_error) first_error = e;
            }
        }
        if (!joined) throw *first_error;
    }

    {
        std::lock_guard lock(_shared->sock_mutex);
        _shared->sock = std::move(sock);
        _shared->send_allowed = true;
    }
    _shared->running.store(true);
    try {
        _thread = std::thread(&WsjtxListener::_run, _shared);
    } catch (const std::system_error& e) {
        _shared->running.store(false);
        std::lock_guard lock(_shared->sock_mutex);
        _shared->sock.close();
        _shared->send_allowed = false;
        throw SocketError(e.code().value(), e.code().message());
    }
    _started = true;
}

void WsjtxListener::stop() {
    _shared->stop.store(true);
    {
        // Wake the receiver thread now rather than at its next receive
        // time-out, so that Stop and closing the window never wait on it.
        std::lock_guard lock(_shared->sock_mutex);
        if (_thread.joinable() && !_shared->thread_exiting) _shared->sock.shutdown_receive();
    }
    bool ended = true;
    if (_thread.joinable()) {
        std::unique_lock lock(_shared->done_mutex);
        ended = _shared->done_cv.wait_for(lock, std::chrono::milliseconds(STOP_WAIT_MS),
                                          [&] { return _shared->done; });
    }
    std::lock_guard lock(_shared->sock_mutex);
    _shared->send_allowed = false;
    if (ended || _shared->thread_exiting) {
        // The thread no longer touches the socket.
        if (_thread.joinable()) _thread.join();
        _shared->sock.close();
    } else {
        // Still inside a receive or a queue insertion: it closes the socket
        // itself when it ends.
        _shared->close_on_exit = true;
        _shared->abandoned.store(true);
        _thread.detach();
    }
}

bool WsjtxListener::is_running() const { return _shared->running.load(); }

bool WsjtxListener::send(QByteArrayView datagram) {
    const std::optional<UdpEndpoint> to = last_addr();
    if (!to) return false;
    return send_to(datagram, *to);
}

bool WsjtxListener::send_to(QByteArrayView datagram, const UdpEndpoint& to) {
    std::lock_guard lock(_shared->sock_mutex);
    if (!_shared->send_allowed || !_shared->sock.is_open()) return false;
    try {
        _shared->sock.send_to(datagram, to);
        return true;
    } catch (const SocketError& e) {
        _shared->set_error(QString::fromStdString(e.what()));
    } catch (const std::exception& e) {
        _shared->set_error(kind_and_message(e));
    }
    return false;
}

std::optional<double> WsjtxListener::last_seen() const {
    std::lock_guard lock(_shared->state_mutex);
    return _shared->last_seen;
}

std::optional<UdpEndpoint> WsjtxListener::last_addr() const {
    std::lock_guard lock(_shared->state_mutex);
    return _shared->last_addr;
}

OptText WsjtxListener::last_error() const {
    std::lock_guard lock(_shared->state_mutex);
    return _shared->last_error;
}

void WsjtxListener::set_last_seen(std::optional<double> seconds_since_epoch) {
    std::lock_guard lock(_shared->state_mutex);
    _shared->last_seen = seconds_since_epoch;
}

std::optional<UdpEndpoint> WsjtxListener::local_endpoint() const {
    std::lock_guard lock(_shared->sock_mutex);
    if (!_shared->sock.is_open()) return std::nullopt;
    try {
        return _shared->sock.local_endpoint();
    } catch (const SocketError&) {
        return std::nullopt;
    }
}

int WsjtxListener::receive_buffer() const {
    std::lock_guard lock(_shared->sock_mutex);
    return _shared->sock.is_open() ? _shared->sock.receive_buffer() : 0;
}

namespace {

// The message type a datagram announces in its header, without decoding it;
// std::nullopt for one that is no WSJT-X datagram.
std::optional<quint32> announced_type(const char* data, qsizetype size) {
    if (size < 12) return std::nullopt;
    auto be32 = [data](int at) {
        const auto* b = reinterpret_cast<const unsigned char*>(data + at);
        return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    };
    if (be32(0) != MAGIC) return std::nullopt;
    return be32(8);
}

bool is_logged_qso(quint32 type) { return type == TYPE_QSO_LOGGED || type == TYPE_LOGGED_ADIF; }

}  // namespace

void WsjtxListener::_handle_batch(Shared& s, const char* buf, const ReceivedDatagram* got, int n,
                                  bool logged_only) {
    if (n <= 0) return;
    // Under a flood the queue's decode backlog is full: a decode put now
    // would only push out an older one, so this batch's decodes are
    // dropped unread (counted) and the time goes to reading the socket.
    const bool skip_decodes = !logged_only && s.queue->decodes_overflowing();
    std::uint64_t skipped = 0;
    std::vector<WsjtxMessage> decoded;
    decoded.reserve(size_t(n));
    for (int i = 0; i < n; ++i) {
        const char* data = buf + i * RECEIVE_BUFFER_BYTES;
        const qsizetype size = got[i].size;
        if (logged_only || skip_decodes) {
            const std::optional<quint32> type = announced_type(data, size);
            if (logged_only && (!type || !is_logged_qso(*type))) continue;
            if (skip_decodes && type == TYPE_DECODE) {
                ++skipped;
                continue;
            }
        }
        // Whatever the datagram holds, it costs at most one last_error.
        try {
            WsjtxMessage msg = parse_datagram(QByteArrayView(data, size));
            msg.from_address = got[i].from.address;
            msg.from_port = got[i].from.port;
            decoded.push_back(std::move(msg));
        } catch (const std::exception& e) {
            s.set_error(kind_and_message(e));
        } catch (...) {
            s.set_error(QStringLiteral("Exception: unknown failure"));
        }
    }
    if (s.abandoned.load()) return;
    if (skipped) s.queue->count_dropped(skipped);
    if (decoded.empty()) return;
    {
        // Once a batch (the link's age needs no finer grain), and before any
        // of its messages is answered or queued.
        std::lock_guard lock(s.state_mutex);
        s.last_seen = wall_clock_now();
        s.last_addr = UdpEndpoint{decoded.back().from_address, decoded.back().from_port};
    }
    for (WsjtxMessage& msg : decoded) {
        if (msg.type == TYPE_HEARTBEAT && s.reply_heartbeat && !logged_only) {
            try {
                s.sock.send_to(build_heartbeat(s.client_id, msg.schema, 2, s.version),
                               UdpEndpoint{msg.from_address, msg.from_port});
            } catch (const SocketError& e) {
                s.set_error(QString::fromStdString(e.what()));
            } catch (const std::exception& e) {
                s.set_error(kind_and_message(e));
            }
        }
        if (s.abandoned.load()) return;
        try {
            s.queue->put(std::move(msg));
        } catch (const std::exception& e) {
            s.set_error(kind_and_message(e));
        }
    }
}

void WsjtxListener::_drain(Shared& s, char* buf, ReceivedDatagram* got) {
    QElapsedTimer clock;
    clock.start();
    int read = 0;
    while (read < STOP_DRAIN_MAX_DATAGRAMS && clock.elapsed() < STOP_DRAIN_MS) {
        int n = 0;
        try {
            n = s.sock.receive_batch(buf, RECEIVE_BUFFER_BYTES, got,
                                     std::min(RECEIVE_BATCH, STOP_DRAIN_MAX_DATAGRAMS - read), false);
        } catch (const std::exception&) {
            return;  // nothing more to read
        }
        if (n == 0) return;
        read += n;
        _handle_batch(s, buf, got, n, true);
    }
}

void WsjtxListener::_run(std::shared_ptr<Shared> s) {
    // Not zeroed: only the bytes of datagrams received are ever touched.
    std::unique_ptr<char[]> buf(new char[size_t(RECEIVE_BUFFER_BYTES) * RECEIVE_BATCH]);
    std::vector<ReceivedDatagram> got(RECEIVE_BATCH);
    bool failed = false;
    while (!s->stop.load()) {
        int n = 0;
        try {
            n = s->sock.receive_batch(buf.get(), RECEIVE_BUFFER_BYTES, got.data(), RECEIVE_BATCH, true);
        } catch (const std::exception& e) {
            s->set_error(QString::fromStdString(e.what()));
            failed = true;
            break;
        }
        // Woken by stop(): what was read still counts for its logged QSOs.
        _handle_batch(*s, buf.get(), got.data(), n, s->stop.load());
    }
    if (!failed) _drain(*s, buf.get(), got.data());

    {
        std::lock_guard lock(s->sock_mutex);
        s->thread_exiting = true;
        if (s->close_on_exit) s->sock.close();
    }
    s->running.store(false);
    {
        std::lock_guard lock(s->done_mutex);
        s->done = true;
    }
    s->done_cv.notify_all();
}

}  // namespace vantrel
