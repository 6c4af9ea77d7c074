// WsjtxListener with real UDP sockets on loopback: a sender plays WSJT-X.

#include "core/wsjtx/listener.h"
#include "support/wsjtx_sender.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// Waits (bounded) until cond holds; the bound only keeps a broken build from
// hanging, it is no speed check.
bool eventually(const std::function<bool()>& cond, int limit_ms = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (std::chrono::steady_clock::now() < until) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

std::optional<WsjtxMessage> take_message(MessageQueue& q, int limit_ms = 5000) {
    std::optional<WsjtxMessage> m;
    eventually([&] { return (m = q.try_take()).has_value(); }, limit_ms);
    return m;
}

class ListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        _listener.start();
        ASSERT_TRUE(_listener.is_running());
        _port = _listener.local_endpoint()->port;
    }
    void TearDown() override { _listener.stop(); }

    MessageQueue _queue;
    WsjtxListener _listener{QStringLiteral("127.0.0.1"), 0, _queue};
    quint16 _port = 0;
};

}  // namespace

TEST_F(ListenerTest, HeartbeatIsAnsweredWithItsSchemaBeforeItIsQueued) {
    WsjtxSender wsjtx(_port);
    for (quint32 schema : {2u, 3u}) {
        wsjtx.send_heartbeat(schema);
        const auto m = take_message(_queue);
        ASSERT_TRUE(m);
        ASSERT_NE(m->heartbeat(), nullptr);
        EXPECT_EQ(m->schema, schema);
        EXPECT_EQ(m->id, QStringLiteral("WSJT-X"));
        // The reply was sent before the message was queued, so it is waiting
        // in our socket already.
        const auto reply = wsjtx.receive(1);
        ASSERT_TRUE(reply) << "no reply waiting when the heartbeat was queued, schema " << schema;
        EXPECT_EQ(*reply, build_heartbeat(QStringLiteral("Vantrel"), schema));
        const WsjtxMessage parsed = parse_datagram(*reply);
        EXPECT_EQ(parsed.heartbeat()->max_schema, 2u);
    }
    EXPECT_EQ(_listener.last_addr(), wsjtx.local_endpoint());
    EXPECT_TRUE(_listener.last_seen());
    EXPECT_FALSE(_listener.last_error());
}

TEST(ListenerNoReply, HeartbeatNotAnsweredWhenReplyIsOff) {
    MessageQueue queue;
    WsjtxListener listener(QStringLiteral("127.0.0.1"), 0, queue, false);
    listener.start();
    WsjtxSender wsjtx(listener.local_endpoint()->port);
    wsjtx.send_heartbeat();
    ASSERT_TRUE(take_message(queue));
    EXPECT_FALSE(wsjtx.receive(200));
}

// The answer names the program's version when it is given one.
TEST(ListenerVersion, HeartbeatAnswerNamesTheVersionSet) {
    MessageQueue queue;
    WsjtxListener listener(QStringLiteral("127.0.0.1"), 0, queue);
    listener.set_version(QStringLiteral("0.4.0"));
    listener.start();
    WsjtxSender wsjtx(listener.local_endpoint()->port);
    wsjtx.send_heartbeat(3);
    ASSERT_TRUE(take_message(queue));
    const auto reply = wsjtx.receive(2000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, build_heartbeat(QStringLiteral("Vantrel"), 3, 2, QStringLiteral("0.4.0")));
    EXPECT_EQ(parse_datagram(*reply).heartbeat()->version, QStringLiteral("0.4.0"));
}

TEST_F(ListenerTest, OtherMessagesAreQueuedInOrderAndNotAnswered) {
    WsjtxSender wsjtx(_port);
    wsjtx.send_status();
    wsjtx.send_decode();
    wsjtx.send_qso_logged();
    wsjtx.send(encode_header(MessageType::close));
    const MessageType expected[] = {MessageType::status, MessageType::decode, MessageType::qso_logged, MessageType::close};
    for (MessageType type : expected) {
        const auto m = take_message(_queue);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->type, type);
    }
    EXPECT_FALSE(wsjtx.receive(200));
}

// A burst larger than one batch: every datagram arrives, in the order sent,
// each with its sender.
TEST_F(ListenerTest, BurstReadInBatchesArrivesWholeAndInOrder) {
    constexpr int COUNT = WsjtxListener::RECEIVE_BATCH * 5 + 3;
    WsjtxSender wsjtx(_port);
    for (int i = 0; i < COUNT; ++i) {
        Decode d = sample_decode();
        d.message = QStringLiteral("CQ N%1").arg(i);
        wsjtx.send(i % 7 == 3 ? encode_qso_logged(sample_qso_logged(), 2, QString::number(i))
                              : encode_decode(d, 2, QString::number(i)));
    }
    for (int i = 0; i < COUNT; ++i) {
        const auto m = take_message(_queue);
        ASSERT_TRUE(m) << "datagram " << i << " missing";
        EXPECT_EQ(m->id, QString::number(i));
        EXPECT_EQ(m->type, i % 7 == 3 ? MessageType::qso_logged : MessageType::decode);
        EXPECT_EQ(m->from_port, wsjtx.local_endpoint().port);
    }
    EXPECT_FALSE(_listener.last_error());
}

// More decodes than the queue's backlog holds, QSOs among them: every QSO
// arrives, and every decode is either queued or counted as dropped.
TEST(ListenerFlood, DecodesBeyondTheBacklogAreCountedAndQsosKept) {
    MessageQueue queue(10);
    WsjtxListener listener(QStringLiteral("127.0.0.1"), 0, queue);
    listener.start();
    WsjtxSender wsjtx(listener.local_endpoint()->port);
    constexpr int QSOS = 3, DECODES_EACH = 300;
    for (int q = 0; q < QSOS; ++q) {
        for (int i = 0; i < DECODES_EACH; ++i) wsjtx.send_decode();
        wsjtx.send(encode_qso_logged(sample_qso_logged(), 2, QStringLiteral("Q%1").arg(q)));
    }
    std::uint64_t dropped = 0;
    // Each decode ends up queued (at most the backlog) or dropped.
    ASSERT_TRUE(eventually([&] {
        dropped += queue.take_dropped();
        return queue.size() == QSOS + 10 && dropped == QSOS * DECODES_EACH - 10;
    })) << "queued " << queue.size() << ", dropped " << dropped;
    listener.stop();
    QStringList qsos;
    int decodes = 0;
    while (auto e = queue.try_take()) {
        const WsjtxMessage& m = *e;
        if (m.type == MessageType::qso_logged) qsos << m.id.value_or(QString());
        else if (m.type == MessageType::decode) ++decodes;
    }
    EXPECT_EQ(qsos.join(u' ').toStdString(), "Q0 Q1 Q2");
    EXPECT_EQ(decodes, 10);
}

#ifdef __linux__
// The socket asks for a large receive buffer; the system grants at most its
// rmem_max (reporting twice what it keeps for data).
TEST_F(ListenerTest, ReceiveBufferIsAsLargeAsTheSystemAllows) {
    long rmem_max = 0;
    if (FILE* f = std::fopen("/proc/sys/net/core/rmem_max", "r")) {
        if (std::fscanf(f, "%ld", &rmem_max) != 1) rmem_max = 0;
        std::fclose(f);
    }
    ASSERT_GT(rmem_max, 0);
    const long expected = 2 * std::min<long>(rmem_max, WsjtxListener::RECEIVE_SOCKET_BUFFER_BYTES);
    EXPECT_GE(_listener.receive_buffer(), expected);
}
#endif

// What the socket holds at stop is read for its logged QSOs: QSOs sent behind
// a burst of decodes before stop() are all queued, however far the receiver
// had got.
TEST(ListenerStop, LoggedQsosStillInTheSocketAreQueuedAtStop) {
    MessageQueue queue(100);
    WsjtxListener listener(QStringLiteral("127.0.0.1"), 0, queue);
    listener.start();
    WsjtxSender wsjtx(listener.local_endpoint()->port);
    constexpr int QSOS = 5, DECODES_BEFORE_EACH = 3000;
    for (int q = 0; q < QSOS; ++q) {
        for (int i = 0; i < DECODES_BEFORE_EACH; ++i) wsjtx.send_decode();
        wsjtx.send(encode_qso_logged(sample_qso_logged(), 2, QStringLiteral("Q%1").arg(q)));
        wsjtx.send(encode_logged_adif("<EOH><call:4>W1AW <EOR>", 2, QStringLiteral("L%1").arg(q)));
    }
    listener.stop();
    QStringList logged;
    while (auto e = queue.try_take()) {
        const WsjtxMessage& m = *e;
        if (m.type == MessageType::qso_logged || m.type == MessageType::logged_adif) logged << m.id.value_or(QString());
    }
    EXPECT_EQ(logged.join(u' ').toStdString(), "Q0 L0 Q1 L1 Q2 L2 Q3 L3 Q4 L4");
}

TEST_F(ListenerTest, BadDatagramsCostOneLastErrorEach) {
    struct Case {
        const char* what;
        QByteArray datagram;
        QString error;
    } cases[] = {
        {"garbage", QByteArray("this is not WSJT-X"),
         "ProtocolError: Not a WSJT-X packet (magic number mismatch)"},
        {"empty datagram", QByteArray(), "ProtocolError: Datagram too short / unexpected end of data"},
        {"truncated status", encode_status(sample_status()).left(40),
         "ProtocolError: Datagram too short / unexpected end of data"},
        {"time zone in datetime_off", [] {
             Writer w;
             w.int64(2461390).uint32(0).uint8(3);
             return encode_header(MessageType::qso_logged) + w.bytes();
         }(),
         "ProtocolError: QTimeZone in QDateTime is not supported"},
        {"offset carries out of range", [] {
             Writer w;
             w.int64(JD_MIN).uint32(0).uint8(2).uint32(60);
             return encode_header(MessageType::qso_logged) + w.bytes();
         }(),
         "DateTimeRangeError: QDateTime (jd=1721426, msecs=0) in UTC lies outside 0001-01-01 to 9999-12-31"},
    };
    WsjtxSender wsjtx(_port);
    for (const auto& c : cases) {
        wsjtx.send(c.datagram);
        ASSERT_TRUE(eventually([&] { return _listener.last_error() == c.error; }))
            << c.what << ": " << _listener.last_error().value_or("(none)").toStdString();
        EXPECT_FALSE(_listener.last_seen()) << c.what;
        EXPECT_FALSE(_listener.last_addr()) << c.what;
        EXPECT_EQ(_queue.size(), 0u) << c.what;
        EXPECT_FALSE(wsjtx.receive(1)) << c.what;
    }
    // The thread lives on; a good datagram does not clear the error.
    EXPECT_TRUE(_listener.is_running());
    wsjtx.send_status();
    ASSERT_TRUE(take_message(_queue));
    EXPECT_TRUE(_listener.last_seen());
    EXPECT_EQ(_listener.last_error(), cases[std::size(cases) - 1].error);
}

TEST_F(ListenerTest, SendGoesToTheLastSender) {
    const QByteArray halt = build_halt_tx(_listener.client_id());
    // Nobody has sent yet: refused, nothing recorded.
    EXPECT_FALSE(_listener.send(halt));
    EXPECT_FALSE(_listener.last_error());

    WsjtxSender first(_port), second(_port);
    first.send_status();
    ASSERT_TRUE(take_message(_queue));
    EXPECT_TRUE(_listener.send(halt));
    EXPECT_EQ(first.receive(), halt);

    // The first WSJT-X closes; one started again on another port speaks.
    first.send(encode_header(MessageType::close));
    ASSERT_TRUE(take_message(_queue)) << _listener.foreign_dropped() << " "
                                      << _listener.last_error().value_or("-").toStdString();
    second.send_heartbeat();
    ASSERT_TRUE(take_message(_queue));
    EXPECT_EQ(second.receive(), build_heartbeat(QStringLiteral("Vantrel")));
    EXPECT_TRUE(_listener.send(halt));
    EXPECT_EQ(second.receive(), halt);
    EXPECT_FALSE(first.receive(100));

    _listener.stop();
    EXPECT_FALSE(_listener.is_running());
    EXPECT_FALSE(_listener.send(halt));
    EXPECT_FALSE(_listener.local_endpoint());
    // The public state outlives the socket.
    EXPECT_EQ(_listener.last_addr(), second.local_endpoint());
    EXPECT_FALSE(_listener.last_error());
}

// A live WSJT-X keeps the address it first spoke from: the same id from
// another address is dropped and counted, unanswered, and does not move
// where Vantrel's datagrams go; its Close counts only from its own address.
// Once it closed, a WSJT-X on a new port takes the id over.
TEST_F(ListenerTest, LiveInstanceKeepsItsAddress) {
    WsjtxSender real(_port), forger(_port);
    real.send_status();
    ASSERT_TRUE(take_message(_queue));
    EXPECT_EQ(_listener.instance_address(QStringLiteral("WSJT-X")), real.local_endpoint());

    forger.send_heartbeat();
    forger.send_status();
    forger.send(encode_header(MessageType::close));
    ASSERT_TRUE(eventually([&] { return _listener.foreign_dropped() == 3; }));
    EXPECT_FALSE(forger.receive(200)) << "a forged heartbeat is not answered";
    EXPECT_FALSE(_queue.try_take());
    EXPECT_EQ(_listener.instance_address(QStringLiteral("WSJT-X")), real.local_endpoint());
    EXPECT_EQ(_listener.last_addr(), real.local_endpoint());

    // Another id from the forger's address is another instance.
    forger.send(encode_heartbeat(Heartbeat{}, 2, QStringLiteral("Other")));
    ASSERT_TRUE(take_message(_queue));
    EXPECT_EQ(_listener.instance_address(QStringLiteral("Other")), forger.local_endpoint());

    // The real one closes: its id is free for a WSJT-X on a new port.
    real.send(encode_header(MessageType::close));
    ASSERT_TRUE(take_message(_queue));
    WsjtxSender restarted(_port);
    restarted.send_status();
    ASSERT_TRUE(take_message(_queue));
    EXPECT_EQ(_listener.instance_address(QStringLiteral("WSJT-X")), restarted.local_endpoint());
    EXPECT_EQ(_listener.foreign_dropped(), 3u);
}

// Forged ids beyond the limit never keep a real WSJT-X out: a closed one
// gives way first, else the one heard least recently.
TEST_F(ListenerTest, ForgedIdsNeverKeepARealInstanceOut) {
    WsjtxSender forger(_port);
    for (int i = 0; i < WsjtxListener::MAX_INSTANCES + 8; ++i)
        forger.send(encode_heartbeat(Heartbeat{}, 2, QStringLiteral("forged %1").arg(i)));
    for (int i = 0; i < WsjtxListener::MAX_INSTANCES + 8; ++i) ASSERT_TRUE(take_message(_queue));
    WsjtxSender real(_port);
    real.send_status();
    ASSERT_TRUE(take_message(_queue));
    EXPECT_EQ(_listener.instance_address(QStringLiteral("WSJT-X")), real.local_endpoint());
}

TEST_F(ListenerTest, SendFromAnotherThreadWhileReceiving) {
    WsjtxSender wsjtx(_port);
    wsjtx.send_status();
    ASSERT_TRUE(take_message(_queue));
    const QByteArray halt = build_halt_tx(QStringLiteral("Vantrel"));
    std::thread gui([&] {
        for (int i = 0; i < 50; ++i) EXPECT_TRUE(_listener.send(halt));
    });
    for (int i = 0; i < 50; ++i) wsjtx.send_decode();
    gui.join();
    int halts = 0;
    while (auto d = wsjtx.receive(200)) halts += (*d == halt);
    EXPECT_EQ(halts, 50);
    int decodes = 0;
    while (take_message(_queue, 500)) ++decodes;
    EXPECT_EQ(decodes, 50);
}

TEST(ListenerStart, SystemErrorsReachTheCaller) {
    UdpSocket holder = UdpSocket::open();  // no address sharing
    holder.bind(UdpEndpoint{0x7F000001, 0});
    const int taken = holder.local_endpoint().port;

    struct Case {
        const char* what;
        QString host;
        int port;
        std::string error;  // empty: any system message
    } cases[] = {
        {"port held without sharing", QStringLiteral("127.0.0.1"), taken,
         address_in_use_text(quint16(taken)).toStdString()},
        {"address not local", QStringLiteral("198.51.100.77"), 0, "Cannot assign requested address"},
        {"host name unknown", QStringLiteral("no-such-host.invalid"), 0, ""},
        {"port out of range", QStringLiteral("127.0.0.1"), 70000, "Port must be 0-65535"},
        {"negative port", QStringLiteral("127.0.0.1"), -1, "Port must be 0-65535"},
    };
    for (const auto& c : cases) {
        MessageQueue queue;
        WsjtxListener listener(c.host, c.port, queue);
        try {
            listener.start();
            ADD_FAILURE() << c.what << ": started";
        } catch (const SocketError& e) {
            if (!c.error.empty()) {
                EXPECT_EQ(std::string(e.what()), c.error) << c.what;
            }
            EXPECT_STRNE(e.what(), "") << c.what;
        }
        EXPECT_FALSE(listener.is_running()) << c.what;
        EXPECT_FALSE(listener.local_endpoint()) << c.what;
        listener.stop();
    }
}

// A unicast port is not shared: neither with another listener nor with a
// program that bound it with address sharing (which would otherwise take
// the datagrams silently), in whichever order they come.
TEST(ListenerStart, UnicastPortIsNotShared) {
    MessageQueue q1, q2;
    WsjtxListener a(QStringLiteral("127.0.0.1"), 0, q1);
    a.start();
    const quint16 port = a.local_endpoint()->port;
    WsjtxListener b(QStringLiteral("127.0.0.1"), port, q2);
    EXPECT_THROW(b.start(), SocketError);
    EXPECT_FALSE(b.is_running());
    EXPECT_THROW(a.start(), std::logic_error);
    // A sharing socket cannot join the listener's port ...
    UdpSocket sharer = UdpSocket::open();
    sharer.set_reuse_address(true);
    EXPECT_THROW(sharer.bind(UdpEndpoint{0x7F000001, port}), SocketError);
    a.stop();

    // ... and a listener does not join a sharing socket's port.
    UdpSocket first = UdpSocket::open();
    first.set_reuse_address(true);
    first.bind(UdpEndpoint{0x7F000001, 0});
    WsjtxListener c(QStringLiteral("127.0.0.1"), first.local_endpoint().port, q1);
    try {
        c.start();
        ADD_FAILURE() << "bound a port another socket holds";
    } catch (const SocketError& e) {
        EXPECT_EQ(std::string(e.what()), address_in_use_text(first.local_endpoint().port).toStdString());
    }
}

TEST(ListenerStop, StopWithoutStartAndTwice) {
    MessageQueue queue;
    WsjtxListener listener(QStringLiteral("127.0.0.1"), 0, queue);
    listener.stop();
    EXPECT_FALSE(listener.is_running());
    EXPECT_FALSE(listener.last_seen());

    WsjtxListener other(QStringLiteral("127.0.0.1"), 0, queue);
    other.start();
    other.set_last_seen(1'700'000'000.25);
    EXPECT_EQ(other.last_seen(), 1'700'000'000.25);
    other.stop();
    other.stop();
    EXPECT_FALSE(other.is_running());
}

// ---- Multicast group ---------------------------------------------------------

namespace {

constexpr quint32 GROUP = (239u << 24) | (255u << 16) | (71u << 8) | 37u;  // 239.255.71.37

// Whether this machine delivers multicast over loopback at all (a sandbox
// may lack the route); checked with plain sockets, apart from the listener.
bool loopback_multicast_works() {
    try {
        UdpSocket rx = UdpSocket::open();
        rx.set_reuse_address(true);
        rx.bind(UdpEndpoint{GROUP, 0});
        rx.join_multicast_group(GROUP, 0x7F000001);
        rx.set_receive_timeout(500);
        UdpSocket tx = UdpSocket::open();
        tx.set_multicast_interface(0x7F000001);
        tx.set_multicast_loop(true);
        tx.send_to(QByteArrayView("probe"), UdpEndpoint{GROUP, rx.local_endpoint().port});
        char buf[16];
        UdpEndpoint from;
        return rx.receive_from(buf, sizeof buf, from).has_value();
    } catch (const SocketError&) {
        return false;
    }
}

}  // namespace

TEST(ListenerMulticast, GroupIsJoinedOnLoopbackAndShared) {
    if (!loopback_multicast_works())
        GTEST_SKIP() << "this machine does not deliver multicast over loopback (no multicast on lo)";
    const QString group = QStringLiteral("239.255.71.37");
    MessageQueue q1, q2;
    WsjtxListener first(group, 0, q1);
    first.start();
    const quint16 port = first.local_endpoint()->port;
    // A second program on the same group and port.
    WsjtxListener second(group, port, q2);
    second.start();

    WsjtxSender wsjtx(port, group);
    wsjtx.send_heartbeat();
    for (MessageQueue* q : {&q1, &q2}) {
        const auto m = take_message(*q);
        ASSERT_TRUE(m);
        EXPECT_NE(m->heartbeat(), nullptr);
    }
    // Both answer the sender directly (unicast), as WSJT-X expects.
    int replies = 0;
    while (auto r = wsjtx.receive(300)) replies += (*r == build_heartbeat(QStringLiteral("Vantrel")));
    EXPECT_EQ(replies, 2);
    EXPECT_EQ(first.last_addr(), wsjtx.local_endpoint());

    // A unicast datagram to the port is not the group's traffic.
    WsjtxSender unicast(port);
    unicast.send_status();
    EXPECT_FALSE(take_message(q1, 300));
}

// ------------------------------------------------------------------ forwarding

namespace {

// Another program that wants WSJT-X's datagrams: a socket of its own on
// loopback, which reads what is forwarded to it and answers from there.
struct Companion {
    UdpSocket sock = [] {
        UdpSocket s = UdpSocket::open();
        s.bind(UdpEndpoint{0x7F000001, 0});
        s.set_receive_timeout(50);
        return s;
    }();
    UdpEndpoint address() const { return sock.local_endpoint(); }

    // Every datagram that arrives within `quiet_ms` of the previous one.
    std::vector<std::pair<QByteArray, UdpEndpoint>> read_all(int quiet_ms = 300) {
        std::vector<std::pair<QByteArray, UdpEndpoint>> got;
        char buf[65536];
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(quiet_ms);
        while (std::chrono::steady_clock::now() < until) {
            UdpEndpoint from;
            if (const auto n = sock.receive_from(buf, sizeof buf, from)) {
                got.emplace_back(QByteArray(buf, *n), from);
                until = std::chrono::steady_clock::now() + std::chrono::milliseconds(quiet_ms);
            }
        }
        return got;
    }
};

class ForwardingTest : public ::testing::Test {
protected:
    void start(std::vector<UdpEndpoint> targets) {
        _listener.set_forward_targets(std::move(targets));
        _listener.start();
        _port = _listener.local_endpoint()->port;
        ASSERT_TRUE(_listener.forward_endpoint());
        _forward_port = _listener.forward_endpoint()->port;
    }
    void TearDown() override { _listener.stop(); }
    // Everything queued so far, by type.
    std::vector<WsjtxMessage> drain_queue(int quiet_ms = 300) {
        std::vector<WsjtxMessage> got;
        while (auto m = take_message(_queue, quiet_ms)) got.push_back(*m);
        return got;
    }

    MessageQueue _queue;
    WsjtxListener _listener{QStringLiteral("127.0.0.1"), 0, _queue};
    quint16 _port = 0;
    quint16 _forward_port = 0;
};

}  // namespace

// Every datagram from two WSJT-X instances reaches both targets byte for
// byte, from the forwarding socket, and is handled here as well.
TEST_F(ForwardingTest, EveryDatagramReachesEveryTargetUnchanged) {
    Companion a, b;
    start({a.address(), b.address(), a.address()});  // a target given twice is one target
    ASSERT_EQ(_listener.forward_targets().size(), 2u);
    WsjtxSender first(_port), second(_port);
    std::vector<QByteArray> sent = {
        encode_heartbeat(sample_heartbeat()),
        encode_status(sample_status(), 2, QStringLiteral("WSJT-X - IC7300")),
        encode_decode(sample_decode()),
        encode_qso_logged(sample_qso_logged(), 2, QStringLiteral("WSJT-X - IC7300")),
        encode_header(MessageType::close),
    };
    for (std::size_t i = 0; i < sent.size(); ++i) (i % 2 ? second : first).send(sent[i]);

    for (Companion* c : {&a, &b}) {
        const auto got = c->read_all();
        ASSERT_EQ(got.size(), sent.size());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(got[i].first, sent[i]) << "datagram " << i;
            EXPECT_EQ(got[i].second.port, _forward_port);
        }
    }
    EXPECT_EQ(drain_queue().size(), sent.size());
    EXPECT_EQ(_listener.forward_counts().forwarded, 2 * sent.size());
    // Only WSJT-X's own answer went back to the heartbeat's sender.
    EXPECT_TRUE(first.receive(300));
    EXPECT_FALSE(first.receive(100));
}

// A target that sends everything back (from its own address, or through a
// second socket of its own) makes no loop: each datagram is forwarded once,
// handled once, and the loop is counted.
TEST_F(ForwardingTest, TargetThatForwardsBackMakesNoLoop) {
    Companion target;
    start({target.address()});
    WsjtxSender wsjtx(_port);
    WsjtxSender target_second_socket(_port);
    const struct {
        const char* how;
        std::function<void(const QByteArray&)> send_back;
    } ways[] = {
        {"from the target's own address",
         [&](const QByteArray& d) { target.sock.send_to(d, UdpEndpoint{0x7F000001, _port}); }},
        {"from another socket", [&](const QByteArray& d) { target_second_socket.send(d); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        const std::uint64_t loops_before = _listener.forward_counts().dropped_loop;
        Status s = sample_status();
        s.tx_message = QString::fromLatin1(way.how);
        const QByteArray datagram = encode_status(s);
        wsjtx.send(datagram);
        auto got = target.read_all();
        ASSERT_EQ(got.size(), 1u);
        // Sent back three times: none comes round again.
        for (int i = 0; i < 3; ++i) way.send_back(got[0].first);
        EXPECT_TRUE(target.read_all().empty());
        const auto handled = drain_queue();
        ASSERT_EQ(handled.size(), 1u);
        EXPECT_EQ(handled[0].from_port, wsjtx.local_endpoint().port);
        EXPECT_EQ(_listener.forward_counts().dropped_loop, loops_before + 3);
    }
    // WSJT-X sending the same bytes again is no loop: forwarded again.
    const QByteArray heartbeat = encode_heartbeat(sample_heartbeat());
    wsjtx.send(heartbeat);
    wsjtx.send(heartbeat);
    EXPECT_EQ(target.read_all().size(), 2u);
}

// What a target answers to the forwarding socket goes to the instance it
// names, at the address that instance last sent from; answers from a
// stranger or for an unknown instance go nowhere.
TEST_F(ForwardingTest, AnswersGoToTheInstanceTheyName) {
    Companion target;
    start({target.address()});
    WsjtxSender one(_port), two(_port);
    one.send_heartbeat();
    two.send(encode_heartbeat(sample_heartbeat(), 2, QStringLiteral("WSJT-X - IC7300")));
    ASSERT_EQ(target.read_all().size(), 2u);
    ASSERT_TRUE(one.receive());  // the heartbeat answers
    ASSERT_TRUE(two.receive());
    EXPECT_EQ(_listener.instance_address(QStringLiteral("WSJT-X - IC7300")), two.local_endpoint());

    Companion stranger;
    const UdpEndpoint forward{0x7F000001, _forward_port};
    const struct {
        const char* what;
        Companion* from;
        QByteArray datagram;
        WsjtxSender* arrives_at;  // null: dropped
    } answers[] = {
        {"halt tx for the second", &target, build_halt_tx(QStringLiteral("WSJT-X - IC7300")), &two},
        {"highlight for the first", &target,
         build_highlight_callsign(WSJTX_ID, 2, QStringLiteral("K1ABC"), WsjtxColor::rgb(255, 0, 0), WsjtxColor::rgb(255, 255, 255)), &one},
        {"unknown instance", &target, build_halt_tx(QStringLiteral("JTDX")), nullptr},
        {"not WSJT-X's", &target, QByteArray("hello"), nullptr},
        {"from a stranger", &stranger, build_halt_tx(WSJTX_ID), nullptr},
    };
    std::uint64_t dropped = 0;
    for (const auto& answer : answers) {
        SCOPED_TRACE(answer.what);
        answer.from->sock.send_to(answer.datagram, forward);
        for (WsjtxSender* s : {&one, &two}) {
            const auto got = s->receive(answer.arrives_at == s ? 2000 : 200);
            if (answer.arrives_at == s) {
                ASSERT_TRUE(got);
                EXPECT_EQ(*got, answer.datagram);
            } else {
                EXPECT_FALSE(got);
            }
        }
        if (!answer.arrives_at) ++dropped;
        EXPECT_TRUE(eventually([&] { return _listener.forward_counts().answers_dropped == dropped; }));
    }
    EXPECT_EQ(_listener.forward_counts().answers_passed, 2u);
    // Answers are never forwarded to the targets.
    EXPECT_TRUE(target.read_all(100).empty());
    EXPECT_FALSE(_listener.forward_counts().last_error);
}

// A logged QSO that arrives after the stop began is still kept with
// forwarding on; the forwarding socket closes with the listener.
// At most MAX_FORWARD_TARGETS targets, each once; with every target on
// loopback the forwarding socket listens on loopback only.
TEST(ForwardingTargets, AtMostThirtyTwoAndLoopbackOnlyWhenAllAre) {
    const struct {
        const char* what;
        std::vector<UdpEndpoint> targets;
        std::size_t kept;
        quint32 bound;
    } cases[] = {
        {"forty on loopback, one twice",
         [] {
             std::vector<UdpEndpoint> t;
             for (quint16 p = 0; p < 40; ++p) t.push_back(UdpEndpoint{0x7F000001u, quint16(30000 + p)});
             t.insert(t.begin() + 1, t.front());
             return t;
         }(),
         32, 0x7F000001u},
        {"one on another host", {UdpEndpoint{0x7F000001u, 30001}, UdpEndpoint{0xC0000201u, 30002}}, 2, 0u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        MessageQueue q;
        WsjtxListener l(QStringLiteral("127.0.0.1"), 0, q);
        l.set_forward_targets(c.targets);
        EXPECT_EQ(l.forward_targets().size(), c.kept);
        EXPECT_EQ(l.forward_targets().front(), c.targets.front());
        l.start();
        ASSERT_TRUE(l.forward_endpoint());
        EXPECT_EQ(l.forward_endpoint()->address, c.bound);
        l.stop();
    }
}

TEST_F(ForwardingTest, StopClosesTheForwardingSocket) {
    Companion target;
    start({target.address()});
    WsjtxSender wsjtx(_port);
    wsjtx.send_qso_logged();
    EXPECT_EQ(target.read_all().size(), 1u);
    _listener.stop();
    EXPECT_FALSE(_listener.forward_endpoint());
    EXPECT_FALSE(_listener.is_running());
    // Without targets there is no forwarding socket at all.
    MessageQueue q;
    WsjtxListener plain(QStringLiteral("127.0.0.1"), 0, q);
    plain.start();
    EXPECT_FALSE(plain.forward_endpoint());
    plain.stop();
}
