// The upload queue on the real window and application, uploading to the
// local QRZ stand-in: transient failures retried by themselves on a clock
// the test moves, refusals never re-sent, a refused key pausing the queue, no
// key yet, interrupted uploads looked up in the fetched logbook first, the
// saved queue state, and QSOs that meet a locked database.

#include "support/app_harness.h"
#include "support/sample_qso.h"

#include "core/logbook/upload_queue.h"
#include "core/adif/adif.h"
#include "core/wsjtx/codec.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>
#include <sqlite3.h>

namespace vantrel {
namespace {

using test::QrzStandinFault;
using test::QrzStandinInsertFault;
using test::qso_message;

constexpr int WAIT_MS = 20000;

TEST(UploadBackoff, OneTwoFourEightSixteenThenEveryHalfHour) {
    const std::pair<int, int> cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {50, 30}};
    for (const auto& [attempts, minutes] : cases) EXPECT_EQ(upload_backoff_minutes(attempts), minutes) << attempts;
}

class UploadQueueTest : public test::AppHarness {
protected:
    void SetUp() override {
        AppHarness::SetUp();
        qrz();  // uploads go to the stand-in, with its key saved
        _cfg["wsjtx_port"] = 2237;  // no receiver runs: no autostart
        // The test drives the connection test and the fetch itself.
        _autostart = false;
    }

    // Starts the application with the queue on the test's clock.
    void launch() {
        start();
        queue().now_ms = [this] { return _now_ms; };
    }
    UploadQueue& queue() { return _app->pipeline().upload_queue(); }
    SortableTableModel* model() { return _window->qso_view->table_model(); }
    QString cell(RowId iid, const char* column) { return model()->cell(iid, QString::fromLatin1(column)); }
    QString status_row() { return _window->lbl_uploads->text(); }

    // The clock moves on; the queue looks at once.
    void advance_minutes(double minutes) {
        _now_ms += qint64(minutes * 60000);
        queue().pump();
    }

    RowId log_qso(const WsjtxMessage& m = qso_message()) {
        const int before = model()->row_count();
        _app->receiver().message_queue().put(m);
        _app->receiver().drain_messages();
        if (model()->row_count() <= before) return NO_ROW;
        RowId newest = NO_ROW;
        for (RowId id : model()->row_ids()) newest = std::max(newest, id);
        return newest;
    }
    int inserts() {
        int n = 0;
        for (const auto& r : qrz().requests()) n += r.action == u"INSERT";
        return n;
    }
    // Waits until the stand-in has answered `n` INSERTs and the queue has
    // taken the last answer.
    bool wait_inserts(int n) {
        return QTest::qWaitFor(
            [&] {
                _app->receiver().drain_messages();
                return inserts() >= n && !queue().any_in_flight();
            },
            WAIT_MS);
    }
    // Waits until the row's detail starts with `prefix` (the queue's answer
    // to the last send taken).
    bool wait_detail(RowId iid, const QString& prefix) {
        const bool ok = QTest::qWaitFor(
            [&] {
                _app->receiver().drain_messages();
                return cell(iid, "detail").startsWith(prefix) && !queue().any_in_flight();
            },
            WAIT_MS);
        if (!ok) ADD_FAILURE() << "detail is: " << cell(iid, "detail").toStdString();
        return ok;
    }
    // Records on the stand-in with this call.
    int on_qrz(const QString& call) {
        int n = 0;
        for (const auto& r : qrz().records())
            for (const auto& [k, v] : r)
                if (k == "call" && v == call) ++n;
        return n;
    }

    qint64 _now_ms = QDateTime(QDate(2024, 5, 1), QTime(13, 0), Qt::UTC).toMSecsSinceEpoch();
};

// QRZ out of reach, or answering with HTTP errors: the QSO waits, tried
// again by itself after 1 and 2 minutes, and reaches QRZ exactly once.
TEST_F(UploadQueueTest, TransientFailuresAreRetriedByThemselves) {
    struct Case {
        const char* name;
        QrzStandinFault fault;
        const char* reason;
    };
    const Case cases[] = {{"connection dropped", QrzStandinFault::DropConnection, "Could not connect to QRZ: "},
                          {"HTTP 500", QrzStandinFault::Http500, "QRZ HTTP error: 500"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qrz().clear_requests();
        qrz().clear_records();
        qrz().set_fault(c.fault);
        if (!_app) launch();
        const QString call = QStringLiteral("DL%1XY").arg(int(&c - cases));
        const RowId iid = log_qso(qso_message(call));
        ASSERT_NE(iid, NO_ROW);
        // (Qt may send a POST again itself when the connection drops: the
        // attempts are counted by the queue, not by the stand-in's log.)
        ASSERT_TRUE(wait_detail(iid, QStringLiteral("retry 2 in 1 min: ") + c.reason));
        EXPECT_EQ(cell(iid, "status"), "PENDING");
        EXPECT_EQ(model()->row(iid)->tag, RowTag::Pending);
        EXPECT_EQ(status_row(), "1 upload waiting \u00b7 next try in 1 min");

        // Not before its time.
        const int sent = inserts();
        advance_minutes(0.5);
        QTest::qWait(200);
        EXPECT_EQ(inserts(), sent);
        EXPECT_FALSE(queue().any_in_flight());
        // A minute on: the second try, failing too, waits two minutes.
        advance_minutes(0.6);
        ASSERT_TRUE(wait_detail(iid, "retry 3 in 2 min: "));

        // QRZ is back: the third try goes through without a click.
        qrz().reset_behaviour();
        advance_minutes(2.1);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                _app->receiver().drain_messages();
                return model()->row(iid)->tag == RowTag::Ok;
            },
            WAIT_MS));
        EXPECT_TRUE(cell(iid, "status").startsWith("OK (LOGID ")) << cell(iid, "status").toStdString();
        EXPECT_EQ(model()->row(iid)->tag, RowTag::Ok);
        EXPECT_EQ(on_qrz(call), 1);
        EXPECT_EQ(status_row(), "");
        const std::optional<QsoRow> stored = _app->store().get_qso(_app->pipeline().store_id_of(iid));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->qrz_status, UploadState::ok);
        EXPECT_TRUE(_app->store().list_upload_states().empty());
    }
}

// Uploads that fail tell the truth at once: the QRZ status turns
// "unreachable" with what waits and when the next try is, the failure is
// the last error, and a QSO logged meanwhile waits instead of being tried.
// The first upload that gets through turns the status back.
TEST_F(UploadQueueTest, QrzStatusSaysUnreachableAtOnceAndNewQsosWait) {
    qrz().set_insert_fault(QrzStandinInsertFault::Http500WithoutStoring);
    launch();
    const RowId first = log_qso();
    ASSERT_TRUE(wait_detail(first, "retry 2 in 1 min: "));
    EXPECT_EQ(_window->lbl_qrz_status->text(), "unreachable \u00b7 1 upload waiting \u00b7 next try in 1 min");
    EXPECT_EQ(_app->last_error().text(), "QRZ unreachable: QRZ HTTP error: 500");

    const int sent = inserts();
    const RowId second = log_qso(qso_message(QStringLiteral("DL2XYZ")));
    ASSERT_NE(second, NO_ROW);
    QTest::qWait(300);
    EXPECT_EQ(inserts(), sent);
    EXPECT_FALSE(queue().any_in_flight());
    EXPECT_EQ(cell(second, "detail"), "waiting: QRZ unreachable, sent once a try gets through (next try in 1 min)");
    EXPECT_EQ(_window->lbl_qrz_status->text(), "unreachable \u00b7 2 uploads waiting \u00b7 next try in 1 min");
    // Pictures of the status row (only when VANTREL_SCREENSHOT_DIR is set).
    if (const QString dir = qEnvironmentVariable("VANTREL_SCREENSHOT_DIR"); !dir.isEmpty()) {
        for (const QSize size : {QSize(1280, 800), QSize(1920, 1080)}) {
            _window->resize(size);
            _window->show();
            QTest::qWait(100);
            _window->grab().save(QStringLiteral("%1/screenshot-qrz-unreachable-%2x%3.png")
                                     .arg(dir)
                                     .arg(size.width())
                                     .arg(size.height()));
        }
    }

    qrz().set_insert_fault(QrzStandinInsertFault::None);
    advance_minutes(1.1);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model()->row(first)->tag == RowTag::Ok && model()->row(second)->tag == RowTag::Ok; }, WAIT_MS));
    EXPECT_EQ(_window->lbl_qrz_status->text(), "OK (uploads accepted)");
    EXPECT_EQ(on_qrz("DL1ABC"), 1);
    EXPECT_EQ(on_qrz("DL2XYZ"), 1);
    EXPECT_EQ(status_row(), "");
}

// A QSO waiting for its next try goes at once after a working connection
// test, and its attempts survive a restart of the program.
TEST_F(UploadQueueTest, WaitingUploadsGoAfterAConnectionTestAndSurviveARestart) {
    qrz().set_fault(QrzStandinFault::Http500);
    launch();
    const RowId iid = log_qso();
    ASSERT_TRUE(wait_inserts(1));
    const qint64 id = _app->pipeline().store_id_of(iid);
    const std::vector<UploadQueueState> saved = _app->store().list_upload_states();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].qso_id, id);
    EXPECT_EQ(saved[0].attempts, 1);
    EXPECT_EQ(saved[0].next_try_ms, _now_ms + 60000);
    EXPECT_EQ(saved[0].last_error, "QRZ HTTP error: 500");

    // Restarted: the row is back in the queue with its attempts (and waits
    // for the first fetch before it is sent again).
    stop();
    launch();
    const RowId again = _app->pipeline().row_of(id);
    ASSERT_NE(again, NO_ROW);
    EXPECT_TRUE(queue().contains(id));
    _app->pipeline().logbook_checked();
    advance_minutes(0.1);
    QTest::qWait(200);
    EXPECT_EQ(inserts(), 1);  // not due yet

    // A working connection test sends it at once.
    qrz().reset_behaviour();
    _window->btn_test_qrz->click();
    ASSERT_TRUE(wait_inserts(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(again, "status").startsWith("OK (LOGID "); }, WAIT_MS));
    EXPECT_EQ(on_qrz("DL1ABC"), 1);
}

// A field day logged without a key: more QSOs wait than the Logged QSOs
// table shows. After a restart with the key every one of them reaches QRZ,
// shown or not.
TEST_F(UploadQueueTest, BacklogLargerThanTheTableIsUploadedAfterARestart) {
    constexpr int BACKLOG = 520;
    ASSERT_TRUE(QDir().mkpath(CONFIG_DIR()));
    std::vector<qint64> ids;
    {
        Storage pre(DB_FILE());
        for (int i = 0; i < BACKLOG; ++i) {
            WsjtxMessage m = qso_message(QStringLiteral("DL%1ABC").arg(i), 14074000, QStringLiteral("FT8"),
                                         QTime(0, 0).addSecs(60 * i));
            m.qso_logged()->band = QStringLiteral("20m");
            ids.push_back(pre.add_qso(m, build_adif_record(m)));
        }
    }
    launch();
    EXPECT_EQ(_app->pipeline().row_of(ids.front()), NO_ROW);  // older than the table shows
    EXPECT_EQ(queue().waiting_count(), BACKLOG);
    _app->pipeline().logbook_checked();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            _app->receiver().drain_messages();
            return queue().waiting_count() == 0 && !queue().any_in_flight();
        },
        180000));
    EXPECT_EQ(inserts(), BACKLOG);
    for (qint64 id : ids) EXPECT_EQ(_app->store().get_qso(id)->qrz_status, UploadState::ok) << id;
}

// A refusal (wrong band, a duplicate) is never sent again by itself.
TEST_F(UploadQueueTest, RefusalIsNeverResent) {
    qrz().set_body_override(QByteArray("RESULT=FAIL&REASON=wrong band"));
    launch();
    const RowId iid = log_qso();
    ASSERT_TRUE(wait_inserts(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return cell(iid, "status") == "FAILED"; }, WAIT_MS));
    EXPECT_EQ(cell(iid, "detail"), "wrong band");
    advance_minutes(24 * 60);
    _window->btn_test_qrz->click();  // a working connection changes nothing
    QTest::qWait(500);
    _app->receiver().drain_messages();
    EXPECT_EQ(inserts(), 1);
    EXPECT_EQ(status_row(), "");
}

// A refused key pauses the queue: nothing more is sent, whatever the clock
// says, until a connection test succeeds; then the QSO goes through.
TEST_F(UploadQueueTest, RefusedKeyPausesUntilAConnectionTestSucceeds) {
    qrz().set_body_override(QByteArray("RESULT=AUTH&REASON=invalid api key"));
    launch();
    const RowId iid = log_qso();
    ASSERT_TRUE(wait_inserts(1));
    const RowId second = log_qso(qso_message(QStringLiteral("K2XYZ")));
    EXPECT_TRUE(queue().paused());
    EXPECT_EQ(status_row(), "QRZ: key refused \u2014 uploads paused");
    EXPECT_EQ(cell(iid, "status"), "PENDING");
    EXPECT_TRUE(cell(iid, "detail").startsWith("uploads paused, QRZ refused the key: invalid api key"))
        << cell(iid, "detail").toStdString();
    advance_minutes(120);
    QTest::qWait(300);
    EXPECT_EQ(inserts(), 1);

    qrz().set_body_override(std::nullopt);
    _window->btn_test_qrz->click();
    ASSERT_TRUE(wait_inserts(3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model()->row(second)->tag == RowTag::Ok; }, WAIT_MS));
    EXPECT_EQ(model()->row(iid)->tag, RowTag::Ok);
    EXPECT_FALSE(queue().paused());
}

// Without a key the QSOs wait (instead of failing); a saved key sends them.
TEST_F(UploadQueueTest, WithoutAKeyQsosWaitForOne) {
    const QString key = qrz().api_key();
    _cfg["qrz_api_key"] = "";
    launch();
    const RowId iid = log_qso();
    QTest::qWait(300);
    EXPECT_EQ(inserts(), 0);
    EXPECT_EQ(cell(iid, "status"), "PENDING");
    EXPECT_EQ(cell(iid, "detail"), "waiting for a QRZ API key");
    EXPECT_EQ(status_row(), "1 upload waiting for a QRZ API key");

    _app->live().api_key.set_value(key);
    _app->settings_dialog().save_settings();
    ASSERT_TRUE(wait_inserts(1));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model()->row(iid)->tag == RowTag::Ok; }, WAIT_MS));
}

// The program closed while an upload ran: at the next start the QSO is
// looked up in the fetched logbook before it is sent again.
TEST_F(UploadQueueTest, InterruptedUploadsAreLookedUpBeforeTheyAreSentAgain) {
    struct Case {
        const char* name;
        bool on_qrz;     // QRZ took the first attempt and shows it in the logbook
        bool fetched;    // the logbook fetch of the run saw it (else the cache is empty)
        bool duplicate;  // QRZ answers a re-send as a duplicate
        const char* status_prefix;
        int inserts;
    };
    const Case cases[] = {
        {"found in the logbook", true, true, false, "OK (LOGID 4711, already on QRZ)", 0},
        // The cache did not show it yet: QRZ's duplicate answer is looked up.
        {"duplicate answer", true, false, true, "OK (LOGID 4711, already on QRZ)", 1},
        {"never reached QRZ", false, true, false, "OK (LOGID ", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        stop();
        ASSERT_TRUE(QDir().mkpath(CONFIG_DIR()));
        QFile::remove(DB_FILE());
        qrz().clear_records();
        qrz().clear_requests();
        qrz().reset_behaviour();
        qint64 id = 0;
        {
            Storage pre(DB_FILE());
            WsjtxMessage m = qso_message();
            m.qso_logged()->band = QStringLiteral("20m");
            id = pre.add_qso(m, build_adif_record(m));
        }
        if (c.on_qrz)
            qrz().add_record({{"call", "DL1ABC"}, {"qso_date", "20240501"}, {"time_on", "123415"},
                              {"band", "20m"}, {"mode", "FT8"}, {"app_qrzlog_logid", "4711"}});
        qrz().set_insert_always_duplicate(c.duplicate);
        launch();
        const RowId iid = _app->pipeline().row_of(id);
        ASSERT_NE(iid, NO_ROW);
        EXPECT_EQ(cell(iid, "status"), "pending");
        QTest::qWait(200);
        EXPECT_EQ(inserts(), 0);  // nothing before the logbook is known

        if (c.fetched) _app->logbook_sync().fetch_logbook(true);
        else _app->pipeline().logbook_checked();  // a fetch that failed
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                _app->receiver().drain_messages();
                return cell(iid, "status").startsWith(QString::fromLatin1(c.status_prefix));
            },
            WAIT_MS))
            << cell(iid, "status").toStdString();
        EXPECT_EQ(inserts(), c.inserts);
        EXPECT_EQ(_app->store().get_qso(id)->qrz_status, UploadState::ok);
    }
}

// Another program holds the database locked: the QSO shows at once, is
// uploaded, and is stored as soon as the lock is gone.
TEST_F(UploadQueueTest, LockedDatabaseDelaysTheWriteButNothingIsLost) {
    launch();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DB_FILE().toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    const RowId iid = log_qso();
    ASSERT_NE(iid, NO_ROW);
    EXPECT_LT(_app->pipeline().store_id_of(iid), 0);
    EXPECT_TRUE(cell(iid, "detail").startsWith("not saved yet, retrying: StorageError: database is locked"))
        << cell(iid, "detail").toStdString();
    EXPECT_EQ(_app->last_error().text(), "StorageError: database is locked");
    ASSERT_TRUE(wait_inserts(1));

    QTest::qWait(QsoPipeline::WRITE_RETRY_MS + 500);
    EXPECT_LT(_app->pipeline().store_id_of(iid), 0);  // still locked
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    ASSERT_TRUE(QTest::qWaitFor([&] { return _app->pipeline().unsaved_count() == 0; },
                                QsoPipeline::WRITE_RETRY_MS * 3));
    const std::optional<QsoRow> stored = _app->store().get_qso(_app->pipeline().store_id_of(iid));
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->qrz_status, UploadState::ok);
    EXPECT_EQ(on_qrz("DL1ABC"), 1);
}

// Closing while a QSO waits in the event queue and another could not be
// written yet: both are in the database afterwards.
TEST_F(UploadQueueTest, CloseStoresEveryLoggedQso) {
    qrz().set_fault(QrzStandinFault::Stall);
    launch();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DB_FILE().toUtf8().constData(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_NE(log_qso(qso_message(QStringLiteral("AA1AA"))), NO_ROW);  // meets the lock
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    _app->receiver().message_queue().put(qso_message(QStringLiteral("BB1BB")));  // not drained yet
    _app->close();
    stop();
    stop_qrz();
    Storage after(DB_FILE());
    QStringList calls;
    for (const QsoRow& r : after.list_qsos()) calls << r.dx_call;
    calls.sort();
    EXPECT_EQ(calls, (QStringList{"AA1AA", "BB1BB"}));
}

}  // namespace
}  // namespace vantrel
