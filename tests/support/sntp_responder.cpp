/*
 * Answers SNTP requests on loopback from a background thread, so that a client can be tested
 * against known clock offsets and broken replies. The constructor binds two sockets and starts the
 * thread; the destructor stops it. For each request the thread builds a 48-byte reply from the
 * clock or from fixed timestamps, lets the chosen fault overwrite some of its bytes, and sends it
 * from one of the sockets. The setters and the thread share the settings under one mutex, so a
 * change applies from the next request that the thread processes.
 */
#include "support/sntp_responder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vantrel::test {

namespace {

// Seconds from 1900-01-01 to 1970-01-01: 70 years with 17 leap days are 25567 days, times 86400.
constexpr double NTP_UNIX_DELTA = 2208988800.0;

double now_unix() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Port 0 lets the system pick a free port, and getsockname() then tells which one it was. The
// caller owns the returned descriptor; on failure nothing stays open.
int bind_loopback(quint16* port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) throw std::runtime_error("SntpResponder: socket() failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof(a);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        ::close(fd);
        throw std::runtime_error("SntpResponder: bind() failed");
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// Writes the most significant byte first, as NTP requires, whatever the byte order of the host: 17
// << 16 becomes 00 11 00 00.
void put_u32(unsigned char* p, quint32 v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

void put_ts(unsigned char* p, NtpTimestamp t) {
    put_u32(p, t.seconds);
    put_u32(p + 4, t.fraction);
}

}  // namespace

// Splits the time into whole seconds and a fraction in units of 2^-32 s. For 0.5 the result is
// seconds 2208988800 and fraction 2147483648.
NtpTimestamp ntp_timestamp(double unix_seconds) {
    const double ntp = unix_seconds + NTP_UNIX_DELTA;
    const double whole = std::floor(ntp);
    double frac = std::round((ntp - whole) * 4294967296.0);
    quint64 secs = static_cast<quint64>(whole);
    // A fraction that rounds up to 2^32 does not fit into 32 bits, so it is carried into the
    // seconds.
    if (frac >= 4294967296.0) {
        frac = 0.0;
        ++secs;
    }
    // Going through quint64 makes the seconds wrap modulo 2^32, as NTP time does in 2036.
    return {static_cast<quint32>(secs), static_cast<quint32>(frac)};
}

SntpResponder::SntpResponder(double clock_offset) : _clock_offset(clock_offset) {
    _fd = bind_loopback(&_port);
    try {
        _other_fd = bind_loopback(&_other_port);
    } catch (...) {
        ::close(_fd);
        // The destructor does not run for an object whose constructor throws, so the first socket
        // is closed here.
        throw;
    }
    // Started last because _serve() uses the sockets straight away.
    _thread = std::thread([this] { _serve(); });
}

SntpResponder::~SntpResponder() {
    // The thread sees the flag after at most one 50 ms poll. The sockets are closed after the
    // join, since the thread may still be using them until then.
    _stop = true;
    _thread.join();
    ::close(_fd);
    ::close(_other_fd);
}

void SntpResponder::set_clock_offset(double clock_offset) {
    std::lock_guard lock(_mutex);
    _clock_offset = clock_offset;
    // Goes back to the running clock; otherwise fixed timestamps set earlier would hide the new
    // offset.
    _fixed.reset();
}

void SntpResponder::set_fixed_timestamps(NtpTimestamp receive, NtpTimestamp transmit) {
    std::lock_guard lock(_mutex);
    _fixed = std::make_pair(receive, transmit);
}

void SntpResponder::set_mode(Mode mode) {
    std::lock_guard lock(_mutex);
    _mode = mode;
}

void SntpResponder::set_reply_size(int bytes) {
    std::lock_guard lock(_mutex);
    _reply_size = bytes;
}

void SntpResponder::set_fault(Fault fault, const char* kiss_code) {
    std::lock_guard lock(_mutex);
    _fault = fault;
    std::memset(_kiss_code, 0, sizeof _kiss_code);
    // Copies at most four bytes without a terminator; a shorter code is padded with the zeros set
    // above.
    std::memcpy(_kiss_code, kiss_code, std::min(std::strlen(kiss_code), sizeof _kiss_code));
}

std::vector<unsigned char> SntpResponder::last_request() const {
    std::lock_guard lock(_mutex);
    return _last_request;
}

void SntpResponder::_serve() {
    while (!_stop) {
        pollfd p{_fd, POLLIN, 0};
        // A timeout and an error both lead back to the check of _stop.
        if (::poll(&p, 1, 50) <= 0) continue;
        unsigned char in[512];
        sockaddr_in from{};
        socklen_t from_len = sizeof(from);
        const ssize_t n =
            ::recvfrom(_fd, in, sizeof(in), 0, reinterpret_cast<sockaddr*>(&from), &from_len);
        if (n < 0) continue;
        // Taken before the lock, so that waiting for a setter does not delay the receive
        // timestamp.
        const double received = now_unix();

        // Held until the reply is sent, so one reply never mixes old and new settings. A test that
        // sees the raised count and then calls last_request() waits here for the stored bytes.
        std::lock_guard lock(_mutex);
        ++_requests;
        _last_request.assign(in, in + n);
        // Silent mode still counts and stores the request, so a test can check that it arrived.
        if (_mode == Mode::silent) continue;

        unsigned char out[48] = {};
        out[0] = 0x1C;  // leap 0, version 3, mode 4 (server)
        out[1] = 2;     // stratum
        // A request shorter than 48 bytes has no complete transmit time, so the originate field
        // stays zero.
        if (n >= 48) std::memcpy(out + 24, in + 40, 8);  // originate = the client's transmit time
        if (_fixed) {
            put_ts(out + 32, _fixed->first);
            put_ts(out + 40, _fixed->second);
        } else {
            // With an offset of 2.5 a real time of 1000.0 is sent as 997.5, and the client finds
            // its own clock 2.5 s ahead.
            put_ts(out + 32, ntp_timestamp(received - _clock_offset));
            put_ts(out + 40, ntp_timestamp(now_unix() - _clock_offset));
        }
        switch (_fault) {
        case Fault::none:
            break;
        case Fault::kiss_of_death:
            out[0] = 0xDC;  // leap 3, version 3, mode 4
            out[1] = 0;
            std::memcpy(out + 12, _kiss_code, 4);
            break;
        case Fault::unsynchronised:
            out[0] = 0xDC;
            break;
        case Fault::stratum_16:
            out[1] = 16;
            break;
        case Fault::wrong_mode:
            out[0] = 0x1B;  // leap 0, version 3, mode 3
            break;
        case Fault::wrong_originate:
            // Flips the lowest bit, so the timestamp is wrong by a single unit of 2^-32 s.
            out[31] ^= 0x01;
            break;
        case Fault::zero_originate:
            std::memset(out + 24, 0, 8);
            break;
        case Fault::zero_transmit:
            std::memset(out + 40, 0, 8);
            break;
        case Fault::zero_receive:
            std::memset(out + 32, 0, 8);
            break;
        case Fault::version_0:
            out[0] = 0x04;  // leap 0, version 0, mode 4
            break;
        case Fault::version_7:
            out[0] = 0x3C;  // leap 0, version 7, mode 4
            break;
        case Fault::huge_dispersion:
            put_u32(out + 8, 0xFFFFFFFFu);
            break;
        case Fault::dispersion_17s:
            // Root dispersion is 16.16 fixed point, so the whole seconds go into the upper half.
            put_u32(out + 8, 17u << 16);
            break;
        case Fault::dispersion_15s:
            put_u32(out + 8, 15u << 16);
            break;
        case Fault::receive_an_hour_after_transmit: {
            // One clock reading serves both timestamps, which keeps their distance as intended; it
            // also replaces fixed timestamps.
            const double transmit = now_unix() - _clock_offset;
            put_ts(out + 32, ntp_timestamp(transmit + 3600.0));
            put_ts(out + 40, ntp_timestamp(transmit));
            break;
        }
        case Fault::receive_after_transmit_rounding: {
            const double transmit = now_unix() - _clock_offset;
            put_ts(out + 32, ntp_timestamp(transmit + 0.0005));
            put_ts(out + 40, ntp_timestamp(transmit));
            break;
        }
        }
        // Keeps the length inside the buffer: 60 sends 48 bytes and -1 sends an empty datagram.
        const int size = std::max(0, std::min(_reply_size, 48));
        const int send_fd = _mode == Mode::reply_other_port ? _other_fd : _fd;
        ::sendto(send_fd, out, static_cast<size_t>(size), 0, reinterpret_cast<sockaddr*>(&from),
                 from_len);
    }
}

}  // namespace vantrel::test
