#include "core/wsjtx/listener.h"

#include "core/support/error_kind.h"

#include "core/wsjtx/codec.h"

#include <QElapsedTimer>
#include <QHash>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <deque>
#include <system_error>
#include <unordered_map>
#include <vector>

namespace vantrel {

namespace {
constexpr quint32 LOOPBACK = 0x7F000001;  // 127.0.0.1

double wall_clock_now() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

qint64 steady_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One datagram forwarded a moment ago: who sent it, when, and how many of
// the remembered forwards carry these bytes.
struct Forwarded {
    UdpEndpoint from;
    qint64 at_ms = 0;
    int times = 0;
};
}  // namespace

// State shared by the listener and its thread. The thread holds its own
// reference, so an abandoned thread (one that outlived stop()'s wait) still
// finds everything it uses.
struct WsjtxListener::Shared {
    MessageQueue* queue = nullptr;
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
    // Per WSJT-X instance id: the address it speaks from, when it was last
    // heard (steady ms), and whether it closed.
    struct Instance {
        UdpEndpoint at;
        qint64 heard_ms = 0;
        bool closed = false;
    };
    QHash<QString, Instance> instances;
    std::atomic<std::uint64_t> foreign_dropped{0};
    OptText forward_error;

    // Forwarding. The targets do not change after start; the forwarding
    // socket is sent on by the receiver thread and read by the answer
    // thread, and closed only when both have ended.
    std::vector<UdpEndpoint> targets;
    UdpSocket fwd_sock;
    std::atomic<std::uint64_t> forwarded{0};
    std::atomic<std::uint64_t> answers_passed{0};
    std::atomic<std::uint64_t> dropped_loop{0};
    std::atomic<std::uint64_t> answers_dropped{0};
    // The receiver thread's memory of what it forwarded, by the bytes' hash;
    // `forward_order` holds the same hashes oldest first.
    std::unordered_map<std::size_t, Forwarded> recent_forwards;
    std::deque<std::size_t> forward_order;

    bool is_target(const UdpEndpoint& ep) const {
        return std::find(targets.begin(), targets.end(), ep) != targets.end();
    }

    void set_error(const QString& text) {
        std::lock_guard lock(state_mutex);
        last_error = text;
    }
    void set_forward_error(const QString& text) {
        std::lock_guard lock(state_mutex);
        forward_error = text;
    }
};

WsjtxListener::WsjtxListener(QString host, int port, MessageQueue& queue, bool reply_heartbeat,
                             QString client_id)
    : _host(std::move(host)),
      _port(port),
      _queue(queue),
      _reply_heartbeat(reply_heartbeat),
      _client_id(std::move(client_id)),
      _shared(std::make_shared<Shared>()) {
    _shared->queue = &_queue;
    _shared->reply_heartbeat = _reply_heartbeat;
    _shared->client_id = _client_id;
}

void WsjtxListener::set_version(const QString& version) { _shared->version = version; }

void WsjtxListener::set_forward_targets(std::vector<UdpEndpoint> targets) {
    if (_started) throw std::logic_error("forward targets are set before start");
    // Each target once, at most MAX_FORWARD_TARGETS.
    std::vector<UdpEndpoint> unique;
    for (const UdpEndpoint& t : targets) {
        if (int(unique.size()) >= MAX_FORWARD_TARGETS) break;
        if (std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(t);
    }
    _shared->targets = std::move(unique);
}

const std::vector<UdpEndpoint>& WsjtxListener::forward_targets() const { return _shared->targets; }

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

    UdpSocket fwd;
    if (!_shared->targets.empty()) {
        // Forwarding goes out of a socket of its own, on a port the system
        // picks: the targets' answers come back to it.
        // With every target on this machine the socket listens on loopback
        // only: nothing from the network can answer through it.
        const bool all_loopback = std::all_of(_shared->targets.begin(), _shared->targets.end(),
                                              [](const UdpEndpoint& t) { return (t.address >> 24) == 127; });
        fwd = UdpSocket::open();
        fwd.set_exclusive_address();
        fwd.bind(UdpEndpoint{all_loopback ? 0x7F000001u : 0u, 0});
        fwd.set_receive_timeout(RECEIVE_TIMEOUT_MS);
    }

    {
        std::lock_guard lock(_shared->sock_mutex);
        _shared->sock = std::move(sock);
        _shared->fwd_sock = std::move(fwd);
        _shared->send_allowed = true;
    }
    _shared->running.store(true);
    try {
        _thread = std::thread(&WsjtxListener::_run, _shared);
        if (_shared->fwd_sock.is_open()) _answer_thread = std::thread(&WsjtxListener::_run_answers, _shared);
    } catch (const std::system_error& e) {
        // No thread at all, or the receiver without the answer thread: the
        // receiver is stopped again before the sockets close.
        _shared->stop.store(true);
        {
            std::lock_guard lock(_shared->sock_mutex);
            _shared->send_allowed = false;
            _shared->sock.shutdown_receive();
        }
        if (_thread.joinable()) _thread.join();
        _shared->running.store(false);
        std::lock_guard lock(_shared->sock_mutex);
        _shared->sock.close();
        _shared->fwd_sock.close();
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
        if (_answer_thread.joinable()) _shared->fwd_sock.shutdown_receive();
    }
    // The answer thread sends under the socket lock and never waits on the
    // queue: it ends within one receive time-out.
    if (_answer_thread.joinable()) _answer_thread.join();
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
        _shared->fwd_sock.close();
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

std::optional<UdpEndpoint> WsjtxListener::instance_address(const QString& id) const {
    std::lock_guard lock(_shared->state_mutex);
    const auto it = _shared->instances.constFind(id);
    if (it == _shared->instances.constEnd()) return std::nullopt;
    return it->at;
}

std::uint64_t WsjtxListener::foreign_dropped() const { return _shared->foreign_dropped.load(); }

WsjtxListener::ForwardCounts WsjtxListener::forward_counts() const {
    ForwardCounts c;
    c.forwarded = _shared->forwarded.load();
    c.answers_passed = _shared->answers_passed.load();
    c.dropped_loop = _shared->dropped_loop.load();
    c.answers_dropped = _shared->answers_dropped.load();
    std::lock_guard lock(_shared->state_mutex);
    c.last_error = _shared->forward_error;
    return c;
}

std::optional<UdpEndpoint> WsjtxListener::forward_endpoint() const {
    std::lock_guard lock(_shared->sock_mutex);
    if (!_shared->fwd_sock.is_open()) return std::nullopt;
    try {
        return _shared->fwd_sock.local_endpoint();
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
std::optional<MessageType> announced_type(const char* data, qsizetype size) {
    if (size < 12) return std::nullopt;
    auto be32 = [data](int at) {
        const auto* b = reinterpret_cast<const unsigned char*>(data + at);
        return (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    };
    if (be32(0) != MAGIC) return std::nullopt;
    return MessageType(be32(8));
}

bool is_logged_qso(MessageType type) { return type == MessageType::qso_logged || type == MessageType::logged_adif; }

// The instance id a datagram's header names (magic, schema, type, id),
// without decoding the rest; std::nullopt for one that names none.
std::optional<QString> announced_id(const char* data, qsizetype size) {
    if (!announced_type(data, size) || size < 16) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(data + 12);
    const quint32 length = (quint32(b[0]) << 24) | (quint32(b[1]) << 16) | (quint32(b[2]) << 8) | quint32(b[3]);
    if (length == 0xFFFFFFFFu || qsizetype(length) > size - 16) return std::nullopt;
    return QString::fromUtf8(data + 16, qsizetype(length));
}

}  // namespace

bool WsjtxListener::_forward(Shared& s, const char* data, qsizetype size, const UdpEndpoint& from) {
    // A target's own address: what comes from there went round a loop.
    if (s.is_target(from)) {
        s.dropped_loop.fetch_add(1);
        return false;
    }
    // Only WSJT-X's datagrams are passed on; anything else is handled (and
    // refused) as before.
    if (!announced_type(data, size)) return true;
    const QByteArrayView bytes(data, size);
    const std::size_t hash = qHash(bytes, std::size_t(0x5a17)) ^ std::size_t(size);
    const qint64 now = steady_ms();
    const auto seen = s.recent_forwards.find(hash);
    if (seen != s.recent_forwards.end() && !(seen->second.from == from) &&
        now - seen->second.at_ms <= LOOP_WINDOW_MS) {
        // Forwarded a moment ago for another sender: a target (or a program
        // behind it) sent it back.
        s.dropped_loop.fetch_add(1);
        return false;
    }
    Forwarded& remembered = s.recent_forwards[hash];
    remembered.from = from;
    remembered.at_ms = now;
    ++remembered.times;
    s.forward_order.push_back(hash);
    if (s.forward_order.size() > std::size_t(LOOP_MEMORY)) {
        const auto oldest = s.recent_forwards.find(s.forward_order.front());
        s.forward_order.pop_front();
        if (oldest != s.recent_forwards.end() && --oldest->second.times <= 0) s.recent_forwards.erase(oldest);
    }
    for (const UdpEndpoint& target : s.targets) {
        if (target == from) continue;  // never back to where it came from
        try {
            s.fwd_sock.send_to(bytes, target);
            s.forwarded.fetch_add(1);
        } catch (const std::exception& e) {
            s.set_forward_error(QStringLiteral("forwarding to %1: %2")
                                    .arg(target.to_string(), QString::fromLocal8Bit(e.what())));
        }
    }
    return true;
}

void WsjtxListener::_run_answers(std::shared_ptr<Shared> s) {
    std::vector<char> buf(static_cast<size_t>(RECEIVE_BUFFER_BYTES));
    while (!s->stop.load()) {
        UdpEndpoint from;
        std::optional<qsizetype> got;
        try {
            got = s->fwd_sock.receive_from(buf.data(), RECEIVE_BUFFER_BYTES, from);
        } catch (const std::exception& e) {
            if (s->stop.load()) break;
            s->set_forward_error(QStringLiteral("reading the forward targets' answers: %1")
                                     .arg(QString::fromLocal8Bit(e.what())));
            std::this_thread::sleep_for(std::chrono::milliseconds(RECEIVE_TIMEOUT_MS));
            continue;
        }
        if (!got || s->stop.load()) continue;
        // Only the targets may speak to WSJT-X through this socket, and only
        // to an instance that is known here.
        const std::optional<QString> id = s->is_target(from) ? announced_id(buf.data(), *got) : std::nullopt;
        std::optional<UdpEndpoint> to;
        if (id) {
            std::lock_guard lock(s->state_mutex);
            const auto it = s->instances.constFind(*id);
            if (it != s->instances.constEnd()) to = it->at;
        }
        if (!to) {
            s->answers_dropped.fetch_add(1);
            continue;
        }
        std::lock_guard lock(s->sock_mutex);
        if (!s->send_allowed || !s->sock.is_open()) break;
        try {
            s->sock.send_to(QByteArrayView(buf.data(), *got), *to);
            s->answers_passed.fetch_add(1);
        } catch (const std::exception& e) {
            s->set_forward_error(QStringLiteral("passing an answer to %1: %2")
                                     .arg(*id, QString::fromLocal8Bit(e.what())));
        }
    }
}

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
    const bool forwarding = !s.targets.empty();
    for (int i = 0; i < n; ++i) {
        const char* data = buf + i * RECEIVE_BUFFER_BYTES;
        const qsizetype size = got[i].size;
        if (forwarding) {
            // At stop nothing is forwarded any more, but a loop is still no
            // WSJT-X.
            if (logged_only ? s.is_target(got[i].from) : !_forward(s, data, size, got[i].from)) continue;
        }
        if (logged_only || skip_decodes) {
            const std::optional<MessageType> type = announced_type(data, size);
            if (logged_only && (!type || !is_logged_qso(*type))) continue;
            if (skip_decodes && type == MessageType::decode) {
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
        const qint64 now = steady_ms();
        auto alive = [now](const Shared::Instance& i) { return !i.closed && now - i.heard_ms <= INSTANCE_ALIVE_MS; };
        std::size_t kept = 0;
        for (std::size_t k = 0; k < decoded.size(); ++k) {
            WsjtxMessage& msg = decoded[k];
            const UdpEndpoint from{msg.from_address, msg.from_port};
            if (msg.id) {
                auto it = s.instances.find(*msg.id);
                if (it != s.instances.end() && alive(*it) && !(it->at == from)) {
                    // A live instance's id from another address: not that
                    // WSJT-X. Neither answered nor queued.
                    s.foreign_dropped.fetch_add(1);
                    continue;
                }
                if (it == s.instances.end()) {
                    if (s.instances.size() >= MAX_INSTANCES) {
                        // One that closed or went silent gives way, else
                        // the one heard least recently.
                        auto gone = s.instances.end();
                        auto oldest = s.instances.begin();
                        for (auto j = s.instances.begin(); j != s.instances.end(); ++j) {
                            if (!alive(*j) && gone == s.instances.end()) gone = j;
                            if (j->heard_ms < oldest->heard_ms) oldest = j;
                        }
                        s.instances.erase(gone != s.instances.end() ? gone : oldest);
                    }
                    it = s.instances.insert(*msg.id, {});
                }
                *it = {from, now, msg.type == MessageType::close};
            }
            if (kept != k) decoded[kept] = std::move(msg);
            ++kept;
        }
        decoded.resize(kept);
        if (decoded.empty()) return;
        s.last_seen = wall_clock_now();
        s.last_addr = UdpEndpoint{decoded.back().from_address, decoded.back().from_port};
    }
    for (WsjtxMessage& msg : decoded) {
        if (msg.type == MessageType::heartbeat && s.reply_heartbeat && !logged_only) {
            try {
                s.sock.send_to(build_heartbeat(s.client_id, msg.schema, SCHEMA, s.version),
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
