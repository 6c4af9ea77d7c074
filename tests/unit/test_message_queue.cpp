// The bounded queue of WSJT-X messages: what is kept, what is dropped and in
// which order the rest comes out, as a table of put sequences; when it wakes
// its owner.
#include <gtest/gtest.h>

#include "core/wsjtx/message_queue.h"

#include <QStringList>
#include <thread>

namespace vantrel {
namespace {

// One message per letter and number: D3 is a Decode, S1 a Status, H2 a
// Heartbeat, C4 a Clear (another kind of message), Q5 a QSOLogged, L7 a
// LoggedADIF, X8 WSJT-X's Close. The number travels in the message id so
// that the order coming out can be read back.
WsjtxMessage make(const QString& token) {
    const QChar kind = token.at(0);
    const QString n = token.mid(1);
    WsjtxMessage m;
    m.id = n;
    switch (kind.unicode()) {
    case u'D': m.type = MessageType::decode; m.body = Decode{}; break;
    case u'S': m.type = MessageType::status; m.body = Status{}; break;
    case u'H': m.type = MessageType::heartbeat; m.body = Heartbeat{}; break;
    case u'Q': m.type = MessageType::qso_logged; m.body = QsoLogged{}; break;
    case u'L': m.type = MessageType::logged_adif; break;
    case u'X': m.type = MessageType::close; break;
    default: m.type = MessageType::clear; break;
    }
    return m;
}

QString token_of(const WsjtxMessage& m) {
    const QString n = m.id.value_or(QString());
    switch (m.type) {
    case MessageType::decode: return u'D' + n;
    case MessageType::status: return u'S' + n;
    case MessageType::heartbeat: return u'H' + n;
    case MessageType::qso_logged: return u'Q' + n;
    case MessageType::logged_adif: return u'L' + n;
    case MessageType::close: return u'X' + n;
    default: return u'C' + n;
    }
}

QString drain(MessageQueue& q) {
    QStringList out;
    while (auto e = q.try_take()) out << token_of(*e);
    return out.join(u' ');
}

struct Case {
    const char* what;
    std::size_t limit;
    const char* puts;      // in order of arrival
    const char* expected;  // in order of taking
    std::uint64_t dropped;
};

class QueueLimits : public ::testing::TestWithParam<Case> {};

TEST_P(QueueLimits, KeepsDropsAndOrders) {
    const Case& c = GetParam();
    MessageQueue q(c.limit);
    for (const QString& t : QString::fromLatin1(c.puts).split(u' ', Qt::SkipEmptyParts)) q.put(make(t));
    EXPECT_EQ(q.take_dropped(), c.dropped);
    EXPECT_EQ(q.take_dropped(), 0u) << "the count starts again after it was taken";
    EXPECT_EQ(drain(q), QString::fromLatin1(c.expected));
    EXPECT_EQ(q.size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, QueueLimits,
    ::testing::Values(
        Case{"under the limit nothing goes and the order of arrival holds", 10, "H1 S2 D3 Q4 L5 D6 C7",
             "H1 S2 D3 Q4 L5 D6 C7", 0},
        Case{"the oldest decodes go first", 3, "D1 D2 D3 D4 D5", "D3 D4 D5", 2},
        Case{"a new Status replaces the oldest queued Status, not a decode", 3, "S1 D2 D3 S4", "D2 D3 S4", 1},
        Case{"a Status over the limit without a queued Status drops a decode", 3, "D1 H2 D3 S4", "H2 D3 S4", 1},
        Case{"a decode over the limit drops decodes before Status and others", 3, "S1 H2 D3 D4 D5",
             "S1 H2 D5", 2},
        Case{"without decodes the oldest other message goes before a Status", 3, "S1 H2 C3 D4", "S1 C3 D4", 1},
        Case{"only Status queued: the oldest goes", 2, "S1 S2 D3", "S2 D3", 1},
        Case{"QSOLogged and LoggedADIF are never dropped and do not count", 2, "Q1 D2 L3 D4 Q5 D6 L7 D8",
             "Q1 L3 Q5 D6 L7 D8", 2},
        Case{"kept messages beyond the limit all stay", 1, "Q1 Q2 Q3 L4 L5 D6 D7", "Q1 Q2 Q3 L4 L5 D7", 1},
        Case{"a flood of Status keeps the latest", 1, "S1 S2 S3 S4 Q5 S6", "Q5 S6", 4},
        Case{"limit 0 keeps only what is never dropped", 0, "D1 Q2 S3 L4", "Q2 L4", 2},
        Case{"a decode flood drops only decodes: both logged QSO messages, Close and Status get through", 2,
             "S1 D2 L3 D4 X5 D6 Q7 D8 D9", "S1 L3 X5 Q7 D9", 4},
        Case{"LoggedADIF and Close are kept beyond the limit", 0, "L1 X2 D3 L4", "L1 X2 L4", 1}),
    [](const ::testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

// The priority of each kind of message, from kept to dropped first.
TEST(QueuePriority, EachKindHasItsLane) {
    const struct {
        const char* token;
        MessageQueue::Lane lane;
    } cases[] = {{"Q1", MessageQueue::KEPT},   {"L1", MessageQueue::KEPT},   {"X1", MessageQueue::KEPT},
                 {"L1", MessageQueue::KEPT},   {"S1", MessageQueue::STATUS}, {"H1", MessageQueue::OTHER},
                 {"C1", MessageQueue::OTHER},  {"D1", MessageQueue::DECODE}};
    for (const auto& c : cases)
        EXPECT_EQ(MessageQueue::lane_of(make(QString::fromLatin1(c.token)).type), c.lane) << c.token;
}

// When a new decode would only push out a queued one, the receiver may drop
// it unread; what it drops that way adds to the count.
TEST(QueueBacklog, DecodesOverflowingWhenTheBacklogIsFullOfDecodes) {
    const struct {
        std::size_t limit;
        const char* puts;
        bool overflowing;
    } cases[] = {{3, "D1 D2", false},       {3, "D1 D2 D3", true},  {3, "S1 H2 C3", false},
                 {3, "S1 D2 H3 Q4", true},  {3, "Q1 Q2 Q3 Q4", false}, {0, "", true}};
    for (const auto& c : cases) {
        MessageQueue q(c.limit);
        for (const QString& t : QString::fromLatin1(c.puts).split(u' ', Qt::SkipEmptyParts)) q.put(make(t));
        EXPECT_EQ(q.decodes_overflowing(), c.overflowing) << c.limit << ": " << c.puts;
    }
    MessageQueue q(1);
    q.put(make("D1"));
    q.put(make("D2"));
    q.count_dropped(5);
    EXPECT_EQ(q.take_dropped(), 6u);
    EXPECT_EQ(q.take_dropped(), 0u);
}

// The count of what waits goes down as messages are taken, so a backlog taken
// halfway makes room again without dropping.
TEST(QueueBacklog, TakingMakesRoom) {
    MessageQueue q(2);
    q.put(make("D1"));
    q.put(make("D2"));
    EXPECT_EQ(drain(q), "D1 D2");
    q.put(make("D3"));
    q.put(make("Q4"));
    q.put(make("D5"));
    EXPECT_EQ(q.size(), 3u);
    EXPECT_EQ(q.take_dropped(), 0u);
    EXPECT_EQ(drain(q), "D3 Q4 D5");
}

// A flood from one thread while the GUI side takes: every kept message comes
// out, in order, and what was dropped and what was taken add up.
TEST(QueueBacklog, FloodFromAnotherThreadKeepsEveryQso) {
    MessageQueue q(100);
    constexpr int ROUNDS = 200, DECODES_PER_ROUND = 500;
    std::thread flood([&] {
        for (int r = 0; r < ROUNDS; ++r) {
            for (int i = 0; i < DECODES_PER_ROUND; ++i) q.put(make(QStringLiteral("D%1").arg(i)));
            q.put(make(QStringLiteral("Q%1").arg(r)));
        }
    });
    std::vector<int> qsos;
    std::uint64_t decodes = 0, dropped = 0;
    auto take_some = [&] {
        while (auto e = q.try_take()) {
            const QString t = token_of(*e);
            if (t.startsWith(u'Q')) qsos.push_back(t.mid(1).toInt());
            else ++decodes;
        }
        dropped += q.take_dropped();
    };
    while (qsos.size() < std::size_t(ROUNDS)) {
        take_some();
        std::this_thread::yield();
    }
    flood.join();
    take_some();
    ASSERT_EQ(qsos.size(), std::size_t(ROUNDS));
    for (int r = 0; r < ROUNDS; ++r) EXPECT_EQ(qsos[r], r);
    EXPECT_EQ(decodes + dropped, std::uint64_t(ROUNDS) * DECODES_PER_ROUND);
}

// The owner is woken when a message arrives at an empty queue, and only
// then: a drain that takes everything makes the next message wake it again.
TEST(QueueWake, WakesWhenAMessageArrivesAtAnEmptyQueue) {
    const struct {
        std::size_t limit;
        const char* puts;
        int wakes;
    } cases[] = {{10, "D1", 1}, {10, "D1 D2 S3 Q4", 1}, {10, "Q1 D2", 1}, {1, "D1 D2 D3", 1}, {0, "D1 S2", 0},
                 {0, "D1 Q2 Q3", 1}};
    for (const auto& c : cases) {
        MessageQueue q(c.limit);
        int wakes = 0;
        q.set_wake([&] { ++wakes; });
        for (const QString& t : QString::fromLatin1(c.puts).split(u' ', Qt::SkipEmptyParts)) q.put(make(t));
        EXPECT_EQ(wakes, c.wakes) << c.limit << ": " << c.puts;
        drain(q);
        q.put(make("Q9"));
        EXPECT_EQ(wakes, c.wakes + 1) << "after a drain: " << c.puts;
    }
}

}  // namespace
}  // namespace vantrel
