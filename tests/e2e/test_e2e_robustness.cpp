// The real `vantrel` binary under conditions it must survive: a second start
// on the same data folder, a lock left by a killed copy, another program on
// the WSJT-X port, and a flood of decodes with logged QSOs among them.
// WSJT-X is played by real UDP sockets on loopback; HOME is a temporary
// folder of each test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <csignal>
#include <memory>
#include <sqlite3.h>
#include <thread>

#include "support/e2e_process.h"
#include "support/e2e_store.h"
#include "support/wsjtx_sender.h"

using namespace vantrel;
using vantrel::test::free_udp_port;
using vantrel::test::stored_calls;
using vantrel::test::wait_until;
using vantrel::testing::WsjtxSender;

namespace {


class E2eRobustness : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_home.isValid());
        ASSERT_TRUE(QFile::exists(binary())) << binary().toStdString();
        ASSERT_TRUE(QDir().mkpath(_home.filePath(".vantrel")));
        _wsjtx_port = free_udp_port();
        // No API key: nothing goes to QRZ; the QSOs are stored all the same.
        QFile cfg(_home.filePath(".vantrel/config.json"));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write(QStringLiteral("{\n  \"qrz_api_key\": \"\",\n  \"wsjtx_host\": \"127.0.0.1\",\n"
                                 "  \"wsjtx_port\": %1,\n  \"clock_autosync_enabled\": false,\n"
                                 "  \"qso_notifications_enabled\": false\n}")
                      .arg(_wsjtx_port)
                      .toUtf8());
    }

    void TearDown() override {
        for (auto& p : _procs) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
    }

    static QString binary() { return QString::fromStdString(test::vantrel_binary()); }
    QString db_path() const { return _home.filePath(".vantrel/qsos.db"); }

    // Starts a copy of the program on this test's HOME.
    QProcess& launch(QProcess::ProcessChannelMode channels = QProcess::SeparateChannels) {
        _procs.push_back(std::make_unique<QProcess>());
        QProcess& p = *_procs.back();
        p.setProcessChannelMode(channels);
        QProcessEnvironment env = test::offline_environment(_home.path());
        env.insert("VANTREL_TEST_WINDOW_MARKER", "1");
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(_home.path());
        p.start(binary(), {});
        EXPECT_TRUE(p.waitForStarted(10000));
        return p;
    }

    // True once the copy's receiver answers a heartbeat on the port.
    bool answers_heartbeat(QProcess& p, WsjtxSender& wsjtx) {
        for (int i = 0; i < 60 && p.state() == QProcess::Running; ++i) {
            wsjtx.send_heartbeat();
            if (wsjtx.receive(500).has_value()) return true;
        }
        return false;
    }

    static QsoLogged qso(const QString& call) {
        QsoLogged q = vantrel::testing::sample_qso_logged();
        q.dx_call = call;
        return q;
    }

    // SIGTERM; true when the copy ended with status 0.
    static bool terminate_cleanly(QProcess& p) {
        p.terminate();
        if (!p.waitForFinished(20000)) return false;
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    QTemporaryDir _home;
    quint16 _wsjtx_port = 0;
    std::vector<std::unique_ptr<QProcess>> _procs;
};

// A second start on the same data folder opens neither the store nor the
// port: it asks the first copy to raise its window and ends with status 0.
// The first copy goes on receiving and storing.
TEST_F(E2eRobustness, SecondStartRaisesTheFirstAndEndsWithStatusZero) {
    QProcess& first = launch();
    WsjtxSender wsjtx(_wsjtx_port);
    ASSERT_TRUE(answers_heartbeat(first, wsjtx));

    QProcess& second = launch();
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second copy did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains("Vantrel is already running."));
#ifdef VANTREL_TEST_HOOKS
    // The test build tells when a window was shown or raised.
    EXPECT_FALSE(second.readAllStandardOutput().contains("VANTREL_WINDOW_SHOWN")) << "it built a window";
    QByteArray first_out;
    ASSERT_TRUE(wait_until([&] {
        first.waitForReadyRead(100);
        first_out += first.readAllStandardOutput();
        return first_out.contains("VANTREL_WINDOW_RAISED");
    }, 10000)) << "the first copy was not asked to raise its window";
#endif

    // Every datagram still reaches the first copy.
    while (wsjtx.receive(200)) {
    }
    ASSERT_TRUE(answers_heartbeat(first, wsjtx));
    wsjtx.send_qso_logged(qso("K1ABC"));
    ASSERT_TRUE(wait_until([&] { return stored_calls(db_path()) == QStringList{"K1ABC"}; }, 30000))
        << stored_calls(db_path()).join(',').toStdString();
    EXPECT_TRUE(terminate_cleanly(first));
}

// A copy killed outright leaves its lock file behind; the next start takes
// the stale lock over and runs.
TEST_F(E2eRobustness, LockOfAKilledCopyDoesNotBlockTheNextStart) {
    QProcess& killed = launch();
    WsjtxSender wsjtx(_wsjtx_port);
    ASSERT_TRUE(answers_heartbeat(killed, wsjtx));
    killed.kill();
    ASSERT_TRUE(killed.waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(_home.filePath(".vantrel/vantrel.lock"))) << "no lock left to take over";

    QProcess& next = launch();
    while (wsjtx.receive(200)) {
    }
    ASSERT_TRUE(answers_heartbeat(next, wsjtx)) << "the next start did not run its receiver";
    EXPECT_EQ(next.state(), QProcess::Running);
    EXPECT_TRUE(terminate_cleanly(next));
}

// Another program holds the unicast port, with address sharing on as some
// programs set it: the start reports that the port cannot be opened, and
// the other program keeps getting every datagram.
TEST_F(E2eRobustness, PortHeldByAnotherProgramIsReportedNotShared) {
    UdpSocket other = UdpSocket::open();
    other.set_reuse_address(true);
    other.bind(UdpEndpoint{0x7F000001, _wsjtx_port});
    other.set_receive_timeout(500);

    QProcess& p = launch(QProcess::MergedChannels);
    const QByteArray expected = QStringLiteral("Could not open UDP port %1: Address already in use").arg(_wsjtx_port).toUtf8();
    QByteArray err;
    ASSERT_TRUE(wait_until([&] {
        p.waitForReadyRead(100);
        err += p.readAllStandardOutput();
        return err.contains(expected);
    }, 30000)) << err.toStdString();

    WsjtxSender wsjtx(_wsjtx_port);
    char buf[2048];
    for (int i = 0; i < 5; ++i) {
        wsjtx.send_heartbeat();
        UdpEndpoint from;
        EXPECT_TRUE(other.receive_from(buf, sizeof buf, from).has_value()) << "datagram " << i << " was taken";
    }
    EXPECT_FALSE(wsjtx.receive(500).has_value()) << "the program answered on a port it does not hold";
    EXPECT_EQ(p.state(), QProcess::Running);
    EXPECT_TRUE(terminate_cleanly(p));
}

// Decodes arrive far faster than the window can show them, with a logged
// QSO every half second among them: every QSO is stored, and SIGTERM right
// after the flood ends the program with status 0.
TEST_F(E2eRobustness, FloodOfDecodesLosesNoLoggedQso) {
    QProcess& p = launch();
    WsjtxSender wsjtx(_wsjtx_port);
    ASSERT_TRUE(answers_heartbeat(p, wsjtx));

    constexpr int QSOS = 10;
    constexpr int DECODES_PER_QSO = 2500;  // about 5,000 a second
    QStringList sent;
    const QByteArray decode = vantrel::testing::encode_decode(vantrel::testing::sample_decode());
    for (int n = 0; n < QSOS; ++n) {
        for (int i = 0; i < DECODES_PER_QSO; ++i) {
            wsjtx.send(decode);
            if (i % 25 == 24) QThread::usleep(5000);
        }
        const QString call = QStringLiteral("K%1ABC").arg(n);
        wsjtx.send_qso_logged(qso(call));
        sent << call;
    }
    ASSERT_TRUE(wait_until([&] { return stored_calls(db_path()).size() >= QSOS; }, 60000))
        << stored_calls(db_path()).join(',').toStdString();
    EXPECT_EQ(stored_calls(db_path()), sent);
    EXPECT_TRUE(terminate_cleanly(p));
}

}  // namespace
