#pragma once
// The QRZ connection test and the logbook sync: the test button, the
// 5-minute re-test, the fetch (button, silent, auto-refresh, first visit of
// the QRZ Logbook tab), the logbook cache and the upload verification.

#include "core/events.h"

#include <QObject>

namespace vantrel {

class VantrelApp;

class LogbookSync : public QObject {
    Q_OBJECT
public:
    explicit LogbookSync(VantrelApp& app);

    // "Test QRZ connection" button and autostart.
    void _test_qrz();
    // Fetches the whole logbook in a worker; silent: no boxes.
    void _fetch_logbook(bool silent = false);
    // "Load QRZ logbook" button.
    void _fetch_logbook_clicked();
    // Start-up: the cached logbook into the table, then verification.
    void _load_cached_logbook();
    // Periodic jobs (one pending timer each).
    void _schedule_logbook_autorefresh();
    void _schedule_qrz_test_autorun();
    // The notebook's selected tab changed.
    void _on_tab_changed(int index);

    // Results of the workers.
    void _on_qrz_test_result(const QrzTestEvent& ev);
    void _on_qrz_fetch_result(QrzFetchEvent& ev);

    VantrelApp& app;
};

}  // namespace vantrel
