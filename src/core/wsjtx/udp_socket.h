#pragma once
// A small IPv4 UDP socket over the operating system's sockets API.
//
// The WSJT-X receiver needs a blocking receive with a time-out on its own
// thread while the GUI thread sends Halt Tx datagrams on the very same
// socket. Plain sockets allow exactly that (sending while another thread
// receives is fine for UDP). A QUdpSocket belongs to the thread that created
// it and may not be used from another one, and its waitForReadyRead loop
// would add nothing we need, so the receiver uses this wrapper instead.
//
// Errors are raised as SocketError carrying the operating system's message.

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vantrel {

// A system error of a socket operation; what() is the system's own message
// (for example "Address already in use").
class SocketError : public std::runtime_error {
public:
    SocketError(int code, const std::string& message) : std::runtime_error(message), _code(code) {}
    int code() const { return _code; }

private:
    int _code;
};

// What a bind to a port that another program holds fails with: the port,
// and what to do about it.
QString address_in_use_text(quint16 port);

// An IPv4 address (host byte order) and a port.
struct UdpEndpoint {
    quint32 address = 0;
    quint16 port = 0;

    QString host() const;       // dotted quad, "127.0.0.1"
    QString to_string() const;  // "127.0.0.1:2237"
    bool operator==(const UdpEndpoint&) const = default;
};

// One datagram of a batch: its length (at most the slot's capacity) and its
// sender.
struct ReceivedDatagram {
    qsizetype size = 0;
    UdpEndpoint from;
};

// Resolves a host name or dotted quad to one IPv4 address; an empty host is
// the wildcard address. Throws SocketError (also for a port outside 0-65535).
UdpEndpoint resolve_ipv4(const QString& host, int port);

// 224.0.0.0 to 239.255.255.255.
bool is_multicast_ipv4(quint32 address);

// IPv4 addresses of the interfaces that are up, multicast-capable and not
// loopback.
std::vector<quint32> multicast_interface_addresses();

class UdpSocket {
public:
    UdpSocket() = default;
    ~UdpSocket();
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // A new unbound IPv4 UDP socket. Throws SocketError.
    static UdpSocket open();

    bool is_open() const;
    void close();

    // SO_REUSEADDR, and SO_REUSEPORT too where it exists when also_port is
    // set (several programs sharing one multicast group and port).
    void set_reuse_address(bool also_port = false);
    // No address sharing: on Windows SO_EXCLUSIVEADDRUSE, so that no other
    // program can bind the port over ours; elsewhere plain sockets are
    // exclusive already and this does nothing.
    void set_exclusive_address();
    // SO_RCVBUF; the system may grant less (Linux caps it at
    // net.core.rmem_max unless the process may exceed it). Never fails.
    void set_receive_buffer(int bytes);
    // The receive buffer the system granted, as it reports it (Linux reports
    // twice the bytes it was asked for, its bookkeeping included); 0 when it
    // cannot be read.
    int receive_buffer() const;
    void bind(const UdpEndpoint& local);
    void set_receive_timeout(int milliseconds);
    void join_multicast_group(quint32 group, quint32 interface_address);
    void set_multicast_interface(quint32 interface_address);
    void set_multicast_loop(bool on);
    UdpEndpoint local_endpoint() const;

    // One datagram into buf (excess bytes of a longer datagram are lost).
    // Returns its length, or std::nullopt when the receive time-out expired.
    // Throws SocketError on any other failure.
    std::optional<qsizetype> receive_from(char* buf, qsizetype capacity, UdpEndpoint& from);
    // Up to `count` datagrams into `count` slots of `capacity` bytes each
    // (slot i at buf + i * capacity), their lengths and senders into out[i].
    // With `wait`, waits for the first one at most the receive time-out; the
    // rest, and every one without `wait`, only as the socket holds them
    // already. Returns how many were received (0: time-out or nothing
    // there). Linux reads the whole batch in one system call (recvmmsg);
    // elsewhere one receive per datagram. Throws SocketError on any other
    // failure.
    int receive_batch(char* buf, qsizetype capacity, ReceivedDatagram* out, int count, bool wait);
    // Wakes a receive blocked in another thread (it then returns at once);
    // no further datagrams are received. Never fails.
    void shutdown_receive();
    // Sends one datagram. Throws SocketError.
    void send_to(QByteArrayView data, const UdpEndpoint& to);

private:
    // Whether a datagram waits to be read now (no waiting).
    bool _readable_now() const;
#ifdef _WIN32
    using Handle = quintptr;  // SOCKET
#else
    using Handle = int;
#endif
    static constexpr Handle INVALID = static_cast<Handle>(-1);
    explicit UdpSocket(Handle h) : _handle(h) {}
    Handle _handle = INVALID;
};

}  // namespace vantrel
