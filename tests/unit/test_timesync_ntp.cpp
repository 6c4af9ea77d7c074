// The SNTP offset query against a local responder on loopback.

#include "core/timesync/internal.h"
#include "support/sntp_responder.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <chrono>
#include <cmath>
#include <thread>

namespace vantrel {
namespace {

using test::NtpTimestamp;
using test::SntpResponder;

const QString LOOPBACK = QStringLiteral("127.0.0.1");

double now_unix() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// Doubles near 1.7e9 s carry about 0.24 us; this covers that rounding.
constexpr double EPS = 1e-5;

// A query bracketed by two clock readings: t0 and t3 lie between them.
struct Bracketed {
    double before = 0, result = 0, after = 0;
};

Bracketed bracketed_query(quint16 port) {
    Bracketed b;
    b.before = now_unix();
    b.result = query_ntp_offset(LOOPBACK, 2.0, port);
    b.after = now_unix();
    return b;
}

QString error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const TimeSyncError& e) {
        return e.message();
    }
    return QStringLiteral("<no TimeSyncError>");
}

TEST(NtpTimestamps, ConvertToUnixSeconds) {
    struct Case {
        quint32 seconds, fraction;
        double expected;
    } cases[] = {
        {2208988800u, 0, 0.0},
        {2208988800u + 100, 0x80000000u, 100.5},  // 2^31 is exactly half a second
        {2208988800u + 1, 0x40000000u, 1.25},
        {0, 0, -2208988800.0},                    // no era handling: used as it is
        {0xFFFFFFFFu, 0xFFFFFFFFu, 4294967295.0 - 2208988800.0 + 4294967295.0 / 4294967296.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(_ntp_to_unix(c.seconds, c.fraction), c.expected) << c.seconds << " " << c.fraction;
}

TEST(NtpTimestamps, OffsetIsLocalMinusTrue) {
    struct Case {
        double t0, t1, t2, t3, expected;
    } cases[] = {
        {100.0, 100.25, 100.25, 100.5, 0.0},
        {100.0, 101.0, 101.0, 100.0, -1.0},   // local clock one second behind
        {100.0, 99.75, 99.75, 100.0, 0.25},   // local clock a quarter second ahead
        {100.0, 100.1, 100.3, 100.4, 0.0},    // server took 0.2 s; symmetric path
    };
    for (const Case& c : cases)
        EXPECT_NEAR(_offset_from_times(c.t0, c.t1, c.t2, c.t3), c.expected, 1e-12);
}

class NtpQueryOffset : public ::testing::TestWithParam<double> {};

// The responder's clock runs `offset` behind ours; the query must measure
// exactly that, give or take half the round trip it took.
TEST_P(NtpQueryOffset, MeasuresTheServersOffset) {
    const double offset = GetParam();
    SntpResponder server(offset);
    const Bracketed b = bracketed_query(server.port());
    EXPECT_NEAR(b.result, offset, (b.after - b.before) / 2 + EPS);
    EXPECT_EQ(server.requests(), 1);
}

INSTANTIATE_TEST_SUITE_P(Offsets, NtpQueryOffset, ::testing::Values(0.0, 1.0, -0.25, 0.5, -3600.125));

// A client request whose transmit timestamp is the send time: the reply
// must echo it as its originate timestamp.
TEST(NtpQuery, SendsOneClientRequestOf48Bytes) {
    SntpResponder server;
    const double before = now_unix();
    query_ntp_offset(LOOPBACK, 2.0, server.port());
    const double after = now_unix();
    const std::vector<unsigned char> req = server.last_request();
    ASSERT_EQ(req.size(), 48u);
    EXPECT_EQ(req[0], 0x1B);
    for (std::size_t i = 1; i < 40; ++i) EXPECT_EQ(req[i], 0) << "byte " << i;
    const quint32 seconds = (quint32(req[40]) << 24) | (quint32(req[41]) << 16) | (quint32(req[42]) << 8) | req[43];
    EXPECT_GE(double(seconds), std::floor(before) + NTP_UNIX_EPOCH_DELTA);
    EXPECT_LE(double(seconds), std::floor(after) + NTP_UNIX_EPOCH_DELTA);
}

// A reply is believed only when it is a synchronised server's answer to
// this very request; a Kiss-o'-Death names its code.
TEST(NtpQuery, RepliesAreCheckedBeforeTheirOffsetIsBelieved) {
    using Fault = SntpResponder::Fault;
    struct Case {
        const char* name;
        Fault fault;
        const char* kiss_code;
        QString expected;  // "" for a measurement
    } cases[] = {
        {"good", Fault::none, "", ""},
        {"kiss_rate", Fault::kiss_of_death, "RATE", "NTP server refused the request (RATE)"},
        {"kiss_deny", Fault::kiss_of_death, "DENY", "NTP server refused the request (DENY)"},
        {"kiss_unprintable", Fault::kiss_of_death, "X\x01\x7f", "NTP server refused the request (X\?\?)"},
        {"leap_indicator_3", Fault::unsynchronised, "", "Malformed NTP response"},
        {"stratum_16", Fault::stratum_16, "", "Malformed NTP response"},
        {"client_mode", Fault::wrong_mode, "", "Malformed NTP response"},
        {"wrong_originate", Fault::wrong_originate, "", "Malformed NTP response"},
        {"zero_originate", Fault::zero_originate, "", "Malformed NTP response"},
        {"zero_transmit", Fault::zero_transmit, "", "Malformed NTP response"},
        {"zero_receive", Fault::zero_receive, "", "Malformed NTP response: no receive timestamp"},
        {"version_0", Fault::version_0, "", "Malformed NTP response: version 0"},
        {"version_7", Fault::version_7, "", "Malformed NTP response: version 7"},
        {"root_dispersion_all_ones", Fault::huge_dispersion, "",
         "Malformed NTP response: root dispersion 65536 s (more than 16 s)"},
        {"root_dispersion_17s", Fault::dispersion_17s, "",
         "Malformed NTP response: root dispersion 17 s (more than 16 s)"},
        {"root_dispersion_15s", Fault::dispersion_15s, "", ""},
        {"receive_an_hour_after_transmit", Fault::receive_an_hour_after_transmit, "",
         "Malformed NTP response: receive time 3600.000 s after transmit time"},
        {"receive_within_rounding_of_transmit", Fault::receive_after_transmit_rounding, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SntpResponder server(2.5);
        server.set_fault(c.fault, c.kiss_code);
        double result = 0;
        const QString msg = error_of([&] { result = query_ntp_offset(LOOPBACK, 2.0, server.port()); });
        if (c.expected.isEmpty()) {
            EXPECT_EQ(msg, "<no TimeSyncError>");
            EXPECT_NEAR(result, 2.5, 0.5);
        } else {
            EXPECT_EQ(msg, c.expected);
        }
        EXPECT_EQ(server.requests(), 1);
    }
}

// Fixed reply timestamps whose fraction is 2^31: the result must place the
// server's time at exactly .5 s, between the two readings around the call.
TEST(NtpQuery, HalfSecondFraction) {
    const quint32 secs = static_cast<quint32>(std::floor(now_unix())) + NTP_UNIX_EPOCH_DELTA;
    const NtpTimestamp ts{secs, 0x80000000u};
    const double server_time = double(secs) - double(NTP_UNIX_EPOCH_DELTA) + 0.5;
    SntpResponder server;
    server.set_fixed_timestamps(ts, ts);
    const Bracketed b = bracketed_query(server.port());
    EXPECT_GE(b.result, b.before - server_time - EPS);
    EXPECT_LE(b.result, b.after - server_time + EPS);
}

// Receive and transmit timestamps are both used: a server that held the
// request for a second (t2 = t1 + 1) does not shift the offset.
TEST(NtpQuery, UsesReceiveAndTransmitTimestamps) {
    const double t = std::floor(now_unix());
    SntpResponder server;
    server.set_fixed_timestamps(test::ntp_timestamp(t - 0.5), test::ntp_timestamp(t + 0.5));
    const Bracketed b = bracketed_query(server.port());
    EXPECT_GE(b.result, b.before - t - EPS);
    EXPECT_LE(b.result, b.after - t + EPS);
}

TEST(NtpQuery, ShortReplyIsMalformed) {
    for (const int size : {47, 0}) {
        SntpResponder server;
        server.set_reply_size(size);
        EXPECT_EQ(error_of([&] { query_ntp_offset(LOOPBACK, 2.0, server.port()); }),
                  QStringLiteral("Malformed NTP response"))
            << size << " bytes";
    }
}

// A datagram from another port of the same host is not the reply; without
// the server's own answer the query fails when the time-out ends.
TEST(NtpQuery, ReplyFromAnotherPortIsIgnored) {
    struct Case {
        SntpResponder::Mode mode;
        const char* what;
    } cases[] = {
        {SntpResponder::Mode::reply_other_port, "reply from another port"},
        {SntpResponder::Mode::silent, "no reply"},
    };
    for (const Case& c : cases) {
        SntpResponder server;
        server.set_mode(c.mode);
        EXPECT_EQ(error_of([&] { query_ntp_offset(LOOPBACK, 0.4, server.port()); }),
                  QStringLiteral("Could not reach 127.0.0.1: timed out"))
            << c.what;
        EXPECT_EQ(server.requests(), 1) << c.what;
    }
}

TEST(NtpQuery, UnresolvableNameCannotBeReached) {
    const QString name = QStringLiteral("no-such-host.invalid");
    const QString msg = error_of([&] { query_ntp_offset(name, 1.0, 123); });
    EXPECT_TRUE(msg.startsWith(QStringLiteral("Could not reach no-such-host.invalid: "))) << msg.toStdString();
    EXPECT_GT(msg.size(), QStringLiteral("Could not reach no-such-host.invalid: ").size());
}

TEST(NtpQuery, HostNameIsResolved) {
    SntpResponder server(-0.25);
    const double before = now_unix();
    const double result = query_ntp_offset(QStringLiteral("localhost"), 2.0, server.port());
    const double after = now_unix();
    // The lookup happens before t0, so the bracket still bounds the error.
    EXPECT_NEAR(result, -0.25, (after - before) / 2 + EPS);
}

QStringList qt_warnings;
void record_qt_warning(QtMsgType type, const QMessageLogContext&, const QString& msg) {
    if (type != QtDebugMsg && type != QtInfoMsg) qt_warnings << msg;
}

// The control calls the query from a plain worker thread without a Qt event
// loop: the socket must work there without Qt complaining.
TEST(NtpQuery, WorksOnAWorkerThread) {
    SntpResponder server(1.0);
    double result = 0;
    QString error;
    qt_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(record_qt_warning);
    const double before = now_unix();
    std::thread worker([&] {
        try {
            result = query_ntp_offset(LOOPBACK, 2.0, server.port());
        } catch (const TimeSyncError& e) {
            error = e.message();
        }
    });
    worker.join();
    const double after = now_unix();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_NEAR(result, 1.0, (after - before) / 2 + EPS);
    EXPECT_EQ(qt_warnings, QStringList());
}

}  // namespace
}  // namespace vantrel
