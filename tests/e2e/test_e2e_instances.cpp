// The real `vantrel` binary beside two WSJT-X instances and two other
// programs it forwards to: one that only listens and answers, one that
// sends everything straight back. From outside: every datagram reaches each
// target once and byte for byte, an answer goes to the instance it names,
// nothing loops, and each instance's QSO is stored once with its id.
#include "support/e2e_process.h"
#include "support/e2e_store.h"
#include "support/wsjtx_sender.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

using namespace vantrel;
using vantrel::test::free_udp_port;
using vantrel::test::wait_until;
using vantrel::testing::WsjtxSender;

namespace {

constexpr quint32 LOOPBACK = 0x7F000001;

// (instance id, dx_call) of every stored QSO.
QList<QStringList> stored_qsos(const QString& path) {
    return test::stored_rows(path, "SELECT ifnull(wsjtx_instance, '?'), dx_call FROM qsos ORDER BY id");
}

// Another program on loopback that receives what Vantrel forwards, on its
// own thread; with `echo_to` set it sends every datagram straight back
// there, from its own address.
class Companion {
public:
    explicit Companion(std::optional<UdpEndpoint> echo_to = std::nullopt) : _echo_to(echo_to) {
        _sock = UdpSocket::open();
        _sock.bind(UdpEndpoint{LOOPBACK, 0});
        _sock.set_receive_timeout(50);
        _thread = std::thread([this] { _run(); });
    }
    ~Companion() {
        _stop = true;
        _thread.join();
    }
    UdpEndpoint address() const { return _sock.local_endpoint(); }
    std::vector<QByteArray> received() const {
        std::lock_guard lock(_m);
        return _got;
    }
    std::optional<UdpEndpoint> forwarded_from() const {
        std::lock_guard lock(_m);
        return _from;
    }
    void send(const QByteArray& d, const UdpEndpoint& to) { _sock.send_to(d, to); }

private:
    void _run() {
        char buf[65536];
        while (!_stop) {
            UdpEndpoint from;
            std::optional<qsizetype> n;
            try {
                n = _sock.receive_from(buf, sizeof buf, from);
            } catch (const SocketError&) {
                continue;
            }
            if (!n) continue;
            const QByteArray d(buf, *n);
            {
                std::lock_guard lock(_m);
                _got.push_back(d);
                _from = from;
            }
            if (_echo_to) _sock.send_to(d, *_echo_to);
        }
    }
    std::optional<UdpEndpoint> _echo_to;
    UdpSocket _sock;
    std::thread _thread;
    std::atomic<bool> _stop{false};
    mutable std::mutex _m;
    std::vector<QByteArray> _got;
    std::optional<UdpEndpoint> _from;
};

class E2eInstances : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_home.isValid());
        ASSERT_TRUE(QDir().mkpath(_home.filePath(".vantrel")));
        _port = free_udp_port();
    }
    void TearDown() override {
        if (_proc.state() != QProcess::NotRunning) {
            _proc.kill();
            _proc.waitForFinished(5000);
        }
    }
    void launch(const QStringList& targets) {
        QString list;
        for (const QString& t : targets) list += (list.isEmpty() ? "" : ", ") + QStringLiteral("\"%1\"").arg(t);
        QFile cfg(_home.filePath(".vantrel/config.json"));
        ASSERT_TRUE(cfg.open(QIODevice::WriteOnly));
        cfg.write(QStringLiteral("{\n  \"qrz_api_key\": \"\",\n  \"wsjtx_host\": \"127.0.0.1\",\n"
                                 "  \"wsjtx_port\": %1,\n  \"clock_autosync_enabled\": false,\n"
                                 "  \"qso_notifications_enabled\": false,\n  \"wsjtx_forward_targets\": [%2]\n}")
                      .arg(_port)
                      .arg(list)
                      .toUtf8());
        cfg.close();
        _proc.setProcessEnvironment(test::offline_environment(_home.path()));
        _proc.start(QString::fromStdString(test::vantrel_binary()), {});
        ASSERT_TRUE(_proc.waitForStarted(10000));
    }
    // The instance's heartbeat is answered: the receiver runs.
    bool answers(WsjtxSender& wsjtx, const QString& id) {
        for (int i = 0; i < 60 && _proc.state() == QProcess::Running; ++i) {
            wsjtx.send(vantrel::testing::encode_heartbeat(vantrel::testing::sample_heartbeat(), 2, id));
            if (wsjtx.receive(500)) return true;
        }
        return false;
    }

    QTemporaryDir _home;
    quint16 _port = 0;
    QProcess _proc;
};

// The next datagram Vantrel sends to an instance, passing over its own
// highlights of the decoded stations (HighlightCallsign).
std::optional<QByteArray> next_request(WsjtxSender& wsjtx, int timeout_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < until) {
        std::optional<QByteArray> d = wsjtx.receive(50);
        if (d && parse_datagram(*d).type != MessageType::highlight_callsign) return d;
    }
    return std::nullopt;
}

QsoLogged qso(const QString& call) {
    QsoLogged q = vantrel::testing::sample_qso_logged();
    q.dx_call = call;
    return q;
}

}  // namespace

TEST_F(E2eInstances, TwoInstancesTwoTargetsForwardedOnceAnswersRoutedNoLoop) {
    const QString a_id = QStringLiteral("WSJT-X"), b_id = QStringLiteral("WSJT-X - IC7300");
    Companion listener_only;
    Companion echo(UdpEndpoint{LOOPBACK, _port});  // sends everything back to Vantrel
    launch({listener_only.address().to_string(), echo.address().to_string()});
    WsjtxSender a(_port), b(_port);
    ASSERT_TRUE(answers(a, a_id));
    ASSERT_TRUE(answers(b, b_id));
    while (a.receive(300) || b.receive(10)) {
    }  // further heartbeat answers

    // What the two instances send from now on, in order.
    std::vector<QByteArray> sent;
    auto send = [&](WsjtxSender& from, const QByteArray& d) {
        from.send(d);
        sent.push_back(d);
    };
    Status sa = vantrel::testing::sample_status(), sb = vantrel::testing::sample_status();
    sb.dial_frequency_hz = 7'074'000;
    sb.my_call = QStringLiteral("K9XYZ");
    send(a, vantrel::testing::encode_status(sa, 2, a_id));
    send(b, vantrel::testing::encode_status(sb, 2, b_id));
    send(a, vantrel::testing::encode_decode(vantrel::testing::sample_decode(), 2, a_id));
    send(b, vantrel::testing::encode_decode(vantrel::testing::sample_decode(), 2, b_id));
    send(a, vantrel::testing::encode_qso_logged(qso(QStringLiteral("DL1AAA")), 2, a_id));
    send(b, vantrel::testing::encode_qso_logged(qso(QStringLiteral("JA1BBB")), 2, b_id));

    // Both targets: every datagram since the start (the heartbeats too), each
    // once, byte for byte, although one target sent everything back.
    auto contains_once = [](const std::vector<QByteArray>& got, const QByteArray& d) {
        return std::count(got.begin(), got.end(), d) == 1;
    };
    for (Companion* target : {&listener_only, &echo}) {
        ASSERT_TRUE(wait_until(
            [&] {
                const auto got = target->received();
                return std::all_of(sent.begin(), sent.end(), [&](const QByteArray& d) {
                    return std::count(got.begin(), got.end(), d) >= 1;
                });
            },
            10000));
    }
    QThread::msleep(1000);  // time for any loop to show
    for (Companion* target : {&listener_only, &echo}) {
        const auto got = target->received();
        for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(contains_once(got, sent[i])) << "datagram " << i;
        // Nothing else came, bar the heartbeats of the start (sent until
        // answered, so of no fixed number).
        for (const QByteArray& d : got) {
            if (parse_datagram(d).type == MessageType::heartbeat) continue;
            EXPECT_NE(std::find(sent.begin(), sent.end(), d), sent.end());
        }
    }

    // Each QSO stored once, with the instance that logged it.
    ASSERT_TRUE(wait_until([&] { return stored_qsos(_home.filePath(".vantrel/qsos.db")).size() >= 2; }, 10000));
    QThread::msleep(500);
    EXPECT_EQ(stored_qsos(_home.filePath(".vantrel/qsos.db")),
              (QList<QStringList>{{a_id, "DL1AAA"}, {b_id, "JA1BBB"}}));

    // The listening program answers: a Halt Tx for the second instance and a
    // Reply for the first reach exactly those, unchanged.
    const std::optional<UdpEndpoint> forwarder = listener_only.forwarded_from();
    ASSERT_TRUE(forwarder);
    const QByteArray halt_b = build_halt_tx(b_id, 2, false);
    listener_only.send(halt_b, UdpEndpoint{LOOPBACK, forwarder->port});
    EXPECT_EQ(next_request(b, 3000), std::optional<QByteArray>(halt_b));
    EXPECT_FALSE(next_request(a, 300));
    const QByteArray reply_a = build_reply(a_id, 2, vantrel::testing::sample_decode(), 0);
    listener_only.send(reply_a, UdpEndpoint{LOOPBACK, forwarder->port});
    EXPECT_EQ(next_request(a, 3000), std::optional<QByteArray>(reply_a));
    EXPECT_FALSE(next_request(b, 300));

    // SIGTERM ends it cleanly.
    _proc.terminate();
    ASSERT_TRUE(_proc.waitForFinished(20000));
    EXPECT_EQ(_proc.exitCode(), 0);
    EXPECT_FALSE(_proc.readAllStandardError().contains("ERROR: AddressSanitizer"));
}
