#pragma once
// The QRZ connection test and the logbook sync: the test button, the
// 5-minute re-test, the sync (button, silent, auto-refresh, first visit of
// the QRZ Logbook tab), the logbook cache, the logbook summary line and the
// start of the upload verification.
//
// A sync with a cache in place is a refresh: the records changed since the
// day before the last sync (MODSINCE), merged into the logbook by the
// worker. The whole logbook is fetched when there is no cache yet, for
// another key, once a week (deletions), when QRZ refuses MODSINCE (then
// for that key from there on), and on "Reload whole logbook"
// (core/store/logbook_refresh.h).

#include "app/widgets/periodic_job.h"
#include "core/qrz/qrz_endpoint.h"
#include "core/logbook/logbook_fetch.h"
#include "core/store/logbook_refresh.h"
#include "core/qrz/book_status.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class QLabel;
class QTabWidget;
class QWidget;

namespace vantrel {

class Storage;

class LogbookSync : public QObject {
    Q_OBJECT
public:
    struct Widgets {
        QLabel* lbl_qrz_status;
        QLabel* lbl_logbook_info;
        QTabWidget* tabs;
    };
    // `api_key` answers the key the test and the fetch send (QrzKey::
    // for_requests); `refresh_minutes` is the saved auto-refresh interval.
    // `db_path` is the store's file: the fetch worker writes the logbook
    // cache there through a connection of its own, off the GUI thread.
    // `display_limit` answers the logbook table's display limit (0 or less:
    // none) when a fetch starts: the fetch worker makes the search texts of
    // the records that limit will show.
    LogbookSync(Storage& store, QString db_path, Widgets widgets, std::function<QString()> api_key,
                double refresh_minutes, QrzEndpoint endpoint, std::function<qint64()> display_limit = {});
    ~LogbookSync() override;

    // "Test QRZ connection" button and autostart.
    void test_qrz();
    // Syncs the logbook in a worker (a refresh, or the whole logbook when
    // it is due); silent: no boxes.
    void fetch_logbook(bool silent = true);
    // "Reload whole logbook" button: fetches the whole logbook.
    void reload_whole_logbook();
    // "Load QRZ logbook" button.
    void fetch_logbook_clicked();
    // Start-up: the cached logbook to the view, then verification.
    void load_cached_logbook();
    // The saved auto-refresh interval changed: it counts from the next
    // arming.
    void set_refresh_minutes(double minutes) { _refresh_minutes = minutes; }
    // Periodic jobs (one pending timer each). Saving the settings re-arms the
    // auto-refresh from the saved interval.
    void schedule_logbook_autorefresh();
    void schedule_qrz_test_autorun();
    // The timers' work: a fetch / a test, then the next timer.
    void auto_refresh_logbook();
    void auto_test_qrz_tick();
    // The tabs's selected tab changed.
    void on_tab_changed(int index);

    // The workers' answers (tests hand answers here too).
    void on_qrz_test_result(const QrzTestAnswer& answer);
    void on_qrz_fetch_result(FetchAnswer& answer);
    // Uploads cannot reach QRZ (a transport failure or an HTTP error):
    // the QRZ status says so at once, with what waits and when the next
    // try is (`waiting`: the upload queue's line), until `show_qrz_reachable`.
    void show_qrz_unreachable(const QString& waiting);
    // An upload got through again.
    void show_qrz_reachable();
    // The QRZ status after the key was removed: "no API key".
    void show_no_api_key();
    // The view's counts changed: rebuilds lbl_logbook_info ("{count} QSOs
    // loaded", the count QRZ reported when it differs, " · showing last
    // {n}" and the last sync time).
    void update_logbook_label(qint64 loaded, qint64 shown);

    // An ISO 8601 date-time as "YYYY-MM-DD HH:MM:SS UTC" (its own fields,
    // fraction dropped, no zone conversion); any other text unchanged.
    static QString format_timestamp(const QString& stamp);
    // The auto-refresh interval in ms from the saved interval in minutes
    // (the default when it is not a finite number greater than 0), clamped
    // to what a timer can hold.
    static qint64 logbook_refresh_interval_ms(double minutes);
    // Whether a loaded record holds the whole QSO as QRZ sent it: false for
    // a row read back from the cache (it carries the cache's integer row
    // id), which holds a few fields only.
    static bool holds_whole_qso(const LogbookRecord& record);

    bool fetch_in_progress() const { return _logbook_fetch_in_progress; }
    PeriodicJob& autorefresh_job() { return _autorefresh_job; }
    PeriodicJob& qrz_test_job() { return _qrz_test_job; }

signals:
    // Records to show: from a sync (fetched true: whole records as QRZ
    // sent them, and after a refresh merged into the cache at start-up
    // also cached rows, which holds_whole_qso tells apart) or from the
    // cache.
    void records_loaded(const vantrel::RecordList& records, bool fetched);
    // The logbook ids QRZ holds, to check the recent uploads against.
    void verification_ready(const QSet<QString>& logids);
    // A connection test succeeded (QRZ is reachable and takes the key).
    void connection_ok();
    // A connection test failed, with the reason shown on the QRZ status.
    void connection_failed(const QString& detail);
    // A STATUS answer carried QRZ's figures of the book (saved in the
    // store's meta table already).
    void book_status_answered(const vantrel::QrzBookStatus& book);
    // A logbook fetch answered, whether it succeeded or failed.
    void fetch_finished(bool ok);

private:
    // A sync; whole: the whole logbook, whatever the meta table says.
    void _start_sync(bool silent, bool whole);
    // What the meta table holds about the cache.
    LogbookSyncState _sync_state();
    // Silent fetch when the logbook cache holds no rows.
    void _maybe_autofetch_logbook();
    // Asks for the verification of recent uploads against the cache.
    void _verify_uploaded_qsos();
    QString _last_sync_text();

    Storage& _store;
    QString _db_path;
    Widgets _w;
    std::function<QString()> _api_key;
    double _refresh_minutes;
    QrzEndpoint _endpoint;
    std::function<qint64()> _display_limit;
    bool _logbook_fetch_in_progress = false;
    // COUNT of the fetch being shown, for the summary line.
    OptText _reported_count;
    // The fetch being shown stopped at the page limit with more records left.
    bool _truncated = false;
    // The logbook of the last sync with its logbook ids: a refresh merges
    // into it (null until a sync succeeded: the refresh merges into the
    // cache). Never changed once made; the worker only shares its records.
    std::shared_ptr<const LogbookBook> _book;
    // The view's last counts (update_logbook_label).
    qint64 _loaded_count = 0;
    qint64 _shown_count = 0;
    PeriodicJob _autorefresh_job;
    PeriodicJob _qrz_test_job;
};

}  // namespace vantrel
