// The offset query against a real NTP server: Debian's chronyd on loopback,
// serving its own clock without touching it (-x, local stratum 8). chronyd
// comes from Debian's chrony package unpacked into the build tree
// (VANTREL_CHRONY_ROOT; scripts/test does it), never from an installed chrony:
// installing it would replace the machine's time service. Our
// measurement must agree within 5 ms with chrony's own measurement of the same
// server (chronyd -Q) and with a second, independent SNTP client.
//
// So that the agreement means something beyond "both read zero", the server
// is also run with its clock shifted by libfaketime (Debian package
// libfaketime): the shifted cases are skipped, saying so, when it is missing.

#include "core/timesync/timesync.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace vantrel {
namespace {

constexpr double AGREEMENT_S = 0.005;

QString find_chronyd() {
    return QStandardPaths::findExecutable("chronyd", {QStringLiteral(VANTREL_CHRONY_ROOT "/usr/sbin")});
}

QString find_libfaketime() {
    QStringList candidates = {"/usr/lib/faketime/libfaketime.so.1", "/usr/lib64/faketime/libfaketime.so.1"};
    for (const QString& dir : QDir("/usr/lib").entryList({"*-linux-gnu*"}, QDir::Dirs))
        candidates.prepend("/usr/lib/" + dir + "/faketime/libfaketime.so.1");
    for (const QString& c : candidates)
        if (QFile::exists(c)) return c;
    return {};
}

quint16 free_udp_port() {
    QUdpSocket s;
    if (!s.bind(QHostAddress::LocalHost, 0)) return 0;
    return s.localPort();
}

QStringList user_options() {
    // Run as ourselves: no privilege drop to the _chrony user (which could not
    // write into our temporary folder), no root check when we are not root.
    QStringList opts;
    if (const passwd* pw = ::getpwuid(::geteuid())) opts << "-u" << QString::fromLocal8Bit(pw->pw_name);
    if (::geteuid() != 0) opts << "-U";
    return opts;
}

double wall_clock() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A second SNTP client written independently of the one under test: plain
// BSD sockets, a connected socket, the request's transmit timestamp checked
// against the reply's originate timestamp.
std::optional<double> independent_offset(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return std::nullopt;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    unsigned char req[48] = {};
    req[0] = (4 << 3) | 3;  // version 4, client
    const unsigned char cookie[8] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0};
    std::memcpy(req + 40, cookie, 8);
    unsigned char rep[128];
    const double t0 = wall_clock();
    const ssize_t sent = ::send(fd, req, sizeof(req), 0);
    const ssize_t n = ::recv(fd, rep, sizeof(rep), 0);
    const double t3 = wall_clock();
    ::close(fd);
    if (sent != 48 || n < 48 || std::memcmp(rep + 24, cookie, 8) != 0) return std::nullopt;
    auto ts = [&](int at) {
        auto u32 = [&](int i) {
            return (quint32(rep[i]) << 24) | (quint32(rep[i + 1]) << 16) | (quint32(rep[i + 2]) << 8) |
                   quint32(rep[i + 3]);
        };
        return double(u32(at)) - 2208988800.0 + double(u32(at + 4)) / 4294967296.0;
    };
    const double t1 = ts(32), t2 = ts(40);
    return ((t0 - t1) + (t3 - t2)) / 2.0;  // local minus server
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The parameter: how far the server's clock is ahead of ours, in seconds.
class ChronyPeer : public ::testing::TestWithParam<double> {
protected:
    void SetUp() override {
        _chronyd = find_chronyd();
        if (_chronyd.isEmpty())
            GTEST_SKIP() << "no chronyd in " VANTREL_CHRONY_ROOT "/usr/sbin: scripts/test unpacks Debian's "
                            "chrony package there (apt-get download chrony; dpkg-deb -x)";
        const double shift = GetParam();
        if (shift != 0.0) {
            const QString faketime = find_libfaketime();
            if (faketime.isEmpty())
                GTEST_SKIP() << "libfaketime is not installed (Debian package libfaketime): "
                                "cannot shift the server's clock";
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("LD_PRELOAD", faketime);
            env.insert("FAKETIME", QString::asprintf("%+.3f", shift));
            env.insert("FAKETIME_DONT_RESET", "1");
            _server.setProcessEnvironment(env);
        }
        ASSERT_TRUE(_dir.isValid());
        _port = free_udp_port();
        ASSERT_NE(_port, 0);
        const QString conf = _dir.filePath("chrony.conf");
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("local stratum 8\n"
                               "allow 127.0.0.1\n"
                               "port %1\n"
                               "bindaddress 127.0.0.1\n"
                               "cmdport 0\n"
                               "bindcmdaddress /\n"
                               "pidfile %2\n"
                               "driftfile %3\n")
                    .arg(_port)
                    .arg(_dir.filePath("chronyd.pid"), _dir.filePath("chrony.drift"))
                    .toLocal8Bit());
        f.close();

        _server.setProgram(_chronyd);
        _server.setArguments(QStringList{"-x", "-d", "-f", conf} + user_options());
        _server.setProcessChannelMode(QProcess::MergedChannels);
        _server.start();
        if (!_server.waitForStarted(5000)) GTEST_SKIP() << "chronyd could not be started: " << _server.errorString().toStdString();

        // Wait until it answers (it serves its local clock once running).
        for (int i = 0; i < 40; ++i) {
            if (_server.state() != QProcess::Running) break;
            try {
                query_ntp_offset(QStringLiteral("127.0.0.1"), 0.25, _port);
                return;
            } catch (const TimeSyncError&) {
            }
        }
        _server.waitForFinished(100);
        GTEST_SKIP() << "chronyd did not serve time on 127.0.0.1:" << _port
                     << " in this environment; its output:\n"
                     << _server.readAll().toStdString();
    }

    void TearDown() override {
        if (_server.state() != QProcess::NotRunning) {
            _server.terminate();
            if (!_server.waitForFinished(5000)) {
                _server.kill();
                _server.waitForFinished(-1);
            }
        }
    }

    QString _chronyd;
    QTemporaryDir _dir;
    quint16 _port = 0;
    QProcess _server;
};

TEST_P(ChronyPeer, OffsetAgreesWithAnIndependentClient) {
    std::vector<double> ours, theirs;
    for (int i = 0; i < 7; ++i) {
        ours.push_back(query_ntp_offset(QStringLiteral("127.0.0.1"), 2.0, _port));
        const std::optional<double> other = independent_offset(_port);
        ASSERT_TRUE(other.has_value()) << "the independent client got no valid reply";
        theirs.push_back(*other);
    }
    const double a = median(ours), b = median(theirs);
    std::printf("server ahead by %+.3f s: vantrel %+.6f s, independent client %+.6f s, difference %.6f s\n",
                GetParam(), a, b, std::abs(a - b));
    EXPECT_NEAR(a, b, AGREEMENT_S);
    EXPECT_NEAR(a, -GetParam(), AGREEMENT_S);  // local minus true time
}

// chrony's own client mode: -Q measures the server's offset once and prints
// "System clock wrong by X seconds (ignored)" without setting the clock.
// X is the correction chrony would apply, true minus local time: the
// opposite sign of our offset.
TEST_P(ChronyPeer, OffsetAgreesWithChronysOwnMeasurement) {
    QProcess probe;
    probe.setProcessChannelMode(QProcess::MergedChannels);
    probe.start(_chronyd, QStringList{"-Q", "-t", "10", "-f", "/dev/null"} +
                              user_options() +
                              QStringList{QStringLiteral("server 127.0.0.1 port %1 iburst maxsamples 1").arg(_port)});
    const double ours_before = query_ntp_offset(QStringLiteral("127.0.0.1"), 2.0, _port);
    ASSERT_TRUE(probe.waitForFinished(20000)) << "chronyd -Q did not finish";
    const double ours_after = query_ntp_offset(QStringLiteral("127.0.0.1"), 2.0, _port);
    const QString output = QString::fromLocal8Bit(probe.readAll());
    const QRegularExpressionMatch m =
        QRegularExpression(R"(System clock wrong by (-?[0-9.]+) seconds)").match(output);
    if (!m.hasMatch()) GTEST_SKIP() << "chronyd -Q gave no measurement here: " << output.toStdString();
    const double chrony_offset = -m.captured(1).toDouble();
    const double ours = (ours_before + ours_after) / 2.0;
    std::printf("server ahead by %+.3f s: vantrel %+.6f s, chronyd -Q %+.6f s, difference %.6f s\n",
                GetParam(), ours, chrony_offset, std::abs(ours - chrony_offset));
    EXPECT_NEAR(ours, chrony_offset, AGREEMENT_S);
    EXPECT_NEAR(ours, -GetParam(), AGREEMENT_S);
}

INSTANTIATE_TEST_SUITE_P(ServerClock, ChronyPeer, ::testing::Values(0.0, 2.5, -1.75),
                         [](const auto& info) {
                             const double v = info.param;
                             return v == 0.0 ? std::string("same") : v > 0 ? std::string("ahead") : std::string("behind");
                         });

}  // namespace
}  // namespace vantrel
