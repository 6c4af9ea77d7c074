// The SQLite store on real database files in a temporary folder.
#include "core/store/storage.h"
#include "core/store/logbook_refresh.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <functional>
#include <map>
#include <thread>

#include <QDateTime>
#include <QFileInfo>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace vantrel;

namespace {

// Exercises the SQLite store through its own calls and checks the outcome both through its getters
// and through a second raw connection, which can also plant an old layout or triggers beneath it.
// A test using this fixture gets its own temporary folder, so no database is carried from one test
// to the next. Sample inputs come from qso() and record(), and a test changes just the field it is
// about. The refresh plan and the in-memory merge are tested without a file, on values alone.
// Where a write is made to fail, the test reads back rows and time stamp together, because they
// must change in one transaction or not at all.
class StorageTest : public ::testing::Test {
protected:
    QTemporaryDir _dir;
    // Naming the file does not create it. The first open does, whether by the store or by
    // raw_exec(), so a test decides which layout the store finds.
    QString path() const { return _dir.filePath("qsos.db"); }

    // Runs SQL on a second, independent connection to the same file.
    void raw_exec(const char* sql) {
        // An ASSERT that fails in here returns from this helper only. The calling test runs on,
        // with the failure recorded.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &db), SQLITE_OK);
        char* err = nullptr;
        const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &err);
        // The message is copied before sqlite3_free() releases it, and it stays null on success.
        // The result is checked only after the connection is closed, so a failing statement does
        // not leave it open.
        const std::string msg = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << msg;
    }
    // Returns the first column of each row as text. SQL that does not compile gives an empty list
    // rather than an error.
    std::vector<std::string> raw_strings(const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open(path().toUtf8().constData(), &db);
        sqlite3_stmt* st = nullptr;
        std::vector<std::string> out;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK) {
            while (sqlite3_step(st) == SQLITE_ROW) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                // SQLite returns a null pointer for a NULL value, from which no std::string may be
                // built, so a marker stands in. Numbers arrive converted to text, which is why a
                // COUNT(*) can be compared with "3".
                out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
            }
        }
        // The statement has to go first: sqlite3_close() refuses to close a connection that still
        // has one. Finalizing a null statement, as after a failed prepare, does nothing.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
};

QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// Start and end times differ, so a test can tell which of them was stored. The start also has half
// a second, which must not show up in the stored time.
QsoLogged qso(const QString& call) {
    QsoLogged q;
    q.dx_call = call;
    q.dx_grid = "JN47";
    q.mode = "FT8";
    q.report_sent = "-12";
    q.report_received = "-08";
    q.datetime_on = utc(2024, 5, 1, 12, 34, 15, 500);
    q.datetime_off = utc(2024, 5, 1, 12, 35, 30);
    q.tx_frequency_hz = 14074000;
    q.my_call = "K1ABC";
    q.band = "20m";
    return q;
}

// Builds a record as fetched, with its id under app_qrzlog_logid; the cache returns it under
// logid. A null logid leaves the key out altogether. No mode is set, so tests that need one add
// it.
RecordPtr record(const char* call, const char* date, const char* time, const char* logid) {
    auto r = std::make_shared<LogbookRecord>();
    r->set(u"call", QString(call));
    r->set(u"qso_date", QString(date));
    r->set(u"time_on", QString(time));
    r->set(u"band", QString("20m"));
    r->set(u"distance", QString("1234"));  // not a cache column
    if (logid) r->set(u"app_qrzlog_logid", QString(logid));
    r->set(u"name", QString::fromUtf8("Jürgen"));
    return r;
}

// Either no fraction or exactly six digits, and the offset written as +00:00 rather than Z. The
// anchors reject any text around the time stamp.
const QRegularExpression ISO_RE(
    R"(^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{6})?\+00:00$)");

}  // namespace

TEST(IsoUtc, FractionOnlyWhenNotWholeSecond) {
    using namespace std::chrono;
    const system_clock::time_point whole = sys_days{year{2024} / 5 / 1} + hours{12};
    EXPECT_EQ(_iso_utc(whole), "2024-05-01T12:00:00+00:00");
    EXPECT_EQ(_iso_utc(whole + microseconds{250000}), "2024-05-01T12:00:00.250000+00:00");
    EXPECT_EQ(_iso_utc(whole + microseconds{7}), "2024-05-01T12:00:00.000007+00:00");
    // Before the epoch the split into seconds must round down: -1 microsecond is second -1 plus
    // 999999 microseconds. Rounding towards zero would land in 1970 with a negative fraction.
    EXPECT_EQ(_iso_utc(system_clock::time_point{} - microseconds{1}), "1969-12-31T23:59:59.999999+00:00");
}

TEST_F(StorageTest, NewFileGetsEmptyTablesAndReopeningChangesNothing) {
    {
        Storage s(path());
        EXPECT_TRUE(s.list_qsos().empty());
        EXPECT_EQ(s.count_qrz_logbook(), 0);
        EXPECT_EQ(s.get_meta("qrz_logbook_updated_at"), std::nullopt);
        // The default is for a missing key only. A stored empty string wins over it, as the
        // reopening test below checks.
        EXPECT_EQ(s.get_meta("nothing", QString("dflt")), QString("dflt"));
        s.add_qso(qso("DL1ABC"), "<call:6>DL1ABC<eor>");
        s.close();
    }
    // The CREATE statements are compared as text, so a column added or a table rebuilt on the
    // second open would show.
    const auto schema = raw_strings("SELECT sql FROM sqlite_master WHERE type='table' ORDER BY name");
    Storage again(path());
    EXPECT_EQ(again.list_qsos().size(), 1u);
    again.close();
    EXPECT_EQ(raw_strings("SELECT sql FROM sqlite_master WHERE type='table' ORDER BY name"), schema);
    // SQLite's own tables are filtered out, such as sqlite_sequence, which it creates for
    // AUTOINCREMENT ids.
    EXPECT_EQ(raw_strings("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"),
              (std::vector<std::string>{"meta", "qrz_logbook", "qsos", "upload_queue"}));
}

// Named values: set, replaced, kept by the file; a fresh cache keeps them
// (the cache's own time stamp is one of them).
TEST_F(StorageTest, NamedValuesSetReplacedAndKeptAcrossReopen) {
    {
        Storage s(path());
        s.set_meta("qrz_book_status", "{\"callsign\":\"TE5T\"}");
        s.set_meta("other", "");
        s.set_meta("qrz_book_status", "{\"callsign\":\"W1AW/P\"}");
        // Replacing the cache with nothing still writes its time stamp into the same table, and
        // must leave the other named values there alone.
        s.replace_qrz_logbook({});
        EXPECT_EQ(s.get_meta("qrz_book_status"), QString("{\"callsign\":\"W1AW/P\"}"));
        s.close();
    }
    Storage again(path());
    EXPECT_EQ(again.get_meta("qrz_book_status"), QString("{\"callsign\":\"W1AW/P\"}"));
    EXPECT_EQ(again.get_meta("other", QString("dflt")), QString(""));
    EXPECT_TRUE(again.get_meta("qrz_logbook_updated_at").has_value());
    again.close();
    // The three are qrz_book_status, other and the cache's time stamp. Setting qrz_book_status
    // twice must leave one row, not two.
    EXPECT_EQ(raw_strings("SELECT COUNT(*) FROM meta"), (std::vector<std::string>{"3"}));
}

// The new database file is its owner's alone, whatever the umask; its
// journal files follow it.
TEST_F(StorageTest, NewFileIsReadableByItsOwnerOnly) {
    // Mask 0 removes no permission and 022 is a common setting. 0277 also takes the owner's write
    // bit: a file created with 0600 would come out as 0400, so the creation mode alone cannot give
    // the expected result.
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(0277)}) {
        SCOPED_TRACE(mask);
        // Without this the second round would open the file of the first, which already has its
        // permissions.
        QFile::remove(path());
        // The mask belongs to the whole process, so the old one is kept and put back as soon as
        // the store is gone.
        const mode_t previous = ::umask(mask);
        {
            Storage s(path());
            s.add_qso(qso("DL1ABC"), "<call:6>DL1ABC<eor>");
        }
        ::umask(previous);
        struct stat st {};
        ASSERT_EQ(::stat(path().toUtf8().constData(), &st), 0);
        // st_mode also carries the file type, and the mask leaves just the permission bits.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        Storage again(path());
        EXPECT_EQ(again.list_qsos().size(), 1u);
    }
}

TEST_F(StorageTest, OldLayoutGainsLogidAndNameKeepingRows) {
    // Written before any store opens the file, so the constructor meets tables that lack the newer
    // columns. The three rows cover an accepted upload, a refusal as a duplicate and another
    // refusal.
    raw_exec(
        "CREATE TABLE qsos (id INTEGER PRIMARY KEY AUTOINCREMENT, received_at TEXT NOT NULL,"
        " qso_date TEXT, time_on TEXT, dx_call TEXT, dx_grid TEXT, band TEXT, mode TEXT,"
        " rst_sent TEXT, rst_received TEXT, my_call TEXT, adif TEXT,"
        " qrz_status TEXT NOT NULL DEFAULT 'PENDING', qrz_logid TEXT, qrz_reason TEXT);"
        "INSERT INTO qsos (received_at, dx_call, qrz_status, qrz_logid) VALUES"
        " ('2023-01-01T00:00:00+00:00', 'W1AW', 'OK', '77');"
        "INSERT INTO qsos (received_at, dx_call, qrz_status, qrz_reason) VALUES"
        " ('2023-01-01T00:01:00+00:00', 'K2AA', 'FAIL', 'Unable to add QSO to database: Duplicate'),"
        " ('2023-01-01T00:02:00+00:00', 'K3AA', 'FAIL', 'Wrong band');"
        "CREATE TABLE qrz_logbook (id INTEGER PRIMARY KEY AUTOINCREMENT, call TEXT, qso_date TEXT,"
        " time_on TEXT, band TEXT, mode TEXT, rst_sent TEXT, rst_rcvd TEXT, gridsquare TEXT);"
        "INSERT INTO qrz_logbook (call, qso_date, time_on, band) VALUES ('K1ABC', '20230101', '1200', '40m');"
        "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT);");
    Storage s(path());
    const RecordList rows = s.get_qrz_logbook();
    ASSERT_EQ(rows.size(), 1u);
    const LogbookRecord& r = *rows[0];
    QStringList keys;
    // The key order is the column order. Columns added to an existing table go to its end, so
    // logid and those after it follow gridsquare.
    for (int i = 0; i < r.size(); ++i) keys << r.key_at(i);
    // The columns added since, empty until the next fetch fills them.
    EXPECT_EQ(keys.join(','),
              "id,call,qso_date,time_on,band,mode,rst_sent,rst_rcvd,gridsquare,logid,name,dxcc,submode,"
              "app_qrzlog_status,app_qrzlog_qsldate");
    // Null means the row is older than the column. A row written by the present code has an empty
    // text instead when the record lacks the key, so the two cases stay distinguishable.
    EXPECT_EQ(r.kind(u"dxcc"), LogbookRecord::Kind::Null);
    EXPECT_EQ(r.kind(u"app_qrzlog_status"), LogbookRecord::Kind::Null);
    EXPECT_EQ(r.kind(u"id"), LogbookRecord::Kind::Integer);
    EXPECT_EQ(r.int_at(0), 1);
    EXPECT_EQ(r.get(u"call"), "K1ABC");
    EXPECT_EQ(r.kind(u"logid"), LogbookRecord::Kind::Null);
    EXPECT_EQ(r.kind(u"name"), LogbookRecord::Kind::Null);
    EXPECT_EQ(r.kind(u"mode"), LogbookRecord::Kind::Null);
    // A null logid must not turn into an empty string in the set of known ids.
    EXPECT_TRUE(s.get_qrz_logbook_logids().isEmpty());
    const auto q = s.get_qso(1);
    ASSERT_TRUE(q);
    EXPECT_EQ(q->dx_call, "W1AW");
    EXPECT_EQ(q->qrz_status, UploadState::ok);
    EXPECT_EQ(q->qrz_logid, QString("77"));
    EXPECT_EQ(q->qso_date, "");  // null text reads as ""
    // Refusals stored before their kind was kept: read once from QRZ's text.
    EXPECT_EQ(q->qrz_refusal, Refusal::none);
    // The kind is worked out from the stored reason: the text ending in "Duplicate" gives
    // duplicate, "Wrong band" gives other, and the accepted row 1 has none.
    EXPECT_EQ(s.get_qso(2)->qrz_refusal, Refusal::duplicate);
    EXPECT_EQ(s.get_qso(3)->qrz_refusal, Refusal::other);
    // Rows from before the instance was kept have none.
    EXPECT_EQ(q->wsjtx_instance, std::nullopt);
}

TEST_F(StorageTest, AddQsoTakesStartTimeAndFillsEveryColumn) {
    Storage s(path());
    // The start time is used when it is valid, otherwise the end time, otherwise both columns are
    // empty. In the first case 12:34:15.999 must become 12:34:15: milliseconds are cut off, not
    // rounded up. An optional holding a null QDateTime counts as no start time.
    struct Case {
        const char* label;
        std::optional<QDateTime> on;
        QDateTime off;
        const char* date;
        const char* time;
    } cases[] = {
        {"on_and_off", utc(2024, 5, 1, 12, 34, 15, 999), utc(2024, 5, 1, 12, 35, 30), "2024-05-01", "12:34:15"},
        {"off_only", std::nullopt, utc(2024, 6, 2, 1, 2, 3), "2024-06-02", "01:02:03"},
        {"null_on", QDateTime(), utc(2024, 6, 2, 1, 2, 3), "2024-06-02", "01:02:03"},
        {"neither", std::nullopt, QDateTime(), "", ""},
    };
    for (const Case& c : cases) {
        QsoLogged q = qso("DL1ABC");
        q.datetime_on = c.on;
        q.datetime_off = c.off;
        const qint64 id = s.add_qso(q, "<call:6>DL1ABC<eor>");
        const auto row = s.get_qso(id);
        ASSERT_TRUE(row) << c.label;
        EXPECT_EQ(row->qso_date, c.date) << c.label;
        EXPECT_EQ(row->time_on, c.time) << c.label;
        EXPECT_TRUE(ISO_RE.match(row->received_at).hasMatch()) << row->received_at.toStdString();
    }
    // Missing optional fields are stored as empty text, while the fields still set must arrive in
    // their own columns. Distinct values would reveal two swapped columns.
    QsoLogged q = qso("");
    q.dx_call = std::nullopt;
    q.report_received = std::nullopt;
    q.band = std::nullopt;
    // The overload taking a whole message gets the QSO from the body and the instance name from
    // the message id. The plain QSO stored further down has no message around it and so no
    // instance.
    WsjtxMessage m;
    m.type = MessageType::qso_logged;
    m.id = QStringLiteral("WSJT-X - IC7300");
    m.body = q;
    const auto row = s.get_qso(s.add_qso(m, "<eor>"));
    ASSERT_TRUE(row);
    // The instance that logged it is kept with the row.
    EXPECT_EQ(row->wsjtx_instance, QStringLiteral("WSJT-X - IC7300"));
    EXPECT_EQ(s.get_qso(s.add_qso(qso("K2X"), "<eor>"))->wsjtx_instance, std::nullopt);
    EXPECT_EQ(row->dx_call, "");
    EXPECT_EQ(row->rst_received, "");
    EXPECT_EQ(row->band, "");
    EXPECT_EQ(row->dx_grid, "JN47");
    EXPECT_EQ(row->mode, "FT8");
    EXPECT_EQ(row->rst_sent, "-12");
    EXPECT_EQ(row->my_call, "K1ABC");
    EXPECT_EQ(row->adif, "<eor>");
    EXPECT_EQ(row->qrz_status, UploadState::pending);
    EXPECT_EQ(row->qrz_logid, std::nullopt);
    EXPECT_EQ(row->qrz_reason, std::nullopt);
    // A message of another type is a caller's mistake and raises std::invalid_argument, not the
    // StorageError used for database failures.
    WsjtxMessage not_logged;
    not_logged.type = MessageType::status;
    not_logged.body = Status{};
    EXPECT_THROW(s.add_qso(not_logged, "<eor>"), std::invalid_argument);
    // outside text stays data: quotes and SQL in values are stored verbatim
    const QString evil = "x'); DROP TABLE qsos; --";
    const auto row2 = s.get_qso(s.add_qso(qso(evil), evil));
    ASSERT_TRUE(row2);
    EXPECT_EQ(row2->dx_call, evil);
    EXPECT_EQ(row2->adif, evil);
}

TEST_F(StorageTest, UpdateStatusOverwritesAllThree) {
    Storage s(path());
    const qint64 id = s.add_qso(qso("DL1ABC"), "<eor>");
    // Status, logbook id and reason are written together on each call, and an argument left out
    // clears its column. The steps below go from fail to ok and back, so a reason or an id left
    // over from the previous state would be seen.
    s.update_status(id, UploadState::fail, std::nullopt, QString("duplicate"));
    auto r = s.get_qso(id);
    EXPECT_EQ(r->qrz_status, UploadState::fail);
    EXPECT_EQ(r->qrz_reason, QString("duplicate"));
    EXPECT_EQ(r->qrz_logid, std::nullopt);
    s.update_status(id, UploadState::ok, QString("12345"));
    r = s.get_qso(id);
    EXPECT_EQ(r->qrz_status, UploadState::ok);
    EXPECT_EQ(r->qrz_logid, QString("12345"));
    EXPECT_EQ(r->qrz_reason, std::nullopt);
    s.update_status(id, UploadState::fail, std::nullopt, QString("again"));
    EXPECT_EQ(s.get_qso(id)->qrz_logid, std::nullopt);
    // an unknown id: nothing happens, no error
    EXPECT_NO_THROW(s.update_status(9999, UploadState::ok, QString("1")));
    EXPECT_FALSE(s.get_qso(9999));
    // The update of an unknown id must not have inserted a row either.
    EXPECT_EQ(s.list_qsos().size(), 1u);
}

TEST_F(StorageTest, SixHundredQsosListedFiveHundredAtATime) {
    Storage s(path());
    // Ids start at 1 and the call numbers at 0, so row 600 holds K599AA.
    for (int i = 0; i < 600; ++i) s.add_qso(qso(QString("K%1AA").arg(i)), "<eor>");
    const auto rows = s.list_qsos(500);
    ASSERT_EQ(rows.size(), 500u);
    EXPECT_EQ(rows.front().id, 600);
    EXPECT_EQ(rows.front().dx_call, "K599AA");
    // Newest first, 500 rows from id 600 end at 600 - 499 = 101, so the limit drops the oldest
    // rows.
    EXPECT_EQ(rows.back().id, 101);
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i - 1].id, rows[i].id + 1);
    // Without an argument the limit is 500 as well, not the whole table.
    EXPECT_EQ(s.list_qsos().size(), 500u);
    EXPECT_EQ(s.list_qsos(3).size(), 3u);
}

TEST_F(StorageTest, ReplaceLogbookCacheRowsOrderIdsAndTime) {
    Storage s(path());
    // Given oldest first, so the expected order below cannot come from insertion. B2B and C3C
    // share a date and are told apart by their time, and C3C has no logbook id.
    s.replace_qrz_logbook({record("A1A", "20240101", "120000", "1"),
                           record("B2B", "20240301", "090000", "2"),
                           record("C3C", "20240301", "230000", nullptr)});
    EXPECT_EQ(s.count_qrz_logbook(), 3);
    // The record without an id is left out, although its row stores an empty text there.
    EXPECT_EQ(s.get_qrz_logbook_logids(), (QSet<QString>{"1", "2"}));
    const auto first_time = s.get_meta("qrz_logbook_updated_at");
    ASSERT_TRUE(first_time);
    EXPECT_TRUE(ISO_RE.match(*first_time).hasMatch());

    RecordList rows = s.get_qrz_logbook();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]->get(u"call"), "C3C");  // newest date, then latest time
    EXPECT_EQ(rows[1]->get(u"call"), "B2B");
    EXPECT_EQ(rows[2]->get(u"call"), "A1A");
    EXPECT_EQ(rows[0]->get(u"logid"), "");
    EXPECT_EQ(rows[0]->kind(u"logid"), LogbookRecord::Kind::Text);
    EXPECT_EQ(rows[0]->get(u"mode"), "");  // lacking key stored as ""
    EXPECT_EQ(rows[1]->get(u"logid"), "2");
    EXPECT_EQ(rows[1]->get(u"name"), QString::fromUtf8("Jürgen"));
    // logbook_id() finds the id although the cached record holds it under logid and no longer
    // under app_qrzlog_logid.
    EXPECT_EQ(rows[1]->logbook_id(), "2");
    EXPECT_FALSE(rows[1]->contains(u"distance"));
    EXPECT_FALSE(rows[1]->contains(u"app_qrzlog_logid"));

    // ids keep growing across replacements; cached rows can be fed back
    s.replace_qrz_logbook({rows[2], record("D4D", "20240401", "000000", "4")});
    rows = s.get_qrz_logbook();
    ASSERT_EQ(rows.size(), 2u);
    // The first replacement used ids 1 to 3, so A1A becomes 4 and D4D 5, and D4D is listed first
    // for its later date. The old id 1 in the record fed back is ignored.
    EXPECT_EQ(rows[0]->int_at(0), 5);
    EXPECT_EQ(rows[1]->int_at(0), 4);
    EXPECT_EQ(rows[1]->get(u"call"), "A1A");
    EXPECT_EQ(rows[1]->get(u"logid"), "");  // fed back: it carries logid, not app_qrzlog_logid

    s.replace_qrz_logbook({});
    EXPECT_EQ(s.count_qrz_logbook(), 0);
    EXPECT_TRUE(s.get_meta("qrz_logbook_updated_at").has_value());
}

// Cached records are read into one shared block, compactly; a change
// copies the record out with every field (its row id included), and a
// record with a value too large for the compact form is read whole.
TEST_F(StorageTest, CachedRecordsChangeAndLargeValuesReadWhole) {
    Storage s(path());
    // The long name goes into one record only, so the same read returns a record of ordinary size
    // beside an oversized one. B2B has the later date and comes back first.
    RecordPtr big = record("B2B", "20240301", "090000", "2");
    const QString long_name(70000, u'n');
    big->set(u"name", long_name);
    s.replace_qrz_logbook({record("A1A", "20240101", "120000", "1"), big});
    RecordList rows = s.get_qrz_logbook();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->get(u"name"), long_name);
    // Id and name are noted before the first change, to compare with the record after it has been
    // copied out of the shared block.
    const qint64 id = rows[1]->int_at(0);
    EXPECT_EQ(rows[1]->kind_at(0), LogbookRecord::Kind::Integer);
    const QString name = rows[1]->get(u"name");
    // qsl_sent is not a field of the cached record, so this adds one. The later set() of call
    // replaces an existing field on a record that is already copied out.
    rows[1]->set(u"qsl_sent", QStringLiteral("Y"));
    EXPECT_EQ(rows[1]->int_at(0), id);
    EXPECT_EQ(rows[1]->get(u"call"), "A1A");
    EXPECT_EQ(rows[1]->get(u"name"), name);
    EXPECT_EQ(rows[1]->get(u"qsl_sent"), "Y");
    EXPECT_EQ(rows[1]->get(u"logid"), "1");
    rows[1]->set(u"call", QStringLiteral("A1AB"));
    EXPECT_EQ(rows[1]->get(u"call"), "A1AB");
    // Read as text, the integer id gives its decimal digits.
    EXPECT_EQ(rows[1]->value_at(0), QString::number(id));
}

// A QSO logged as FT4 finds its logbook entry whether QRZ holds it as FT4
// or as MFSK/FT4 (as WSJT-X writes it); other modes by their own name.
TEST_F(StorageTest, FindLogbookLogidMatchesSubmodesByTheirName) {
    Storage s(path());
    // The records agree in band, date and time, so call, mode and submode alone decide a match. A
    // null submode leaves the key out.
    auto with_mode = [](const char* call, const char* logid, const char* mode, const char* submode) {
        RecordPtr r = record(call, "20240501", "123400", logid);
        r->set(u"mode", QString::fromLatin1(mode));
        if (submode) r->set(u"submode", QString::fromLatin1(submode));
        return r;
    };
    s.replace_qrz_logbook({with_mode("A1A", "1", "MFSK", "FT4"), with_mode("B2B", "2", "FT4", nullptr),
                           with_mode("C3C", "3", "FT8", nullptr), with_mode("D4D", "4", "mfsk", "q65"),
                           with_mode("E5E", "5", "MFSK", nullptr)});
    // A submode replaces the mode for comparison: A1A is found as FT4 but not as MFSK, while E5E,
    // which has no submode, is found as MFSK. The D4D and a1a cases show that letter case does not
    // matter in mode, submode or call.
    struct Case {
        const char* call;
        const char* mode;  // as compared: the mode key
        const char* logid;
    } cases[] = {
        {"A1A", "FT4", "1"}, {"A1A", "MFSK", nullptr}, {"B2B", "FT4", "2"}, {"C3C", "FT8", "3"},
        {"C3C", "FT4", nullptr}, {"D4D", "Q65", "4"},   {"E5E", "MFSK", "5"}, {"a1a", "ft4", "1"},
    };
    for (const Case& c : cases) {
        // The time is given as 1234 while the records hold 123400, so the seconds must not prevent
        // a match.
        const OptText found = s.find_logbook_logid(c.call, "20m", c.mode, "20240501", "1234");
        EXPECT_EQ(found, c.logid ? OptText(QString::fromLatin1(c.logid)) : std::nullopt) << c.call << " " << c.mode;
    }
}

TEST_F(StorageTest, FailedWritesAreRolledBack) {
    {
        // The triggers need existing tables, so a store creates the file first. Triggers are part
        // of the file and therefore also act on the store opened after them.
        Storage s(path());
        s.replace_qrz_logbook({record("A1A", "20240101", "120000", "1")});
        s.close();
    }
    // A real failure in the middle of each write: triggers raise on a
    // marked value after earlier statements of the transaction succeeded.
    raw_exec(
        "CREATE TRIGGER no_bad_call BEFORE INSERT ON qrz_logbook WHEN NEW.call = 'BAD'"
        " BEGIN SELECT RAISE(ABORT, 'bad call refused'); END;"
        "CREATE TRIGGER no_bad_qso BEFORE INSERT ON qsos WHEN NEW.dx_call = 'BAD'"
        " BEGIN SELECT RAISE(ABORT, 'bad qso refused'); END;"
        "CREATE TRIGGER no_bad_status BEFORE UPDATE ON qsos WHEN NEW.qrz_status = 'FAIL'"
        " BEGIN SELECT RAISE(ABORT, 'bad status refused'); END;");
    Storage s(path());
    const auto time_before = s.get_meta("qrz_logbook_updated_at");

    try {
        // By the time BAD is refused, A1A has been deleted and B2B inserted. RAISE(ABORT) undoes
        // only its own statement and leaves the transaction open, so it is the store that has to
        // roll back the earlier ones.
        s.replace_qrz_logbook({record("B2B", "20240201", "000000", "2"), record("BAD", "20240202", "0", "3")});
        FAIL() << "no error";
    } catch (const StorageError& e) {
        EXPECT_STREQ(e.what(), "bad call refused");
    }
    const RecordList rows = s.get_qrz_logbook();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->get(u"call"), "A1A");
    // The time stamp belongs to the same transaction. A new stamp on old rows would make the cache
    // look fresher than it is.
    EXPECT_EQ(s.get_meta("qrz_logbook_updated_at"), time_before);

    EXPECT_THROW(s.add_qso(qso("BAD"), "<eor>"), StorageError);
    EXPECT_TRUE(s.list_qsos().empty());

    // The trigger on updates refuses only the status FAIL, so setting ok goes through and gives
    // the failing update a known state to preserve.
    const qint64 id = s.add_qso(qso("OK1AB"), "<eor>");
    s.update_status(id, UploadState::ok, QString("9"));
    EXPECT_THROW(s.update_status(id, UploadState::fail, std::nullopt, QString("r")), StorageError);
    EXPECT_EQ(s.get_qso(id)->qrz_status, UploadState::ok);
    EXPECT_EQ(s.get_qso(id)->qrz_logid, QString("9"));

    // the store goes on working after each failure
    s.replace_qrz_logbook({record("C3C", "20240301", "000000", "5")});
    EXPECT_EQ(s.count_qrz_logbook(), 1);
}

// A refresh merges its records by logbook id in one transaction with the
// sync dates: replaced in place of the row with that id, new ones added,
// the rest kept; a failure in the middle leaves rows and dates as they were.
TEST_F(StorageTest, MergeReplacesByLogidAddsNewKeepsTheRestOrNothing) {
    Storage s(path());
    // The second argument holds named values that are stored along with the rows, here the sync
    // date. C3C has no logbook id and so can be matched by no later record.
    s.replace_qrz_logbook({record("A1A", "20240101", "120000", "1"), record("B2B", "20240201", "120000", "2"),
                           record("C3C", "20240301", "120000", nullptr)},
                          {{"logbook_last_sync", "2026-01-01T00:00:00+00:00"}});
    RecordPtr changed = record("B2B", "20240201", "120000", "2");
    changed->set(u"app_qrzlog_status", QString("C"));
    s.merge_qrz_logbook({changed, record("D4D", "20240401", "120000", "4"), record("E5E", "20240501", "0", nullptr)},
                        {{"logbook_last_sync", "2026-01-02T00:00:00+00:00"}});
    // Three rows plus D4D and E5E make five, as B2B takes the place of its old row. E5E and C3C
    // both lack an id, and two missing ids must not count as the same one. The map below is keyed
    // by call and would hide a duplicate, so the count is checked on its own.
    EXPECT_EQ(s.count_qrz_logbook(), 5);
    std::map<QString, QString> status;
    for (const RecordPtr& r : s.get_qrz_logbook()) status[r->get(u"call")] = r->get(u"app_qrzlog_status");
    EXPECT_EQ(status, (std::map<QString, QString>{{"A1A", ""}, {"B2B", "C"}, {"C3C", ""}, {"D4D", ""}, {"E5E", ""}}));
    EXPECT_EQ(s.get_meta("logbook_last_sync"), QString("2026-01-02T00:00:00+00:00"));
    EXPECT_TRUE(s.get_meta("qrz_logbook_updated_at").has_value());
    EXPECT_EQ(raw_strings("SELECT name FROM sqlite_master WHERE type = 'index' AND name = 'qrz_logbook_logid'"),
              std::vector<std::string>{"qrz_logbook_logid"});

    raw_exec("CREATE TRIGGER no_bad_call BEFORE INSERT ON qrz_logbook WHEN NEW.call = 'BAD'"
             " BEGIN SELECT RAISE(ABORT, 'bad call refused'); END;");
    // This change to A1A comes before the refused record, so the merge has something to undo when
    // it fails.
    RecordPtr again = record("A1A", "20240101", "120000", "1");
    again->set(u"app_qrzlog_status", QString("C"));
    EXPECT_THROW(s.merge_qrz_logbook({again, record("BAD", "20240601", "0", "6")},
                                     {{"logbook_last_sync", "2026-01-03T00:00:00+00:00"}}),
                 StorageError);
    EXPECT_EQ(s.count_qrz_logbook(), 5);
    for (const RecordPtr& r : s.get_qrz_logbook()) {
        if (r->get(u"call") == "A1A") {
            EXPECT_EQ(r->get(u"app_qrzlog_status"), "");
        }
    }
    EXPECT_EQ(s.get_meta("logbook_last_sync"), QString("2026-01-02T00:00:00+00:00"));

    // A plain write straight after the failure shows that no transaction was left open.
    s.set_meta("logbook_last_sync", "x");
    EXPECT_EQ(s.get_meta("logbook_last_sync"), QString("x"));
}

// Whole fetch or refresh, and from which day.
TEST(LogbookRefreshPlan, WholeFetchUnlessSameKeyRecentWholeFetchAndNoRefusal) {
    // Half an hour past midnight, with the last sync at 23:50 the evening before. The expected day
    // is the one before the sync, 8 March, so counting back from the present day would give a
    // different result.
    const QDateTime now(QDate(2026, 3, 10), QTime(0, 30), Qt::UTC);
    const QString fp = key_fingerprint("ABCD-1234-EFGH-5678");
    const QString other = key_fingerprint("WXYZ-0000-WXYZ-0000");
    struct Case {
        const char* name;
        LogbookSyncState state;
        // Empty means that the whole logbook must be fetched; a date means a refresh from that day
        // on.
        std::optional<QDate> since;
    };
    const QString synced = "2026-03-09T23:50:00.250000+00:00";
    const QString full = "2026-03-04T10:00:00+00:00";
    // The limit of 7 days includes its last second: a whole fetch at 00:30:00 on 3 March still
    // allows a refresh, one at 00:29:59 does not. A missing, unreadable or future date falls back
    // to the whole fetch, and a refusal counts only if it was for the present key.
    const Case cases[] = {
        {"refresh from the day before", {synced, full, fp, std::nullopt}, QDate(2026, 3, 8)},
        {"refused for another key", {synced, full, fp, other}, QDate(2026, 3, 8)},
        {"never synced", {std::nullopt, std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
        {"another key", {synced, full, other, std::nullopt}, std::nullopt},
        {"no fingerprint", {synced, full, std::nullopt, std::nullopt}, std::nullopt},
        {"refused for this key", {synced, full, fp, fp}, std::nullopt},
        {"no whole fetch date", {synced, std::nullopt, fp, std::nullopt}, std::nullopt},
        {"whole fetch 7 days ago", {synced, "2026-03-03T00:30:00+00:00", fp, std::nullopt}, QDate(2026, 3, 8)},
        {"whole fetch over 7 days ago", {synced, "2026-03-03T00:29:59+00:00", fp, std::nullopt}, std::nullopt},
        {"whole fetch in the future", {synced, "2026-03-12T00:00:00+00:00", fp, std::nullopt}, std::nullopt},
        {"unreadable sync date", {"yesterday", full, fp, std::nullopt}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refresh_since(c.state, fp, now), c.since) << c.name;
    }
    EXPECT_EQ(fp.size(), 16);
    EXPECT_NE(fp, other);
    EXPECT_FALSE(QString("ABCD-1234-EFGH-5678").contains(fp));
    // Spaces around a key do not change its fingerprint, so a key pasted with blanks is not taken
    // for another one.
    EXPECT_EQ(key_fingerprint(" ABCD-1234-EFGH-5678 "), fp);
}

TEST(LogbookRefreshMerge, ReplacedInPlaceNewAppendedOthersShared) {
    const RecordList base_records{record("A1A", "1", "1", "1"), record("B2B", "1", "1", "2"),
                                  record("C3C", "1", "1", nullptr), record("D4D", "1", "1", "4")};
    // The ids run parallel to the records, one for each position, with an empty text where a
    // record has none. A merge must keep both lists in step.
    const LogbookBook base{base_records, logbook_ids(base_records)};
    EXPECT_EQ(base.logids, (std::vector<QString>{"1", "2", "", "4"}));
    // Two changes carry the same id 2, and the later one in the list has to win. Their different
    // calls show which was taken.
    const RecordPtr b_old = record("B2B", "1", "1", "2"), b_new = record("B2X", "1", "1", "2");
    const RecordList changes{record("D4X", "1", "1", "4"), b_old, record("N5N", "1", "1", "5"), b_new,
                             record("N6N", "1", "1", nullptr)};
    const LogbookBook merged = merge_logbook(base, changes);
    std::vector<QString> calls;
    for (const RecordPtr& r : merged.records) calls.push_back(r->get(u"call"));
    // D4X comes first among the changes but stays in fourth place, where D4D was. Only records
    // with a new id or none go to the end, in the order given.
    EXPECT_EQ(calls, (std::vector<QString>{"A1A", "B2X", "C3C", "D4X", "N5N", "N6N"}));
    EXPECT_EQ(merged.logids, (std::vector<QString>{"1", "2", "", "4", "5", ""}));
    // Pointers are compared, not contents: untouched records are shared with the old book, and the
    // replacement is the given object itself.
    EXPECT_EQ(merged.records[0].get(), base_records[0].get());
    EXPECT_EQ(merged.records[2].get(), base_records[2].get());
    EXPECT_EQ(merged.records[1].get(), b_new.get());

    const LogbookBook unchanged = merge_logbook(base, {});
    EXPECT_EQ(unchanged.records, base.records);
    // Five changes give four records, because the two with id 2 also collapse into one when there
    // is no base to replace them in.
    EXPECT_EQ(merge_logbook({}, changes).records.size(), 4u);
}

// Another program reading the file holds a shared lock for a moment (here
// 300 ms, as the tests and a backup do); every write waits for it instead of
// failing with "database is locked".
TEST_F(StorageTest, WritesWaitForAnotherReadersLock) {
    Storage s(path());
    const qint64 first = s.add_qso(qso("OK1AB"), "<eor>");

    sqlite3* reader = nullptr;
    ASSERT_EQ(sqlite3_open(path().toUtf8().constData(), &reader), SQLITE_OK);
    qint64 second = 0;
    // The writes run in this order on the same store. The references let the later checks use the
    // row id that add_qso returns.
    const std::vector<std::pair<const char*, std::function<void()>>> writes{
        {"add_qso", [&] { second = s.add_qso(qso("DL2XYZ"), "<eor>"); }},
        {"update_status", [&] { s.update_status(first, UploadState::ok, QString("77")); }},
        {"replace_qrz_logbook", [&] { s.replace_qrz_logbook({record("A1A", "20240101", "120000", "1")}); }},
    };
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        // BEGIN alone takes no lock; the SELECT does, and the open transaction keeps it until
        // COMMIT.
        ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM qsos;", nullptr, nullptr, nullptr), SQLITE_OK);
        // The lock has to be released from another thread, because the write below blocks this
        // one. The join comes before the reader is used again, so the two threads do not use its
        // connection at once.
        std::thread release([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sqlite3_exec(reader, "COMMIT", nullptr, nullptr, nullptr);
        });
        EXPECT_NO_THROW(write());
        release.join();
    }
    sqlite3_close(reader);

    EXPECT_EQ(s.list_qsos().size(), 2u);
    EXPECT_EQ(s.get_qso(second)->dx_call, "DL2XYZ");
    EXPECT_EQ(s.get_qso(first)->qrz_status, UploadState::ok);
    EXPECT_EQ(s.count_qrz_logbook(), 1);
}

// A full disk: the process may not grow any file beyond the database's
// present size (RLIMIT_FSIZE), so the big replacement fails part-way.
TEST_F(StorageTest, FullDiskKeepsPreviousCache) {
    {
        Storage s(path());
        s.replace_qrz_logbook({record("A1A", "20240101", "120000", "1")});
    }
    Storage s(path());
    const auto time_before = s.get_meta("qrz_logbook_updated_at");
    RecordList big;
    // All 5000 records share one logbook id. Replacing does not merge by id, so the final count is
    // the full 5000.
    for (int i = 0; i < 5000; ++i) big.push_back(record("K1ABC", "20240101", "000000", "7"));

    // Growing a file past the limit raises SIGXFSZ, which by default ends the process. When it is
    // ignored, the write fails with an error that SQLite can report.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered. An unprivileged process could not raise the hard limit
    // again, and the rest of the run would stay restricted.
    rlimit lim = old;
    lim.rlim_cur = static_cast<rlim_t>(QFileInfo(path()).size());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    // Stays empty if nothing is thrown, which fails the check further down. A FAIL() inside the
    // try block would return from the test with the limit still in force.
    std::string message;
    try {
        s.replace_qrz_logbook(big);
    } catch (const StorageError& e) {
        message = e.what();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    // SQLite reports a refused file growth as an I/O error or a full disk
    EXPECT_TRUE(message == "disk I/O error" || message == "database or disk is full") << message;

    const RecordList rows = s.get_qrz_logbook();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->get(u"call"), "A1A");
    EXPECT_EQ(s.get_meta("qrz_logbook_updated_at"), time_before);
    // with room again, the same write goes through
    s.replace_qrz_logbook(big);
    EXPECT_EQ(s.count_qrz_logbook(), 5000);
}

TEST_F(StorageTest, OpenErrorsCarryTheDatabaseMessage) {
    QFile junk(path());
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    // The content has to be wrong rather than missing, since SQLite takes an empty file for a new
    // database.
    junk.write(QByteArray(4096, 'x'));
    junk.close();
    try {
        // The error must come from the constructor. SQLite itself may not read the file until the
        // first statement, so opening the store has to include some access to it.
        Storage s(path());
        FAIL() << "no error";
    } catch (const StorageError& e) {
        EXPECT_STREQ(e.what(), "file is not a database");
    }
    try {
        // SQLite creates a missing file but not missing folders, and the store does not create
        // them either.
        Storage s(_dir.filePath("missing/folder/qsos.db"));
        FAIL() << "no error";
    } catch (const StorageError& e) {
        EXPECT_STREQ(e.what(), "unable to open database file");
    }
}

TEST_F(StorageTest, ClosedStoreRefusesWork) {
    Storage s(path());
    s.close();
    s.close();  // twice is harmless
    // After closing, a call must end in the store's own error instead of reaching SQLite with a
    // closed connection.
    EXPECT_THROW(s.count_qrz_logbook(), StorageError);
}
