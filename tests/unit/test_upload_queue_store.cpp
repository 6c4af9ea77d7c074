// The upload queue on its own, without a window: a real store file, the
// local QRZ stand-in over HTTPS, and the workers' answers coming back to the
// queue through the event loop, as in the program. Covers the queue's own
// durability (every waiting QSO restored, whatever the table shows) and
// exactly-once delivery when QRZ's answer is lost or misleading.

#include "support/qrz_standin.h"
#include "support/sample_qso.h"

#include "core/logbook/upload_queue.h"
#include "core/adif/adif.h"
#include "support/adif_text.h"
#include "core/adif/bands_countries.h"
#include "core/store/storage.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <map>

namespace vantrel {

using test::adif_records;
namespace {

using test::QrzStandin;
using test::QrzStandinInsertFault;
using test::qso_message;

constexpr int WAIT_MS = 60000;

class QueueOnItsOwn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        _store = std::make_unique<Storage>(_dir.filePath(QStringLiteral("qsos.db")));
    }
    void TearDown() override {
        _queue.reset();
        _store.reset();
    }

    // The queue as the application makes it, automatic retries on or off.
    UploadQueue& make_queue(bool auto_retry = true) {
        QrzEndpoint endpoint{_qrz.url().toString(), _qrz.ca_certificates()};
        _queue = std::make_unique<UploadQueue>(
            *_store, [this] { return _key; }, [auto_retry] { return auto_retry; }, endpoint);
        _queue->now_ms = [this] { return _now_ms; };
        QObject::connect(_queue.get(), &UploadQueue::uploaded, [this](qint64 key, const OptText& logid, bool already) {
            _outcomes[key] = Outcome{true, logid.value_or(QString()), already, {}, Refusal::none};
            _store->update_status(key, UploadState::ok, logid);
        });
        QObject::connect(_queue.get(), &UploadQueue::refused, [this](qint64 key, const QString& reason, Refusal kind) {
            _outcomes[key] = Outcome{false, {}, false, reason, kind};
            _store->update_status(key, UploadState::fail, std::nullopt, reason, kind);
        });
        QObject::connect(_queue.get(), &UploadQueue::waiting, [this](qint64 key, const QString& detail) {
            _waiting[key] = detail;
        });
        return *_queue;
    }

    // A QSO with DL1ABC on 20 m FT8 at that minute, stored as PENDING.
    qint64 store_qso(const QTime& on = QTime(12, 34, 15), const QString& call = QStringLiteral("DL1ABC")) {
        WsjtxMessage m = qso_message(call, 14074000, QStringLiteral("FT8"), on);
        m.qso_logged()->band = QStringLiteral("20m");
        return _store->add_qso(m, build_adif_record(m));
    }
    QString adif_of(qint64 id) { return _store->get_qso(id)->adif; }
    UploadQueue::Item item_of(qint64 id) {
        UploadQueue::Item item;
        item.key = id;
        item.adif = adif_of(id);
        return item;
    }

    // The workers' answers arrive through the event loop, which qWaitFor runs.
    bool wait_until(const std::function<bool()>& done) {
        return QTest::qWaitFor([&] { return done() && !_queue->any_in_flight(); }, WAIT_MS);
    }
    void advance_minutes(int minutes) {
        _now_ms += qint64(minutes) * 60000;
        _queue->pump();
    }
    int records_with_call(const QString& call) {
        int n = 0;
        for (const auto& r : _qrz.records())
            for (const auto& [k, v] : r) n += k == "call" && v == call;
        return n;
    }

    struct Outcome {
        bool ok = false;
        QString logid;
        bool already = false;
        QString reason;
        Refusal kind = Refusal::none;
    };

    QTemporaryDir _dir;
    QrzStandin _qrz;
    QString _key = _qrz.api_key();
    std::unique_ptr<Storage> _store;
    std::unique_ptr<UploadQueue> _queue;
    std::map<qint64, Outcome> _outcomes;
    std::map<qint64, QString> _waiting;
    qint64 _now_ms = QDateTime(QDate(2024, 5, 1), QTime(13, 0), Qt::UTC).toMSecsSinceEpoch();
};

// A field day's backlog, more than the Logged QSOs table shows, logged
// without a key: after a restart with the key, every QSO reaches QRZ once,
// oldest first, and QSOs already settled are left alone.
TEST_F(QueueOnItsOwn, RestoresEveryWaitingQsoInLoggedOrder) {
    constexpr int WAITING = 520;
    std::vector<qint64> waiting;
    for (int i = 0; i < WAITING; ++i) {
        const QTime on = QTime(0, 0).addSecs(60 * i);
        const qint64 id = store_qso(on, QStringLiteral("DL%1ABC").arg(i));
        waiting.push_back(id);
        // Settled rows in between: neither is sent again.
        if (i == 10) _store->update_status(store_qso(on, QStringLiteral("OK1OK")), UploadState::ok, QString("1"));
        if (i == 20)
            _store->update_status(store_qso(on, QStringLiteral("FA1IL")), UploadState::fail, std::nullopt,
                                  QString("Wrong band"), Refusal::other);
    }
    // One of them had been tried before and waits for its next try.
    _store->save_upload_state(UploadQueueState{waiting[3], 2, _now_ms + 60000, QStringLiteral("QRZ HTTP error: 500")});

    UploadQueue& queue = make_queue();
    EXPECT_EQ(queue.restore(), WAITING);
    EXPECT_EQ(queue.waiting_count(), WAITING);
    queue.set_logbook_checked();
    ASSERT_TRUE(wait_until([&] { return int(_outcomes.size()) == WAITING - 1; }));
    EXPECT_FALSE(_outcomes.count(waiting[3]));  // not before its next try
    advance_minutes(1);
    ASSERT_TRUE(wait_until([&] { return int(_outcomes.size()) == WAITING; }));

    EXPECT_EQ(_qrz.insert_count(), WAITING);
    EXPECT_EQ(records_with_call("OK1OK") + records_with_call("FA1IL"), 0);
    // Oldest first (the one that waited for its try came last).
    std::vector<QString> sent_calls;
    for (const auto& r : _qrz.requests()) {
        if (r.action != u"INSERT") continue;
        const RecordList rec = adif_records(r.value("ADIF"));
        sent_calls.push_back(rec.front()->get(u"call"));
    }
    ASSERT_EQ(int(sent_calls.size()), WAITING);
    EXPECT_EQ(sent_calls.front(), "DL0ABC");
    EXPECT_EQ(sent_calls[WAITING - 2], QStringLiteral("DL%1ABC").arg(WAITING - 1));
    EXPECT_EQ(sent_calls.back(), "DL3ABC");
    for (qint64 id : waiting) {
        EXPECT_TRUE(_outcomes[id].ok) << id;
        EXPECT_EQ(_store->get_qso(id)->qrz_status, UploadState::ok);
    }
    EXPECT_TRUE(_store->list_upload_states().empty());
    EXPECT_TRUE(_store->list_waiting_uploads().empty());
}

// WSJT-X logged the same QSO twice: the second upload meets QRZ's duplicate
// answer, and the record it finds is the first row's, so it is a real
// duplicate (a retry would replace it), not this row's own upload.
TEST_F(QueueOnItsOwn, TheSameQsoLoggedTwiceIsADuplicate) {
    const qint64 first = store_qso();
    const qint64 second = store_qso();
    UploadQueue& queue = make_queue();
    queue.add(item_of(first));
    queue.add(item_of(second));
    ASSERT_TRUE(wait_until([&] { return _outcomes.size() == 2; }));
    EXPECT_TRUE(_outcomes[first].ok);
    EXPECT_FALSE(_outcomes[first].already);
    EXPECT_FALSE(_outcomes[second].ok);
    EXPECT_EQ(_outcomes[second].kind, Refusal::duplicate);
    EXPECT_EQ(_outcomes[second].reason, "Unable to add QSO to database: duplicate");
    EXPECT_EQ(records_with_call("DL1ABC"), 1);
}

// QRZ down (every INSERT answered with an HTTP error): one QSO is tried
// per step of the back-off, the QSOs logged meanwhile wait behind it, and
// once QRZ answers again they all follow, each on QRZ once.
TEST_F(QueueOnItsOwn, WhileQrzIsDownOneQsoIsTriedPerStepAndTheRestFollow) {
    _qrz.set_insert_fault(QrzStandinInsertFault::Http500WithoutStoring);
    UploadQueue& queue = make_queue();
    int unreachable = 0, reachable = 0;
    QObject::connect(&queue, &UploadQueue::unreachable, [&](const QString&) { ++unreachable; });
    QObject::connect(&queue, &UploadQueue::reachable, [&] { ++reachable; });
    auto insert_requests = [&] {
        int n = 0;
        for (const auto& r : _qrz.requests()) n += r.action == u"INSERT";
        return n;
    };
    std::vector<qint64> ids;
    for (int i = 0; i < 6; ++i) ids.push_back(store_qso(QTime(12, i, 0), QStringLiteral("DL%1ABC").arg(i)));
    queue.add(item_of(ids[0]));
    ASSERT_TRUE(wait_until([&] { return unreachable == 1; }));
    EXPECT_TRUE(queue.qrz_down());
    for (std::size_t i = 1; i < ids.size(); ++i) queue.add(item_of(ids[i]));
    QTest::qWait(300);
    EXPECT_EQ(insert_requests(), 1) << "logged while QRZ is down: they wait";
    EXPECT_EQ(queue.summary(), "6 uploads waiting \u00b7 next try in 1 min");

    // One try per step: after 1, 2 and 4 minutes.
    int tries = 1;
    for (int step : {1, 2, 4}) {
        advance_minutes(step - 1);
        QTest::qWait(200);
        EXPECT_EQ(insert_requests(), tries) << "not before the step of " << step << " min";
        advance_minutes(1);
        ASSERT_TRUE(wait_until([&] { return unreachable == tries + 1; }));
        EXPECT_EQ(insert_requests(), ++tries);
    }
    EXPECT_EQ(queue.summary(), "6 uploads waiting \u00b7 next try in 8 min");
    EXPECT_EQ(_outcomes.size(), 0u);

    // QRZ answers again: the next try gets through and the rest follow.
    _qrz.set_insert_fault(QrzStandinInsertFault::None);
    advance_minutes(8);
    ASSERT_TRUE(wait_until([&] { return _outcomes.size() == ids.size(); }));
    EXPECT_EQ(reachable, 1);
    EXPECT_FALSE(queue.qrz_down());
    EXPECT_EQ(insert_requests(), tries + int(ids.size()));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_TRUE(_outcomes[ids[i]].ok) << i;
        EXPECT_EQ(records_with_call(QStringLiteral("DL%1ABC").arg(i)), 1) << i;
    }
}

// A transient failure saves the QSO's place: a new queue (the next start)
// picks up its number of attempts and its next try.
TEST_F(QueueOnItsOwn, SavesItsStateWhileAQsoWaits) {
    const qint64 id = store_qso();
    _qrz.set_insert_fault(QrzStandinInsertFault::Http500WithoutStoring);
    UploadQueue& queue = make_queue();
    queue.add(item_of(id));
    ASSERT_TRUE(wait_until([&] { return _waiting.count(id) > 0; }));
    const std::vector<UploadQueueState> saved = _store->list_upload_states();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].qso_id, id);
    EXPECT_EQ(saved[0].attempts, 1);
    EXPECT_EQ(saved[0].next_try_ms, _now_ms + 60000);
    EXPECT_EQ(saved[0].last_error, "QRZ HTTP error: 500");

    _queue.reset();
    _qrz.set_insert_fault(QrzStandinInsertFault::None);
    UploadQueue& again = make_queue();
    ASSERT_EQ(again.restore(), 1);
    again.set_logbook_checked();
    QTest::qWait(300);
    EXPECT_FALSE(_outcomes.count(id));  // its next try is still ahead
    advance_minutes(1);
    ASSERT_TRUE(wait_until([&] { return _outcomes.count(id) > 0; }));
    EXPECT_TRUE(_outcomes[id].ok);
    EXPECT_TRUE(_store->list_upload_states().empty());
}

// Each order of events around a lost or misleading answer ends with the
// QSO on QRZ exactly once and the row telling the truth.
TEST_F(QueueOnItsOwn, ExactlyOnceWhenAnAnswerIsLost) {
    struct Case {
        const char* name;
        QrzStandinInsertFault fault;
        bool fault_once;
        bool on_qrz_before;  // QRZ and the cached logbook hold the QSO already
        bool ok;             // the final outcome
        bool already;        // found on QRZ rather than answered
        Refusal kind;        // when refused
        int minutes;         // the clock moves on this much before the end
    };
    const Case cases[] = {
        {"stored then dropped once", QrzStandinInsertFault::StoreThenDrop, true, false, true, true, Refusal::none, 0},
        {"stored then dropped every time", QrzStandinInsertFault::StoreThenDrop, false, false, true, true,
         Refusal::none, 0},
        {"500 after storing", QrzStandinInsertFault::StoreThenHttp500, false, false, true, true, Refusal::none, 0},
        {"500 before storing, then a good try", QrzStandinInsertFault::Http500WithoutStoring, true, false, true,
         false, Refusal::none, 1},
        {"real duplicate", QrzStandinInsertFault::None, false, true, false, false, Refusal::duplicate, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _queue.reset();
        _outcomes.clear();
        _waiting.clear();
        _qrz.clear_records();
        _qrz.clear_requests();
        _qrz.reset_behaviour();
        _store->replace_qrz_logbook({});
        const qint64 id = store_qso();
        if (c.on_qrz_before) {
            const test::StandinFields fields{{"call", "DL1ABC"}, {"qso_date", "20240501"}, {"time_on", "123415"},
                                       {"band", "20m"},    {"mode", "FT8"},         {"app_qrzlog_logid", "4711"}};
            _qrz.add_record(fields);
            RecordList cache = adif_records(QStringLiteral(
                "<call:6>DL1ABC<qso_date:8>20240501<time_on:6>123415<band:3>20m<mode:3>FT8"
                "<app_qrzlog_logid:4>4711<eor>"));
            _store->replace_qrz_logbook(cache);
        }
        _qrz.set_insert_fault(c.fault, c.fault_once);
        const int inserts_before = _qrz.insert_count();

        UploadQueue& queue = make_queue();
        queue.add(item_of(id));
        if (c.minutes > 0) {
            ASSERT_TRUE(wait_until([&] { return _waiting.count(id) > 0; }));
            EXPECT_FALSE(_outcomes.count(id));
            advance_minutes(c.minutes);
        }
        ASSERT_TRUE(wait_until([&] { return _outcomes.count(id) > 0; }));
        const Outcome& o = _outcomes[id];
        EXPECT_EQ(o.ok, c.ok) << o.reason.toStdString();
        EXPECT_EQ(o.already, c.already);
        EXPECT_EQ(records_with_call("DL1ABC"), 1);  // on QRZ exactly once
        EXPECT_GE(_qrz.insert_count() - inserts_before, 1);
        if (c.ok) {
            // The row names QRZ's record of it.
            const std::vector<test::StandinFields> on_qrz = _qrz.records();
            ASSERT_EQ(on_qrz.size(), 1u);
            QString logid;
            for (const auto& [k, v] : on_qrz.front())
                if (k == "app_qrzlog_logid") logid = v;
            EXPECT_EQ(o.logid, logid);
        } else {
            EXPECT_EQ(o.kind, c.kind);
            EXPECT_TRUE(o.reason.contains(u"duplicate", Qt::CaseInsensitive)) << o.reason.toStdString();
        }
        EXPECT_TRUE(queue.waiting_count() == 0);
    }
}

// With automatic retries off, an answer lost before QRZ stored anything is
// a failure at once, and a duplicate answer keeps its kind so that the
// operator's retry replaces it.
TEST_F(QueueOnItsOwn, OpenOutcomesWithoutAutomaticRetries) {
    struct Case {
        const char* name;
        QrzStandinInsertFault fault;
        bool always_duplicate;
        Refusal kind;
        const char* reason;
    };
    const Case cases[] = {
        {"500 before storing", QrzStandinInsertFault::Http500WithoutStoring, false, Refusal::other,
         "QRZ HTTP error: 500"},
        {"duplicate answer, nothing on QRZ", QrzStandinInsertFault::None, true, Refusal::duplicate,
         "Unable to add QSO to database: duplicate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _queue.reset();
        _outcomes.clear();
        _qrz.clear_records();
        _qrz.reset_behaviour();
        _qrz.set_insert_fault(c.fault);
        _qrz.set_insert_always_duplicate(c.always_duplicate);
        const qint64 id = store_qso();
        UploadQueue& queue = make_queue(/*auto_retry=*/false);
        queue.add(item_of(id));
        ASSERT_TRUE(wait_until([&] { return _outcomes.count(id) > 0; }));
        EXPECT_FALSE(_outcomes[id].ok);
        EXPECT_EQ(_outcomes[id].kind, c.kind);
        EXPECT_EQ(_outcomes[id].reason, c.reason);
        EXPECT_EQ(_store->get_qso(id)->qrz_refusal, c.kind);
    }
}

}  // namespace
}  // namespace vantrel
