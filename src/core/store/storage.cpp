/*
 * Keeps logged QSOs, a cache of the QRZ logbook, a key/value meta table and the upload retry state
 * in one SQLite database, behind a single connection and a single lock. Opening creates the tables
 * and upgrades older ones in one transaction. After that, queries and writes take the lock, check
 * that the connection is still open, and only then prepare a statement. Transactions tie together
 * rows that must change as one, above all the logbook cache and the sync dates that describe it.
 * SQLite errors leave as StorageError, and unwinding finalizes the statement and rolls back an
 * uncommitted transaction.
 */
#include "core/store/storage.h"

#include "core/store/meta_keys.h"

#include "core/adif/record_builder.h"

#include <sqlite3.h>

#include <QByteArray>
#include <algorithm>
#include <array>
#include <set>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vantrel {

namespace {

// ---------------------------------------------------------- SQLite wrapper

[[noreturn]] void fail(sqlite3* db) {
    // SQLite keeps one message per connection, for its most recent call, so this must run before
    // anything else uses the connection. A null handle has no message to ask for; SQLite leaves it
    // null when it could not allocate the connection.
    throw StorageError(db ? sqlite3_errmsg(db) : "out of memory");
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

// One prepared statement, finalized on scope exit. Values are always bound,
// never spliced into the statement text.
class Statement {
public:
    // When preparing fails SQLite leaves _stmt null, so throwing from the constructor, which skips
    // the destructor, leaks nothing.
    Statement(sqlite3* db, const char* sql) : _db(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &_stmt, nullptr) != SQLITE_OK) fail(db);
    }
    ~Statement() { sqlite3_finalize(_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters count from 1. SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed
    // because utf8 is gone when this returns. A null QString is stored as empty text; NULL needs
    // the OptText overload.
    void bind(int i, const QString& value) {
        const QByteArray utf8 = value.toUtf8();
        _check(sqlite3_bind_text(_stmt, i, utf8.constData(), static_cast<int>(utf8.size()),
                                SQLITE_TRANSIENT));
    }
    // Bytes that outlive the next step().
    void bind_static(int i, std::string_view utf8) {
        // SQLite binds NULL when given a null pointer, and an empty view may hold one, so ""
        // stands in to keep the value empty text. Nothing is copied: the caller's bytes must stay
        // unchanged until the statement has run.
        _check(sqlite3_bind_text(_stmt, i, utf8.empty() ? "" : utf8.data(),
                                static_cast<int>(utf8.size()), SQLITE_STATIC));
    }
    void bind(int i, const OptText& value) {
        if (value) bind(i, *value);
        else _check(sqlite3_bind_null(_stmt, i));
    }
    void bind(int i, qint64 value) { _check(sqlite3_bind_int64(_stmt, i, value)); }

    // True while a row is available; false when done.
    bool step() {
        // Besides a row or the end, any result is an error and throws, including a lock that
        // another connection still holds after the busy timeout.
        const int rc = sqlite3_step(_stmt);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(_db);
    }
    void run() {
        while (step()) {
        }
    }
    // SQLite refuses new bindings on a statement that has been stepped and not reset. Resetting
    // alone keeps the old values, so they are cleared too, which also drops pointers left by
    // bind_static.
    void reset() {
        sqlite3_reset(_stmt);
        sqlite3_clear_bindings(_stmt);
    }

    int columns() const { return sqlite3_column_count(_stmt); }
    const char* column_name(int i) const { return sqlite3_column_name(_stmt, i); }
    // Ask for the type before reading the column as text: the read may convert the value, and the
    // type is undefined afterwards.
    int type(int i) const { return sqlite3_column_type(_stmt, i); }
    bool is_null(int i) const { return type(i) == SQLITE_NULL; }
    qint64 integer(int i) const { return sqlite3_column_int64(_stmt, i); }
    std::string_view bytes(int i) const {
        // The text is fetched before its length, because fetching may convert the value and the
        // length must be that of the converted text. The view points into SQLite's memory and ends
        // with the next step, reset or finalize, so callers copy what they keep.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, i));
        const int n = sqlite3_column_bytes(_stmt, i);
        return p ? std::string_view(p, static_cast<std::size_t>(n)) : std::string_view();
    }
    QString text(int i) const {
        const std::string_view b = bytes(i);
        return QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size()));
    }
    // Keeps NULL apart from empty text, which text() reads alike.
    OptText opt_text(int i) const {
        if (is_null(i)) return std::nullopt;
        return text(i);
    }

private:
    void _check(int rc) {
        if (rc != SQLITE_OK) fail(_db);
    }
    // Borrowed from Storage, which closes it.
    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
};

// BEGIN ... COMMIT; rolled back unless committed.
class Transaction {
public:
    // IMMEDIATE takes the write lock at once, so waiting for another program happens here and not
    // halfway through the writes. If it fails the constructor throws, the destructor does not run,
    // and there is nothing to roll back.
    explicit Transaction(sqlite3* db) : _db(db) { exec(db, "BEGIN IMMEDIATE"); }
    // Calls SQLite directly and ignores the result, because exec would throw, and a throw out of a
    // destructor ends the program.
    ~Transaction() {
        if (!_done) sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // _done is set only after COMMIT has succeeded, so a failed commit is still rolled back by the
    // destructor.
    void commit() {
        exec(_db, "COMMIT");
        _done = true;
    }

private:
    sqlite3* _db;
    bool _done = false;
};

// AUTOINCREMENT never hands out an id twice, so a lower id means a QSO stored earlier; list_qsos
// and find_earlier_same_qso rely on that. IF NOT EXISTS leaves an older table as it is, so a
// column added here must be added in _migrate as well.
constexpr const char* CREATE_QSOS =
    "CREATE TABLE IF NOT EXISTS qsos ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " received_at TEXT NOT NULL,"
    " qso_date TEXT, time_on TEXT, dx_call TEXT, dx_grid TEXT, band TEXT, mode TEXT,"
    " rst_sent TEXT, rst_received TEXT, my_call TEXT, adif TEXT,"
    " qrz_status TEXT NOT NULL DEFAULT 'PENDING',"
    " qrz_logid TEXT, qrz_reason TEXT, qrz_refusal TEXT, wsjtx_instance TEXT)";
// logid is not unique here, so replacing a record takes a DELETE before the INSERT. A new column
// must also go into _migrate, insert_cache_rows and the names visit_qrz_logbook accepts;
// get_qrz_logbook picks it up by itself.
constexpr const char* CREATE_QRZ_LOGBOOK =
    "CREATE TABLE IF NOT EXISTS qrz_logbook ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " call TEXT, qso_date TEXT, time_on TEXT, band TEXT, mode TEXT,"
    " rst_sent TEXT, rst_rcvd TEXT, gridsquare TEXT, logid TEXT, name TEXT,"
    " dxcc TEXT, submode TEXT, app_qrzlog_status TEXT, app_qrzlog_qsldate TEXT)";
// The primary key on key is what the ON CONFLICT clause in put_meta depends on.
constexpr const char* CREATE_META =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT)";
// At most one row per QSO. A QSO without a row has no stored retry state, which
// list_waiting_uploads reports through has_state.
constexpr const char* CREATE_UPLOAD_QUEUE =
    "CREATE TABLE IF NOT EXISTS upload_queue ("
    " qso_id INTEGER PRIMARY KEY, attempts INTEGER NOT NULL DEFAULT 0,"
    " next_try_ms INTEGER NOT NULL DEFAULT 0, last_error TEXT)";

// read_qso reads these by position, 0 for id up to 16 for wsjtx_instance, so both must change
// together.
constexpr const char* QSO_COLUMNS =
    "id, received_at, qso_date, time_on, dx_call, dx_grid, band, mode, rst_sent,"
    " rst_received, my_call, adif, qrz_status, qrz_logid, qrz_reason, qrz_refusal, wsjtx_instance";

QsoRow read_qso(const Statement& s) {
    QsoRow r;
    r.id = s.integer(0);
    r.received_at = s.text(1);
    r.qso_date = s.text(2);
    r.time_on = s.text(3);
    r.dx_call = s.text(4);
    r.dx_grid = s.text(5);
    r.band = s.text(6);
    r.mode = s.text(7);
    r.rst_sent = s.text(8);
    r.rst_received = s.text(9);
    r.my_call = s.text(10);
    r.adif = s.text(11);
    r.qrz_status = upload_state_from_text(s.text(12));
    // NULL stays distinct for the logbook id, the reason and the instance; in the other text
    // columns it reads as empty.
    r.qrz_logid = s.opt_text(13);
    r.qrz_reason = s.opt_text(14);
    r.qrz_refusal = refusal_from_text(s.text(15));
    r.wsjtx_instance = s.opt_text(16);
    return r;
}

QString text_or_empty(const OptText& t) { return t ? *t : QString(); }

// An invalid time becomes nullopt, so that add_qso can fall back to another one.
std::optional<QDateTime> valid_utc(const QDateTime& t) {
    if (t.isValid()) return t.toUTC();
    return std::nullopt;
}

}  // namespace

// Formats a time as ISO 8601 UTC, with six decimals only when the microseconds are not zero:
// 12:00:05 ends in "05+00:00" and half a second later in "05.500000+00:00".
QString _iso_utc(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    std::int64_t secs = us / 1000000;
    std::int64_t frac = us % 1000000;
    // Division truncates toward zero, so a time before 1970 gives a negative remainder. Half a
    // second before the epoch is -500000 us, split into 0 s and -500000; borrowing a second makes
    // it -1 s and 500000, which prints as 23:59:59.500000.
    if (frac < 0) {
        frac += 1000000;
        secs -= 1;
    }
    const std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
#ifdef _WIN32
    // Both variants fill the caller's tm instead of a buffer shared between threads; their
    // arguments come in opposite order.
    gmtime_s(&tm, &tt);
#else
    gmtime_r(&tt, &tm);
#endif
    char buf[64];
    if (frac == 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", tm.tm_year + 1900,
                      tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld+00:00",
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec, static_cast<long long>(frac));
    }
    return QString::fromLatin1(buf);
}

QString _iso_utc_now() { return _iso_utc(std::chrono::system_clock::now()); }

// ------------------------------------------------------------------- Storage

namespace {

// A new database file is made readable and writable by its owner only
// before SQLite opens it (an empty file is a new database to SQLite); its
// journal files take the same permissions. In-memory and temporary
// databases (":memory:", "", URIs) have no file of their own here.
void create_private_file(const QString& db_path) {
#ifndef _WIN32
    if (db_path.isEmpty() || db_path == u":memory:" || db_path.startsWith(u"file:")) return;
    const QByteArray native = db_path.toUtf8();  // as SQLite takes the name
    // O_EXCL makes the open fail when the file exists, so only a file created here gets its mode
    // set. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return;  // present already, or SQLite reports why it cannot be made
    ::fchmod(fd, 0600);  // whatever the umask
    ::close(fd);
#else
    Q_UNUSED(db_path);
#endif
}

}  // namespace

// The file must be created before sqlite3_open_v2, which would otherwise make it with default
// permissions. A constructor that throws gets no destructor call, so each failure path closes the
// connection itself.
Storage::Storage(const QString& db_path) {
    std::lock_guard lock(_lock);
    create_private_file(db_path);
    const QByteArray path = db_path.toUtf8();
    // FULLMUTEX guards single SQLite calls on the connection. _lock is still needed to hold a
    // sequence together, such as an INSERT and the reading of its row id.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(path.constData(), &_conn, flags, nullptr) != SQLITE_OK) {
        // SQLite usually returns a handle even when opening fails. The message belongs to that
        // handle, so it is copied before the close.
        const std::string msg = _conn ? sqlite3_errmsg(_conn) : "out of memory";
        sqlite3_close_v2(_conn);
        _conn = nullptr;
        throw StorageError(msg);
    }
    // Another program reading the file (a backup, a database browser) holds
    // its lock briefly; wait for it rather than losing the write.
    sqlite3_busy_timeout(_conn, BUSY_TIMEOUT_MS);
    try {
        // One transaction covers creation and migration, so a failure cannot leave the file half
        // upgraded. On an exception tx rolls back before the catch block closes the connection.
        Transaction tx(_conn);
        exec(_conn, CREATE_QSOS);
        exec(_conn, CREATE_QRZ_LOGBOOK);
        exec(_conn, CREATE_META);
        exec(_conn, CREATE_UPLOAD_QUEUE);
        _migrate();
        tx.commit();
    } catch (...) {
        sqlite3_close_v2(_conn);
        _conn = nullptr;
        throw;
    }
}

Storage::~Storage() {
    if (_conn) sqlite3_close_v2(_conn);
}

// Compares the columns present with those expected and adds the missing ones, so it changes
// nothing on a current file. It needs the tables to exist and runs inside the constructor's
// transaction.
void Storage::_migrate() {
    // Columns added since the first cache: an older file gets them empty,
    // filled at the next fetch.
    static constexpr const char* CACHE_COLUMNS[] = {"logid", "name", "dxcc", "submode", "app_qrzlog_status",
                                                    "app_qrzlog_qsldate"};
    std::vector<std::string> present;
    {
        // Field 1 of table_info is the column name. The inner scope finalizes the statement before
        // the table is altered.
        Statement s(_conn, "PRAGMA table_info(qrz_logbook)");
        while (s.step()) present.emplace_back(s.bytes(1));
    }
    // Must come before the index is created, since a file without logid gets that column here.
    for (const char* column : CACHE_COLUMNS) {
        if (std::find(present.begin(), present.end(), column) != present.end()) continue;
        // A column name cannot be a bound parameter, so it is joined into the text; it comes from
        // the fixed list above.
        exec(_conn, (std::string("ALTER TABLE qrz_logbook ADD COLUMN ") + column + " TEXT").c_str());
    }
    // A refresh replaces the rows of the records it brings by logbook id.
    exec(_conn, "CREATE INDEX IF NOT EXISTS qrz_logbook_logid ON qrz_logbook (logid)");

    bool has_refusal = false;
    bool has_instance = false;
    {
        Statement s(_conn, "PRAGMA table_info(qsos)");
        while (s.step()) {
            if (s.bytes(1) == "qrz_refusal") has_refusal = true;
            if (s.bytes(1) == "wsjtx_instance") has_instance = true;
        }
    }
    // Rows stored before the instance was kept have none (null).
    if (!has_instance) exec(_conn, "ALTER TABLE qsos ADD COLUMN wsjtx_instance TEXT");
    // The UPDATE belongs to the adding of the column: run at every start, it would overwrite the
    // kinds that update_status stores. A reason containing "Duplicate" becomes 'duplicate'; a FAIL
    // row with a NULL reason becomes 'other', because LIKE on NULL is not true.
    if (!has_refusal) {
        exec(_conn, "ALTER TABLE qsos ADD COLUMN qrz_refusal TEXT");
        // Rows refused before the kind was kept: QRZ's own text is all there
        // is, read once here so that a retry still replaces a duplicate.
        exec(_conn,
             "UPDATE qsos SET qrz_refusal = CASE WHEN lower(qrz_reason) LIKE '%duplicate%' THEN 'duplicate'"
             " ELSE 'other' END WHERE qrz_status = 'FAIL'");
    }
}

// Use it only after taking _lock, since close() on another thread can set _conn to null until
// then.
#define VANTREL_REQUIRE_OPEN() \
    if (!_conn) throw StorageError("the store is closed")

// Stores the QSO as PENDING and returns its row id, which update_status and the upload queue use
// to refer to it. The start is datetime_on when valid, else datetime_off; with neither, date and
// time are stored as empty text.
qint64 Storage::add_qso(const QsoLogged& qso, const QString& adif_record, const OptText& instance) {
    std::optional<QDateTime> start;
    if (qso.datetime_on) start = valid_utc(*qso.datetime_on);
    if (!start) start = valid_utc(qso.datetime_off);
    // Taken before the lock, so that waiting for it does not shift the time of receipt.
    const QString received_at = _iso_utc_now();

    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Transaction tx(_conn);
    Statement s(_conn,
                "INSERT INTO qsos (received_at, qso_date, time_on, dx_call, dx_grid, band, mode,"
                " rst_sent, rst_received, my_call, adif, qrz_status, wsjtx_instance)"
                " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'PENDING', ?12)");
    s.bind(1, received_at);
    // Date and time come from the same UTC moment: 01:30 on 1 May at +02:00 is stored as 30 April,
    // 23:30:00. find_earlier_same_qso parses exactly these two formats, so change them together.
    s.bind(2, start ? start->date().toString(u"yyyy-MM-dd") : QString(""));
    s.bind(3, start ? start->time().toString(u"HH:mm:ss") : QString(""));
    s.bind(4, text_or_empty(qso.dx_call));
    s.bind(5, text_or_empty(qso.dx_grid));
    s.bind(6, text_or_empty(qso.band));
    s.bind(7, text_or_empty(qso.mode));
    s.bind(8, text_or_empty(qso.report_sent));
    s.bind(9, text_or_empty(qso.report_received));
    s.bind(10, text_or_empty(qso.my_call));
    s.bind(11, adif_record);
    s.bind(12, instance);
    s.run();
    // SQLite remembers the last row id per connection, so it is read before the lock is released
    // and another insert can replace it.
    const qint64 id = sqlite3_last_insert_rowid(_conn);
    tx.commit();
    return id;
}

// Passes the message's id on as the instance. A message of another type throws
// std::invalid_argument, not StorageError, before anything is written.
qint64 Storage::add_qso(const WsjtxMessage& qso, const QString& adif_record) {
    if (const QsoLogged* q = qso.qso_logged()) return add_qso(*q, adif_record, qso.id);
    throw std::invalid_argument("add_qso needs a QSOLogged message");
}

std::optional<QsoRow> Storage::get_qso(qint64 row_id) {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    const std::string sql = std::string("SELECT ") + QSO_COLUMNS + " FROM qsos WHERE id = ?1";
    Statement s(_conn, sql.c_str());
    s.bind(1, row_id);
    if (!s.step()) return std::nullopt;
    return read_qso(s);
}

// Rewrites all four upload columns, so a logid or reason left out clears the earlier one. An
// unknown row_id changes nothing and raises no error.
void Storage::update_status(qint64 row_id, UploadState status, const OptText& logid,
                            const OptText& reason, Refusal refusal) {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Transaction tx(_conn);
    Statement s(_conn,
                "UPDATE qsos SET qrz_status = ?1, qrz_logid = ?2, qrz_reason = ?3, qrz_refusal = ?5"
                " WHERE id = ?4");
    s.bind(1, upload_state_text(status));
    s.bind(2, logid);
    s.bind(3, reason);
    s.bind(4, row_id);
    // No refusal is stored as NULL.
    s.bind(5, refusal == Refusal::none ? OptText() : OptText(refusal_text(refusal)));
    s.run();
    tx.commit();
}

std::vector<QsoRow> Storage::list_qsos(int limit) {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    const std::string sql =
        std::string("SELECT ") + QSO_COLUMNS + " FROM qsos ORDER BY id DESC LIMIT ?1";
    Statement s(_conn, sql.c_str());
    // SQLite takes a negative LIMIT as no limit; 0 gives no rows.
    s.bind(1, static_cast<qint64>(limit));
    std::vector<QsoRow> rows;
    while (s.step()) rows.push_back(read_qso(s));
    return rows;
}

namespace {

// Writes records into qrz_logbook through one prepared INSERT; with
// replace_same_logid, a cached row with a record's logbook id goes first.
// The caller holds the store's lock and a transaction.
void insert_cache_rows(sqlite3* conn, const RecordList& records, bool replace_same_logid) {
    // Cache column <- record key, resolved to field ids once.
    static constexpr std::array<std::pair<const char16_t*, int>, 14> KEYS = {{
        {u"call", 1}, {u"qso_date", 2}, {u"time_on", 3}, {u"band", 4}, {u"mode", 5},
        {u"rst_sent", 6}, {u"rst_rcvd", 7}, {u"gridsquare", 8}, {u"app_qrzlog_logid", 9},
        {u"name", 10}, {u"dxcc", 11}, {u"submode", 12}, {u"app_qrzlog_status", 13},
        {u"app_qrzlog_qsldate", 14},
    }};
    // The parameter number of logid in the INSERT below; it must match the number beside
    // app_qrzlog_logid in KEYS.
    constexpr int LOGID_COLUMN = 9;
    std::array<std::uint16_t, KEYS.size()> ids{};
    // Names are turned into ids once, so the loop over every field of every record compares
    // integers and not strings.
    for (std::size_t k = 0; k < KEYS.size(); ++k) ids[k] = FieldNames::intern(KEYS[k].first);

    Statement insert(conn,
                     "INSERT INTO qrz_logbook (call, qso_date, time_on, band, mode, rst_sent,"
                     " rst_rcvd, gridsquare, logid, name, dxcc, submode, app_qrzlog_status,"
                     " app_qrzlog_qsldate)"
                     " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)");
    std::optional<Statement> remove;
    if (replace_same_logid) remove.emplace(conn, "DELETE FROM qrz_logbook WHERE logid = ?1");
    // bind_static does not copy, so the digits must live until insert.run(). One slot per column
    // keeps two integers of a record from overwriting each other.
    std::array<QByteArray, KEYS.size()> converted;  // integer values, as text
    for (const RecordPtr& rec : records) {
        // Each column starts as empty text, so a field the record lacks is stored as '' and not
        // NULL, and a null record still gives a row.
        for (int c = 1; c <= static_cast<int>(KEYS.size()); ++c) insert.bind_static(c, {});
        std::string_view logid;
        if (rec) {
            for (int i = 0; i < rec->size(); ++i) {
                const std::uint16_t field = rec->field_at(i);
                for (std::size_t k = 0; k < KEYS.size(); ++k) {
                    if (ids[k] != field) continue;
                    std::string_view value;
                    if (rec->kind_at(i) == LogbookRecord::Kind::Integer) {
                        converted[k] = QByteArray::number(rec->int_at(i));
                        value = std::string_view(converted[k].constData(),
                                                 static_cast<std::size_t>(converted[k].size()));
                    } else {
                        value = rec->text_utf8_at(i);
                    }
                    insert.bind_static(KEYS[k].second, value);
                    if (KEYS[k].second == LOGID_COLUMN) logid = value;
                    break;
                }
            }
        }
        // Records without a logbook id are only added; deleting by an empty id would remove every
        // row that has none. The DELETE also hits a row inserted earlier in this call, so of
        // several changes with one id the last stays, as in merge_logbook.
        if (remove && !logid.empty()) {
            remove->bind_static(1, logid);
            remove->run();
            remove->reset();
        }
        insert.run();
        insert.reset();
    }
}

// Adds the key or overwrites its value in one statement. It joins a transaction that is open, and
// otherwise commits by itself, as set_meta uses it.
void put_meta(sqlite3* conn, const QString& key, const QString& value) {
    Statement meta(conn,
                   "INSERT INTO meta (key, value) VALUES (?1, ?2)"
                   " ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    meta.bind(1, key);
    meta.bind(2, value);
    meta.run();
}

}  // namespace

// Old rows, new rows and meta values change in one transaction: if any step fails, the former
// cache stays together with the sync dates that belong to it. Records sharing a logbook id are all
// kept here, unlike in a merge.
void Storage::replace_qrz_logbook(const RecordList& records, const MetaValues& meta) {
    const QString updated_at = _iso_utc_now();
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Transaction tx(_conn);
    exec(_conn, "DELETE FROM qrz_logbook");
    insert_cache_rows(_conn, records, false);
    put_meta(_conn, QString::fromLatin1(META_LOGBOOK_UPDATED_AT), updated_at);
    for (const auto& [key, value] : meta) put_meta(_conn, key, value);
    tx.commit();
}

// Rows whose logbook id no change carries stay as they are. A replaced record gets a new row id.
// With no changes the meta values are still written, so a refresh that brings nothing can move the
// sync date forward.
void Storage::merge_qrz_logbook(const RecordList& changes, const MetaValues& meta) {
    const QString updated_at = _iso_utc_now();
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Transaction tx(_conn);
    insert_cache_rows(_conn, changes, true);
    put_meta(_conn, QString::fromLatin1(META_LOGBOOK_UPDATED_AT), updated_at);
    for (const auto& [key, value] : meta) put_meta(_conn, key, value);
    tx.commit();
}

void Storage::set_meta(const QString& key, const QString& value) {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    put_meta(_conn, key, value);
}

// Reads the whole cache into new records, latest date and time first. Fields carry the names of
// the cache columns, so the logbook id appears as logid here, although insert_cache_rows takes it
// from app_qrzlog_logid.
RecordList Storage::get_qrz_logbook() {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Statement s(_conn, "SELECT * FROM qrz_logbook ORDER BY qso_date DESC, time_on DESC");
    const int n = s.columns();
    std::vector<std::uint16_t> fields(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        fields[static_cast<std::size_t>(i)] = FieldNames::intern(QString::fromUtf8(s.column_name(i)));
    RecordList out;
    RecordBuilder b;
    // The records of one read share large blocks: far fewer allocations
    // and far less memory than one heap block per field buffer.
    b.use_arena(std::make_shared<RecordArena>());
    while (s.step()) {
        for (int i = 0; i < n; ++i) {
            const std::uint16_t f = fields[static_cast<std::size_t>(i)];
            switch (s.type(i)) {
            case SQLITE_NULL:
                b.add_null(f);
                break;
            case SQLITE_INTEGER:
                // only id is stored as an integer; the others hold text
                if (i == 0 || std::string_view(s.column_name(i)) == "id") {
                    b.add_int(f, s.integer(i));
                    break;
                }
                [[fallthrough]];
            default:
                b.add_text_utf8(f, s.bytes(i));
                break;
            }
        }
        out.push_back(b.finish());
    }
    // The pages read for the whole logbook are not needed again soon: the
    // connection's cache gives them back (the records hold what is shown).
    sqlite3_db_release_memory(_conn);
    return out;
}

// Passes chosen columns row by row, in no set order, without building a list of the logbook. The
// lock is held and the SELECT is open while visit runs, so a slow visit keeps other threads
// waiting.
void Storage::visit_qrz_logbook(std::initializer_list<const char*> columns,
                                const std::function<void(const LogbookRecord&)>& visit) {
    static const std::set<std::string_view> KNOWN = {"call", "qso_date", "time_on", "band", "mode",
                                                     "rst_sent", "rst_rcvd", "gridsquare", "logid", "name",
                                                     "dxcc", "submode", "app_qrzlog_status",
                                                     "app_qrzlog_qsldate"};
    std::string select;
    std::vector<std::uint16_t> fields;
    for (const char* c : columns) {
        // Skipping unknown names here keeps fields and the selected columns in step, so index i
        // means the same in both. Asking for call, foo and band gives "SELECT call, band".
        if (!KNOWN.count(c)) continue;
        select += select.empty() ? "SELECT " : ", ";
        select += c;
        fields.push_back(FieldNames::intern(QString::fromLatin1(c)));
    }
    // With no known column nothing is visited, and a closed store raises no error.
    if (fields.empty()) return;
    select += " FROM qrz_logbook";
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Statement s(_conn, select.c_str());
    RecordBuilder b;
    while (s.step()) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (s.type(int(i)) == SQLITE_NULL) {
                b.add_null(fields[i]);
            } else {
                b.add_text_utf8(fields[i], s.bytes(int(i)));
            }
        }
        // The record is released at the end of this pass, so visit must copy what it wants to
        // keep.
        const RecordPtr record = b.finish();
        visit(*record);
    }
}

QSet<QString> Storage::get_qrz_logbook_logids() {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    // A missing id is '' when insert_cache_rows wrote the row and NULL when _migrate added the
    // column, so both are left out.
    Statement s(_conn, "SELECT logid FROM qrz_logbook WHERE logid IS NOT NULL AND logid <> ''");
    QSet<QString> ids;
    while (s.step()) ids.insert(s.text(0));
    return ids;
}

qint64 Storage::count_qrz_logbook() {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Statement s(_conn, "SELECT COUNT(*) FROM qrz_logbook");
    // COUNT gives one row even for an empty table, so the result of step() needs no check.
    s.step();
    return s.integer(0);
}

// The default stands in only for a key that is not there; a key stored with NULL gives nullopt.
OptText Storage::get_meta(const QString& key, const OptText& default_value) {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Statement s(_conn, "SELECT value FROM meta WHERE key = ?1");
    s.bind(1, key);
    if (!s.step()) return default_value;
    return s.opt_text(0);
}

// Can be called more than once. Later calls that need the connection throw StorageError, and the
// destructor finds nothing left to close.
void Storage::close() {
    std::lock_guard lock(_lock);
    if (_conn) {
        sqlite3_close_v2(_conn);
        _conn = nullptr;
    }
}

// Replaces the wait set by the constructor for all later calls. With zero or less SQLite does not
// wait, and a locked file fails at once.
void Storage::set_busy_timeout(int ms) {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    sqlite3_busy_timeout(_conn, ms);
}

// Replaces the whole row of that QSO, so the caller passes the complete state and not just what
// changed.
void Storage::save_upload_state(const UploadQueueState& state) {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Transaction tx(_conn);
    Statement s(_conn,
                "INSERT OR REPLACE INTO upload_queue (qso_id, attempts, next_try_ms, last_error)"
                " VALUES (?1, ?2, ?3, ?4)");
    s.bind(1, state.qso_id);
    s.bind(2, qint64(state.attempts));
    s.bind(3, state.next_try_ms);
    s.bind(4, state.last_error);
    s.run();
    tx.commit();
}

// Removing a state that is not there is no error.
void Storage::remove_upload_state(qint64 qso_id) {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Transaction tx(_conn);
    Statement s(_conn, "DELETE FROM upload_queue WHERE qso_id = ?1");
    s.bind(1, qso_id);
    s.run();
    tx.commit();
}

std::vector<UploadQueueState> Storage::list_upload_states() {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Statement s(_conn, "SELECT qso_id, attempts, next_try_ms, last_error FROM upload_queue ORDER BY qso_id");
    std::vector<UploadQueueState> out;
    while (s.step()) {
        UploadQueueState q;
        q.qso_id = s.integer(0);
        q.attempts = int(s.integer(1));
        q.next_try_ms = s.integer(2);
        q.last_error = s.text(3);
        out.push_back(q);
    }
    return out;
}

// Lists QSOs still to be uploaded, oldest first. The LEFT JOIN keeps those without a queue row, so
// a QSO that was stored but never tried is found as well.
std::vector<WaitingUpload> Storage::list_waiting_uploads() {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    // Any state but OK and FAIL reads as pending (upload_state_from_text).
    Statement s(_conn,
                "SELECT q.id, q.adif, u.qso_id, u.attempts, u.next_try_ms, u.last_error"
                " FROM qsos q LEFT JOIN upload_queue u ON u.qso_id = q.id"
                " WHERE coalesce(q.qrz_status, '') NOT IN ('OK', 'FAIL') ORDER BY q.id");
    std::vector<WaitingUpload> out;
    while (s.step()) {
        WaitingUpload w;
        w.qso_id = s.integer(0);
        w.adif = s.text(1);
        w.state.qso_id = w.qso_id;
        // qso_id is the queue's primary key and cannot be NULL there, so NULL means that the join
        // found no row; the state then keeps its defaults apart from qso_id.
        if (s.type(2) != SQLITE_NULL) {
            w.has_state = true;
            w.state.attempts = int(s.integer(3));
            w.state.next_try_ms = s.integer(4);
            w.state.last_error = s.text(5);
        }
        out.push_back(std::move(w));
    }
    return out;
}

// Returns those of the given ids that the cache holds. One prepared statement serves them all, and
// the index on logid makes each a short lookup.
QSet<QString> Storage::logbook_logids_among(const QStringList& logids) {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    QSet<QString> found;
    Statement s(_conn, "SELECT 1 FROM qrz_logbook WHERE logid = ?1 LIMIT 1");
    for (const QString& id : logids) {
        s.bind(1, id);
        if (s.step()) found.insert(id);
        // A hit leaves the statement standing on its row, so it must be reset before the next id
        // is bound.
        s.reset();
    }
    return found;
}

// except_id leaves one QSO out, so that its own row does not count as a match.
QSet<QString> Storage::qso_logids_among(const QStringList& logids, qint64 except_id) {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    QSet<QString> found;
    Statement s(_conn, "SELECT 1 FROM qsos WHERE qrz_logid = ?1 AND id <> ?2 LIMIT 1");
    for (const QString& id : logids) {
        s.bind(1, id);
        s.bind(2, except_id);
        if (s.step()) found.insert(id);
        s.reset();
    }
    return found;
}

// Finds the logbook id of a cached record with the same call, band, mode, date and minute. For
// MFSK and PSK a filled submode counts as the mode, so MFSK with FT4 matches "FT4", while SSB with
// USB matches "SSB". Only the first four characters of time_on count: "123045" matches "1230". If
// several records fit, which one is returned is not defined.
OptText Storage::find_logbook_logid(const QString& call, const QString& band, const QString& mode,
                                    const QString& qso_date, const QString& time_hhmm) {
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    Statement s(_conn,
                "SELECT logid FROM qrz_logbook WHERE upper(call) = upper(?1) AND lower(band) = lower(?2)"
                " AND upper(CASE WHEN upper(trim(mode)) IN ('MFSK', 'PSK') AND trim(coalesce(submode, '')) <> ''"
                " THEN trim(submode) ELSE trim(mode) END) = upper(?3) AND qso_date = ?4 AND substr(time_on, 1, 4) = ?5"
                " AND logid IS NOT NULL AND logid <> '' LIMIT 1");
    s.bind(1, call);
    s.bind(2, band);
    s.bind(3, mode);
    s.bind(4, qso_date);
    s.bind(5, time_hhmm);
    if (!s.step()) return std::nullopt;
    return s.text(0);
}

// Looks for a QSO stored before qso_id with the same call, band and mode that started within
// window_s seconds of start, and returns the one with the lowest id. Failed uploads are passed
// over. SQL narrows the rows by day, and the loop compares the exact times.
std::optional<Storage::StoredStart> Storage::find_earlier_same_qso(qint64 qso_id, const QString& call,
                                                                 const QString& band, const QString& mode,
                                                                 const QDateTime& start, int window_s) {
    if (!start.isValid() || call.trimmed().isEmpty()) return std::nullopt;
    std::lock_guard lock(_lock);
    VANTREL_REQUIRE_OPEN();
    const QDateTime utc = start.toUTC();
    Statement s(_conn,
                "SELECT id, qso_date, time_on FROM qsos WHERE id < ?1 AND upper(dx_call) = upper(?2)"
                " AND lower(coalesce(band, '')) = lower(?3) AND upper(coalesce(mode, '')) = upper(?4)"
                " AND qso_date IN (?5, ?6, ?7) AND coalesce(qrz_status, '') <> 'FAIL' ORDER BY id");
    s.bind(1, qso_id);
    s.bind(2, call.trimmed());
    s.bind(3, band);
    s.bind(4, mode);
    // The neighbouring days catch a pair split by midnight: 23:59:50 and 00:00:10 are 20 s apart
    // but carry different dates. Three days cover a window of up to 86400 s; a longer one would
    // miss some rows.
    s.bind(5, utc.date().addDays(-1).toString(u"yyyy-MM-dd"));
    s.bind(6, utc.date().toString(u"yyyy-MM-dd"));
    s.bind(7, utc.date().addDays(1).toString(u"yyyy-MM-dd"));
    while (s.step()) {
        const QDate date = QDate::fromString(s.text(1), u"yyyy-MM-dd");
        const QTime time = QTime::fromString(s.text(2), u"HH:mm:ss");
        // A row whose start cannot be read is skipped, since there is no time to compare.
        if (!date.isValid() || !time.isValid()) continue;
        const QDateTime other(date, time, Qt::UTC);
        // The difference counts both ways, because the QSO stored first may have started later.
        // The limit is included: with a window of 60, 60 s matches and 61 s does not.
        if (std::abs(other.secsTo(utc)) <= window_s) return StoredStart{s.integer(0), other};
    }
    return std::nullopt;
}

}  // namespace vantrel
