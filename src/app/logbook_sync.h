#pragma once
// The QRZ connection test and the logbook sync: the test button, the
// 5-minute re-test, the fetch (button, silent, auto-refresh, first visit of
// the QRZ Logbook tab), the logbook cache and the upload verification.

#include "app/periodic_job.h"
#include "app/qso_pipeline.h"  // ResultSink
#include "core/config.h"
#include "core/events.h"

#include <QObject>
#include <QString>
#include <memory>

namespace vantrel {

class VantrelApp;

class LogbookSync : public QObject {
    Q_OBJECT
public:
    explicit LogbookSync(VantrelApp& app);
    ~LogbookSync() override;

    // "Test QRZ connection" button and autostart.
    void _test_qrz();
    // Fetches the whole logbook in a worker; silent: no boxes.
    void _fetch_logbook(bool silent = true);
    // "Load QRZ logbook" button.
    void _fetch_logbook_clicked();
    // Start-up: the cached logbook into the table, then verification.
    void _load_cached_logbook();
    // Periodic jobs (one pending timer each). Saving the settings re-arms the
    // auto-refresh from the saved interval.
    void _schedule_logbook_autorefresh();
    void _schedule_qrz_test_autorun();
    void _auto_test_qrz_tick();
    void _auto_refresh_logbook();
    // The notebook's selected tab changed.
    void _on_tab_changed(int index);
    // Silent fetch when the logbook cache holds no rows.
    void _maybe_autofetch_logbook();
    // Marks the shown uploads of the 500 newest stored QSOs "verified" or
    // "not found on QRZ" against the cached logbook ids.
    void _verify_uploaded_qsos();
    // Rebuilds lbl_logbook_info: "{count} QSOs loaded", the reported count
    // when it differs, " · showing last {n}" and the last sync time.
    void _update_logbook_label(qint64 count, const OptText& reported_count = std::nullopt);

    // Results of the workers.
    void _on_qrz_test_result(const QrzTestEvent& ev);
    void _on_qrz_fetch_result(QrzFetchEvent& ev);

    // An ISO 8601 date-time as "YYYY-MM-DD HH:MM:SS UTC" (its own fields,
    // fraction dropped, no zone conversion); any other text unchanged.
    static QString _format_timestamp(const QString& stamp);
    // The auto-refresh interval in ms from the saved
    // qrz_logbook_refresh_minutes (60 min when missing or unusable).
    static qint64 _logbook_refresh_interval_ms(const Settings& cfg);

    bool _logbook_fetch_in_progress = false;
    PeriodicJob _autorefresh_job;
    PeriodicJob _qrz_test_job;

    VantrelApp& app;
    // Where the workers put their results; detached when this goes, so a
    // worker that outlives the application drops its result.
    std::shared_ptr<ResultSink> _results;

private:
    QString last_sync_text();
};

}  // namespace vantrel
