#pragma once
// The local store: one SQLite 3 file (qsos.db) holding every logged QSO with
// its upload outcome (table qsos), the cache of the QRZ logbook as last
// fetched (table qrz_logbook) and small named values (table meta).
//
// One connection, usable from any thread; every operation holds the store's
// lock from its first statement to its last. Each write is one transaction:
// on failure it is rolled back and StorageError carries SQLite's message.

#include "core/adif/logbook_record.h"
#include "core/store/upload_state.h"
#include "core/wsjtx/messages.h"

#include <QSet>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

struct sqlite3;

namespace vantrel {

class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of the qsos table.
struct QsoRow {
    qint64 id = 0;
    QString received_at;   // ISO 8601 UTC, e.g. 2024-05-01T12:00:00.250000+00:00
    QString qso_date;      // YYYY-MM-DD or ""
    QString time_on;       // HH:MM:SS or ""
    QString dx_call;
    QString dx_grid;
    QString band;
    QString mode;
    QString rst_sent;
    QString rst_received;
    QString my_call;
    QString adif;
    UploadState qrz_status = UploadState::pending;
    OptText qrz_logid;     // null unless an upload succeeded
    OptText qrz_reason;    // null unless an upload failed
    Refusal qrz_refusal = Refusal::none;  // with FAIL: what kind of refusal
    OptText wsjtx_instance;  // the id of the WSJT-X that logged it; null for older rows
};

// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00" in UTC, without the fraction at whole
// seconds.
QString _iso_utc(std::chrono::system_clock::time_point t);
QString _iso_utc_now();

// Where a QSO stands in the upload queue: how often it was tried, when it
// is tried next (ms since 1970, UTC) and the last transient failure.
struct UploadQueueState {
    qint64 qso_id = 0;
    int attempts = 0;
    qint64 next_try_ms = 0;
    QString last_error;
};

// A stored QSO still waiting for QRZ, with its saved queue state.
struct WaitingUpload {
    qint64 qso_id = 0;
    QString adif;
    bool has_state = false;  // the queue had saved a state for it
    UploadQueueState state;
};

class Storage {
public:
    // How long a write waits for another program's lock on the file.
    static constexpr int BUSY_TIMEOUT_MS = 5000;
    // What the window's own connection waits: writes that meet a lock are
    // kept and tried again later instead of holding the window.
    static constexpr int SHORT_BUSY_TIMEOUT_MS = 100;

    // Opens (creating when absent) the database file and its tables.
    explicit Storage(const QString& db_path);
    ~Storage();
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    // A logged QSO (its band already derived) and the ADIF record built for
    // it, as a new "PENDING" row, with the id of the WSJT-X instance that
    // logged it; answers the row id.
    qint64 add_qso(const QsoLogged& qso, const QString& adif_record, const OptText& instance = std::nullopt);
    // The message must carry a QSOLogged body (std::invalid_argument if not);
    // the row keeps the message's instance id.
    qint64 add_qso(const WsjtxMessage& qso, const QString& adif_record);
    std::optional<QsoRow> get_qso(qint64 row_id);
    // Sets all four of status, logid, reason and kind of refusal (a value
    // not given is null). An unknown id changes nothing.
    void update_status(qint64 row_id, UploadState status,
                       const OptText& logid = std::nullopt,
                       const OptText& reason = std::nullopt,
                       Refusal refusal = Refusal::none);
    // At most `limit` rows, highest id first.
    std::vector<QsoRow> list_qsos(int limit = 500);

    // Named values written together with the logbook cache.
    using MetaValues = std::vector<std::pair<QString, QString>>;
    // Replaces the whole logbook cache (its time stamp and `meta` with it)
    // in one transaction; on failure the previous cache stays.
    void replace_qrz_logbook(const RecordList& records, const MetaValues& meta = {});
    // Merges changed records into the logbook cache (its time stamp and
    // `meta` with them) in one transaction: a cached row with a record's
    // logbook id is replaced by it, a record with a new id (or none) is
    // added, every other row stays. On failure the previous cache stays.
    void merge_qrz_logbook(const RecordList& changes, const MetaValues& meta = {});
    // Cache rows keyed by column name (id an integer; logid, not
    // app_qrzlog_logid; a never-written column is null), newest
    // qso_date/time_on first.
    RecordList get_qrz_logbook();
    // The cached records one at a time, each holding only the columns
    // named (the record is gone when `visit` returns): what an index needs,
    // without a second copy of the logbook in memory. Column names are the
    // program's own (never outside input); unknown ones are left out.
    void visit_qrz_logbook(std::initializer_list<const char*> columns,
                           const std::function<void(const LogbookRecord&)>& visit);
    QSet<QString> get_qrz_logbook_logids();
    qint64 count_qrz_logbook();

    OptText get_meta(const QString& key, const OptText& default_value = std::nullopt);
    // Sets (adding or replacing) the named value.
    void set_meta(const QString& key, const QString& value);

    // How long an operation waits for another connection's lock.
    void set_busy_timeout(int ms);

    // The upload queue's saved state (table upload_queue), one row per QSO
    // waiting for another try.
    void save_upload_state(const UploadQueueState& state);
    void remove_upload_state(qint64 qso_id);
    std::vector<UploadQueueState> list_upload_states();
    // Every stored QSO still waiting for QRZ (neither OK nor FAIL), oldest
    // first, however many there are, each with its saved queue state.
    std::vector<WaitingUpload> list_waiting_uploads();
    // Those of `logids` that the cached QRZ logbook holds.
    QSet<QString> logbook_logids_among(const QStringList& logids);
    // Those of `logids` that a stored QSO other than `except_id` was
    // uploaded as.
    QSet<QString> qso_logids_among(const QStringList& logids, qint64 except_id);

    // The logbook id of the cached QRZ logbook's QSO with this call, band
    // and mode (any case; an MFSK or PSK entry by its submode, so "FT4"
    // finds MFSK/FT4), on `qso_date` (YYYYMMDD) at `time_hhmm` (HHMM,
    // the minute of time_on); nullopt when the cache holds none.
    OptText find_logbook_logid(const QString& call, const QString& band, const QString& mode,
                               const QString& qso_date, const QString& time_hhmm);

    // The first stored QSO before `qso_id` with the same call, band and mode
    // (letter case aside) whose start lies within `window_s` seconds of
    // `start`, and that is on QRZ or on its way there (not failed): its id
    // and start. A QSO logged twice is a repeat of it.
    struct StoredStart {
        qint64 id = 0;
        QDateTime start;
    };
    std::optional<StoredStart> find_earlier_same_qso(qint64 qso_id, const QString& call, const QString& band,
                                                      const QString& mode, const QDateTime& start, int window_s);

    void close();

private:
    void _migrate();
    sqlite3* _conn = nullptr;
    std::mutex _lock;
};

}  // namespace vantrel
