/*
 * Wraps IPv4 UDP sockets of Winsock and the POSIX systems behind one move-only class, with helpers
 * that resolve hosts and list interfaces. Addresses and ports stay in host byte order and are
 * swapped only where they enter or leave a system call. Failures are mostly thrown as SocketError
 * with the system's code, while a receive time-out is an ordinary result. A socket is opened
 * first, then given its address sharing options, then bound; receiving, singly or in batches,
 * follows.
 */
#include "core/wsjtx/udp_socket.h"

#include <cstring>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#endif

#ifdef _WIN32
namespace {
// The Winsock control code that stops an ICMP "port unreachable" from failing
// the next receive on a UDP socket (IOC_IN | IOC_VENDOR | 12, as mswsock.h
// defines SIO_UDP_CONNRESET).
constexpr DWORD UDP_CONNRESET_CONTROL = 0x9800000C;
}  // namespace
#endif

namespace vantrel {

namespace {

#ifdef _WIN32
int last_error() { return WSAGetLastError(); }
bool is_timeout(int e) { return e == WSAETIMEDOUT || e == WSAEWOULDBLOCK; }
bool is_interrupt(int e) { return e == WSAEINTR; }
using SockLen = int;
// Winsock refuses other calls until WSAStartup has run. Both resolve_ipv4() and open() come
// through here because either may be the first; call_once makes repeated and concurrent calls
// harmless.
void ensure_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    });
}
#else
int last_error() { return errno; }
// A blocking receive whose SO_RCVTIMEO runs out reports the same codes as a non-blocking one that
// finds nothing, so both count as a time-out.
bool is_timeout(int e) { return e == EAGAIN || e == EWOULDBLOCK; }
bool is_interrupt(int e) { return e == EINTR; }
using SockLen = socklen_t;
void ensure_winsock() {}
#endif

// The system's own text of a socket error. MinGW's std::system_category()
// knows no Winsock code ("Unknown error code"): Windows is asked itself, in
// the language of its messages; the text is in the local 8-bit encoding, as
// the C runtime's texts are on both systems.
std::string error_text(int code) {
#ifdef _WIN32
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function stores the address of its own buffer through the pointer,
    // hence the cast of &buffer and the LocalFree below. IGNORE_INSERTS leaves placeholders in the
    // text alone, as no arguments are passed for them.
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    QString text;
    if (n > 0 && buffer) text = QString::fromWCharArray(buffer, static_cast<qsizetype>(n));
    if (buffer) ::LocalFree(buffer);
    // "Only one usage of each socket address ... is normally permitted.\r\n"
    text = text.trimmed();
    while (text.endsWith(u'.')) text.chop(1);
    if (text.isEmpty()) text = QStringLiteral("Windows socket error %1").arg(code);
    return text.toLocal8Bit().toStdString();
#else
    return std::system_category().message(code);
#endif
}

bool is_address_in_use(int code) {
#ifdef _WIN32
    return code == WSAEADDRINUSE;
#else
    return code == EADDRINUSE;
#endif
}

// Takes the code as an argument so that callers read it right after the failed call, before
// building the text can overwrite the thread's last error.
[[noreturn]] void raise(int code) { throw SocketError(code, error_text(code)); }

sockaddr_in to_sockaddr(const UdpEndpoint& ep) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(ep.address);
    sa.sin_port = htons(ep.port);
    return sa;
}

}  // namespace

// Takes the address from its highest byte down: 0x7F000001 gives 127, 0, 0 and 1.
QString UdpEndpoint::host() const {
    return QStringLiteral("%1.%2.%3.%4")
        .arg((address >> 24) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg(address & 0xFF);
}

QString UdpEndpoint::to_string() const { return host() + QLatin1Char(':') + QString::number(port); }

// Accepts a name or a dotted address and returns the first IPv4 result; a name lookup can block.
// Errors found here rather than by the system carry code 0.
UdpEndpoint resolve_ipv4(const QString& host, int port) {
    ensure_winsock();
    // Checked while still an int: narrowed to 16 bits first, 65536 would pass as port 0.
    if (port < 0 || port > 65535) throw SocketError(0, "Port must be 0-65535");
    UdpEndpoint ep;
    ep.port = static_cast<quint16>(port);
    if (host.isEmpty()) return ep;  // wildcard
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // Without a socket type, getaddrinfo may list the same address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    const QByteArray name = host.toUtf8();
    const int rc = getaddrinfo(name.constData(), nullptr, &hints, &res);
    if (rc != 0) {
#ifdef _WIN32
        throw SocketError(rc, gai_strerrorA(rc));
#else
        // EAI_SYSTEM only says that the real reason is in errno, so that code is reported instead.
        if (rc == EAI_SYSTEM) raise(errno);
        throw SocketError(rc, gai_strerror(rc));
#endif
    }
    for (addrinfo* p = res; p; p = p->ai_next) {
        if (p->ai_family == AF_INET) {
            ep.address = ntohl(reinterpret_cast<sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
            freeaddrinfo(res);
            return ep;
        }
    }
    freeaddrinfo(res);
    throw SocketError(0, "No IPv4 address for host");
}

// IPv4 multicast addresses begin with the bits 1110, that is a first byte of 224 to 239:
// 0xE0000001 >> 28 is 0xE.
bool is_multicast_ipv4(quint32 address) { return (address >> 28) == 0xE; }

// Lists the addresses in the form join_multicast_group() takes for its interface. An interface
// with two IPv4 addresses appears twice, and a failed query gives an empty list, not an exception.
std::vector<quint32> multicast_interface_addresses() {
    std::vector<quint32> out;
#ifndef _WIN32
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* p = list; p; p = p->ifa_next) {
        // An interface without an address has a null ifa_addr, so the pointer is tested before the
        // family is read.
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        const unsigned flags = p->ifa_flags;
        if (!(flags & IFF_UP) || !(flags & IFF_MULTICAST) || (flags & IFF_LOOPBACK)) continue;
        out.push_back(ntohl(reinterpret_cast<sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr));
    }
    freeifaddrs(list);
#endif
    // Windows: only the loopback interface is joined (GetAdaptersAddresses
    // would list the others).
    return out;
}

UdpSocket::~UdpSocket() { close(); }

// The source gives up its handle; otherwise both destructors would close the same socket.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : _handle(other._handle) { other._handle = INVALID; }

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    // Without this test, assigning a socket to itself would close its own handle.
    if (this != &other) {
        close();
        _handle = other._handle;
        other._handle = INVALID;
    }
    return *this;
}

UdpSocket UdpSocket::open() {
    ensure_winsock();
#ifdef _WIN32
    SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) raise(last_error());
    return UdpSocket(static_cast<Handle>(s));
#else
    // SOCK_CLOEXEC keeps a program started by this process from inheriting the socket and holding
    // the port after it is closed here.
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (s < 0) raise(last_error());
    return UdpSocket(s);
#endif
}

bool UdpSocket::is_open() const { return _handle != INVALID; }

void UdpSocket::close() {
    if (_handle == INVALID) return;
#ifdef _WIN32
    ::closesocket(static_cast<SOCKET>(_handle));
#else
    ::close(_handle);
#endif
    // Makes a second close() do nothing. The system may reuse the number at once, so closing it
    // again could hit an unrelated file.
    _handle = INVALID;
}

namespace {
// The size passed to the system is that of T, so callers must hand over exactly the type the
// option expects on that platform.
template <typename H, typename T>
void set_option(H h, int level, int name, const T& value) {
#ifdef _WIN32
    if (::setsockopt(static_cast<SOCKET>(h), level, name, reinterpret_cast<const char*>(&value),
                     sizeof value) != 0)
        raise(last_error());
#else
    if (::setsockopt(static_cast<int>(h), level, name, &value, sizeof value) != 0) raise(last_error());
#endif
}
}  // namespace

// Has to run before bind() to affect it. Where SO_REUSEPORT exists, sockets sharing a port through
// it must each set it; where it does not, also_port has no effect.
void UdpSocket::set_reuse_address(bool also_port) {
    const int on = 1;
    set_option(_handle, SOL_SOCKET, SO_REUSEADDR, on);
#ifdef SO_REUSEPORT
    if (also_port) set_option(_handle, SOL_SOCKET, SO_REUSEPORT, on);
#else
    (void)also_port;
#endif
}

// Has to run before bind(). On Windows it keeps another program from binding the same port by
// means of SO_REUSEADDR; elsewhere it does nothing.
void UdpSocket::set_exclusive_address() {
#ifdef _WIN32
    const BOOL on = TRUE;
    set_option(_handle, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, on);
    // An ICMP "port unreachable" for an earlier send (a Halt Tx to a WSJT-X
    // that has closed) must not end the receiver: no WSAECONNRESET on
    // receives.
    DWORD off = 0, returned = 0;
    ::WSAIoctl(static_cast<SOCKET>(_handle), UDP_CONNRESET_CONTROL, &off, sizeof off, nullptr, 0, &returned, nullptr,
               nullptr);
#endif
}

// A request, not a guarantee: refusals are swallowed and the system may grant less, so
// receive_buffer() tells what was really set.
void UdpSocket::set_receive_buffer(int bytes) {
#ifdef SO_RCVBUFFORCE
    // Beyond net.core.rmem_max when the process may (CAP_NET_ADMIN).
    try {
        set_option(_handle, SOL_SOCKET, SO_RCVBUFFORCE, bytes);
        return;
    } catch (const SocketError&) {
        // Not allowed: ask within the system's limit.
    }
#endif
    try {
        set_option(_handle, SOL_SOCKET, SO_RCVBUF, bytes);
    } catch (const SocketError&) {
        // The default buffer will do.
    }
}

// Linux reports twice the size it was asked for, counting its own bookkeeping. 0 means that the
// size could not be read.
int UdpSocket::receive_buffer() const {
    int value = 0;
    SockLen len = sizeof value;
#ifdef _WIN32
    if (::getsockopt(static_cast<SOCKET>(_handle), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&value), &len) != 0)
        return 0;
#else
    if (::getsockopt(_handle, SOL_SOCKET, SO_RCVBUF, &value, &len) != 0) return 0;
#endif
    return value;
}

// Port 0 lets the system choose a free port, which local_endpoint() then reports. An address in
// use keeps its system code but gets its own text.
void UdpSocket::bind(const UdpEndpoint& local) {
    const sockaddr_in sa = to_sockaddr(local);
    if (::bind(_handle, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) return;
    const int code = last_error();
    if (!is_address_in_use(code)) raise(code);
    // The same words on every system, and what the operator can do.
    throw SocketError(code, address_in_use_text(local.port).toLocal8Bit().toStdString());
}

QString address_in_use_text(quint16 port) {
    return QStringLiteral(
               "Address already in use: another program holds UDP port %1 (perhaps another WSJT-X "
               "companion); close it or choose another port")
        .arg(port);
}

// Windows takes plain milliseconds, the others seconds and microseconds: 1500 becomes 1 s and
// 500000 us. A value of 0 switches the time-out off, so a receive may then wait for ever.
void UdpSocket::set_receive_timeout(int milliseconds) {
#ifdef _WIN32
    const DWORD tv = static_cast<DWORD>(milliseconds);
#else
    timeval tv{};
    tv.tv_sec = milliseconds / 1000;
    tv.tv_usec = (milliseconds % 1000) * 1000;
#endif
    set_option(_handle, SOL_SOCKET, SO_RCVTIMEO, tv);
}

// Joins on one interface only, so each further interface needs its own call; an interface_address
// of 0 leaves the choice to the system. Memberships end when the socket is closed.
void UdpSocket::join_multicast_group(quint32 group, quint32 interface_address) {
    ip_mreq mreq{};
    mreq.imr_multiaddr.s_addr = htonl(group);
    mreq.imr_interface.s_addr = htonl(interface_address);
    set_option(_handle, IPPROTO_IP, IP_ADD_MEMBERSHIP, mreq);
}

// Chooses the interface for outgoing multicast only; the groups joined for receiving are
// unaffected.
void UdpSocket::set_multicast_interface(quint32 interface_address) {
    in_addr a{};
    a.s_addr = htonl(interface_address);
    set_option(_handle, IPPROTO_IP, IP_MULTICAST_IF, a);
}

void UdpSocket::set_multicast_loop(bool on) {
#ifdef _WIN32
    const DWORD v = on ? 1 : 0;
#else
    const unsigned char v = on ? 1 : 0;
#endif
    set_option(_handle, IPPROTO_IP, IP_MULTICAST_LOOP, v);
}

UdpEndpoint UdpSocket::local_endpoint() const {
    sockaddr_in sa{};
    SockLen len = sizeof sa;
    if (::getsockname(_handle, reinterpret_cast<sockaddr*>(&sa), &len) != 0) raise(last_error());
    return UdpEndpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
}

// Returns std::nullopt on a time-out and 0 for an empty datagram, so the two must not be confused.
// An interrupted wait starts again with the full time-out.
std::optional<qsizetype> UdpSocket::receive_from(char* buf, qsizetype capacity, UdpEndpoint& from) {
    for (;;) {
        sockaddr_in sa{};
        // The call overwrites len with the length it used, so it is set afresh for each attempt.
        SockLen len = sizeof sa;
#ifdef _WIN32
        const int n = ::recvfrom(static_cast<SOCKET>(_handle), buf, static_cast<int>(capacity), 0,
                                 reinterpret_cast<sockaddr*>(&sa), &len);
        // A datagram longer than the buffer: the part that fits is kept.
        if (n < 0 && WSAGetLastError() == WSAEMSGSIZE) {
            // Other systems cut the datagram without an error, so on those too a result equal to
            // capacity may mean a shortened one.
            from = UdpEndpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
            return capacity;
        }
#else
        const ssize_t n = ::recvfrom(_handle, buf, static_cast<size_t>(capacity), 0,
                                     reinterpret_cast<sockaddr*>(&sa), &len);
#endif
        if (n >= 0) {
            from = UdpEndpoint{ntohl(sa.sin_addr.s_addr), ntohs(sa.sin_port)};
            return static_cast<qsizetype>(n);
        }
        const int e = last_error();
        if (is_timeout(e)) return std::nullopt;
        if (is_interrupt(e)) continue;
#ifdef _WIN32
        // An ICMP report about an earlier send, not a receive failure.
        if (e == WSAECONNRESET || e == WSAENETRESET) continue;
#endif
        raise(e);
    }
}

// Asks without waiting. A failed query counts as not readable, which ends a batch instead of
// throwing.
bool UdpSocket::_readable_now() const {
#ifdef _WIN32
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(static_cast<SOCKET>(_handle), &readable);
    timeval zero{};
    return ::select(0, &readable, nullptr, nullptr, &zero) > 0;
#else
    pollfd p{};
    p.fd = _handle;
    p.events = POLLIN;
    for (;;) {
        const int n = ::poll(&p, 1, 0);
        // poll() also returns a positive count for an error condition alone; only POLLIN means
        // that there is something to read.
        if (n >= 0) return n > 0 && (p.revents & POLLIN);
        if (!is_interrupt(last_error())) return false;
    }
#endif
}

// The caller provides count * capacity bytes in buf and count entries in out. Datagram i starts at
// buf + i * capacity, so with a capacity of 2048 number 3 lies at 6144. The result is the number
// of entries filled, 0 if nothing came in time; entries from there on hold nothing to use. Without
// wait it returns at once.
int UdpSocket::receive_batch(char* buf, qsizetype capacity, ReceivedDatagram* out, int count, bool wait) {
    if (count <= 0) return 0;
#if defined(__linux__)
    constexpr int MAX_BATCH = 256;
    // Bounds the arrays on the stack; a caller asking for 1000 gets at most 256 and has to call
    // again for the rest.
    if (count > MAX_BATCH) count = MAX_BATCH;
    mmsghdr msgs[MAX_BATCH];
    iovec iovs[MAX_BATCH];
    sockaddr_in addrs[MAX_BATCH];
    for (int i = 0; i < count; ++i) {
        iovs[i].iov_base = buf + i * capacity;
        iovs[i].iov_len = static_cast<size_t>(capacity);
        msgs[i] = mmsghdr{};
        msgs[i].msg_hdr.msg_name = &addrs[i];
        msgs[i].msg_hdr.msg_namelen = sizeof addrs[i];
        msgs[i].msg_hdr.msg_iov = &iovs[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
    }
    // MSG_WAITFORONE: wait (at most the time-out) for the first datagram
    // only, then take what is there.
    const int flags = wait ? MSG_WAITFORONE : MSG_DONTWAIT;
    for (;;) {
        const int n = ::recvmmsg(_handle, msgs, static_cast<unsigned>(count), flags, nullptr);
        if (n >= 0) {
            for (int i = 0; i < n; ++i) {
                out[i].size = static_cast<qsizetype>(msgs[i].msg_len);
                out[i].from = UdpEndpoint{ntohl(addrs[i].sin_addr.s_addr), ntohs(addrs[i].sin_port)};
            }
            return n;
        }
        const int e = last_error();
        if (is_timeout(e)) return 0;
        if (is_interrupt(e)) continue;
        raise(e);
    }
#else
    // One receive per datagram; after the first (or without waiting at all)
    // only while one is there already.
    int n = 0;
    while (n < count) {
        // For the first datagram of a waiting call the check is skipped, so receive_from() blocks
        // for up to the time-out. Later rounds check first, or a batch of one would wait again for
        // a second.
        if ((n > 0 || !wait) && !_readable_now()) break;
        const std::optional<qsizetype> got = receive_from(buf + n * capacity, capacity, out[n].from);
        if (!got) break;
        out[n].size = *got;
        ++n;
    }
    return n;
#endif
}

// Ends the receiving side but keeps the handle. Unlike after close(), the number cannot pass to
// another file while a thread is still inside a receive.
void UdpSocket::shutdown_receive() {
    if (_handle == INVALID) return;
#ifdef _WIN32
    ::shutdown(static_cast<SOCKET>(_handle), SD_RECEIVE);
#else
    // Linux wakes a blocked recvfrom() even on an unbound-peer UDP socket
    // (the call itself answers ENOTCONN, which is of no interest here).
    ::shutdown(_handle, SHUT_RD);
#endif
}

// A datagram goes out whole or not at all, so no remainder needs sending. Returning means that the
// system accepted it, not that it arrived.
void UdpSocket::send_to(QByteArrayView data, const UdpEndpoint& to) {
    const sockaddr_in sa = to_sockaddr(to);
    for (;;) {
#ifdef _WIN32
        const int n = ::sendto(static_cast<SOCKET>(_handle), data.data(), static_cast<int>(data.size()),
                               0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
#else
        const ssize_t n = ::sendto(_handle, data.data(), static_cast<size_t>(data.size()), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
#endif
        if (n >= 0) return;
        const int e = last_error();
        if (is_interrupt(e)) continue;
        raise(e);
    }
}

}  // namespace vantrel
