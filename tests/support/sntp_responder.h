#pragma once
// A local SNTP server for tests: binds 127.0.0.1 on a free port and answers
// each request on a thread of its own, with timestamps chosen by the test,
// and on request with faulty replies (Kiss-o'-Death, unsynchronised, ...).

#include <QtGlobal>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vantrel::test {

struct NtpTimestamp {
    quint32 seconds = 0;   // since 1900-01-01
    quint32 fraction = 0;  // units of 2^-32 s
};

// The NTP timestamp of `unix_seconds` (seconds since 1970).
NtpTimestamp ntp_timestamp(double unix_seconds);

class SntpResponder {
public:
    enum class Mode {
        reply,             // answer from the port the request went to
        reply_other_port,  // answer from a second socket on another port
        silent,            // never answer
    };

    // `clock_offset`: the offset the client should measure, in seconds,
    // local clock minus true time (the server's clock runs that much behind).
    explicit SntpResponder(double clock_offset = 0.0);
    ~SntpResponder();
    SntpResponder(const SntpResponder&) = delete;
    SntpResponder& operator=(const SntpResponder&) = delete;

    quint16 port() const { return _port; }
    quint16 other_port() const { return _other_port; }

    void set_clock_offset(double clock_offset);
    // Answer these receive and transmit timestamps instead of the clock.
    void set_fixed_timestamps(NtpTimestamp receive, NtpTimestamp transmit);
    void set_mode(Mode mode);
    // Length of the reply datagram (48 normally; less for a short reply).
    void set_reply_size(int bytes);

    // What is wrong with the replies (after the timestamps are filled in).
    enum class Fault {
        none,
        kiss_of_death,    // stratum 0, the kiss code in the reference id
        unsynchronised,   // leap indicator 3
        stratum_16,       // stratum above 15
        wrong_mode,       // mode 3 (a client's packet) instead of 4
        wrong_originate,  // originate timestamp not the request's transmit time
        zero_originate,   // originate timestamp zero
        zero_transmit,    // transmit timestamp zero
        zero_receive,     // receive timestamp zero
        version_0,        // version 0 in the first byte
        version_7,        // version 7 in the first byte
        huge_dispersion,  // root dispersion 0xFFFFFFFF (65536 s)
        dispersion_17s,   // root dispersion 17 s
        dispersion_15s,   // root dispersion 15 s (within NTP's limit: a good reply)
        receive_an_hour_after_transmit,  // receive timestamp one hour after the transmit timestamp
        receive_after_transmit_rounding,  // receive timestamp 0.5 ms after the transmit one (a good reply)
    };
    // `kiss_code`: the four ASCII bytes of a Kiss-o'-Death ("RATE", "DENY").
    void set_fault(Fault fault, const char* kiss_code = "RATE");

    int requests() const { return _requests.load(); }
    std::vector<unsigned char> last_request() const;

private:
    void _serve();

    int _fd = -1;
    int _other_fd = -1;
    quint16 _port = 0;
    quint16 _other_port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<int> _requests{0};
    mutable std::mutex _mutex;
    double _clock_offset = 0.0;
    std::optional<std::pair<NtpTimestamp, NtpTimestamp>> _fixed;
    Mode _mode = Mode::reply;
    int _reply_size = 48;
    Fault _fault = Fault::none;
    unsigned char _kiss_code[4] = {'R', 'A', 'T', 'E'};
    std::vector<unsigned char> _last_request;
    std::thread _thread;
};

}  // namespace vantrel::test
