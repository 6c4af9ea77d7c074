#pragma once
// The road of a logged QSO: stored as PENDING, shown in the Logged QSOs
// table, uploaded to QRZ by a worker, then marked OK or FAILED; retry from
// the row's context menu.
//
// Every table row made here is entered in both id maps at once and rows are
// never removed, so `_row_to_iid` and `_iid_to_row_id` always hold the same
// pairs. A row whose upload is under way (first upload or retry) is in
// `_uploading` until its result arrives.
//
// Retry menu: offered on red rows (failed uploads, and rows the upload
// verification marks "not found on QRZ"), and also on amber rows restored at
// start-up from a stored "PENDING" state (the program was closed while their
// upload ran): without it such a QSO would never reach QRZ. Rows whose upload
// is running right now offer nothing.

#include "app/notification_toast.h"
#include "app/service_endpoints.h"
#include "app/sortable_table.h"
#include "core/events.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <memory>
#include <mutex>

class QMenu;

namespace vantrel {

class VantrelApp;
struct QsoRow;

// What an upload worker gets, all as values taken on the GUI thread.
struct UploadJob {
    qint64 row_id = 0;
    QString adif_record;
    bool replace_duplicates = false;
    QString api_key;        // the saved key, exactly as saved
    QrzEndpoint endpoint;   // URL and trusted CAs of the QRZ Logbook API
};


class QsoPipeline : public QObject {
    Q_OBJECT
public:
    explicit QsoPipeline(VantrelApp& app);
    ~QsoPipeline() override;

    // QSOLogged (type 5). The message may be changed (its band is filled in).
    void _on_qso_logged(WsjtxMessage& msg);
    // Result of one upload or retry.
    void _on_qrz_result(const QrzResultEvent& ev);
    // Start-up: the newest stored QSOs into the Logged QSOs table.
    void _load_existing_qsos();
    // Right click on the Logged QSOs table: the row under the cursor (NO_ROW
    // over empty space) and the global position for the menu.
    void _on_qso_right_click(RowId row, const QPoint& global_pos);
    // "Retry upload to QRZ" for one table row.
    void _retry_upload(RowId iid);
    // The status text of a stored row at start-up.
    static QString _status_label(const QsoRow& row);
    // The "QSO logged" notification, unless switched off in the live setting.
    void _show_qso_toast(const QString& message);

    // The body of an upload worker: one INSERT (with OPTION=REPLACE when
    // replacing duplicates) and its outcome as exactly one result. Never
    // throws. Runs on a worker thread; touches nothing of the application.
    static QrzResultEvent _upload_qso(const UploadJob& job);

    // Whether the row's context menu offers "Retry upload to QRZ".
    bool offers_retry(RowId iid) const;

    VantrelApp& app;
    QHash<qint64, RowId> _row_to_iid;    // store row id -> table row
    QHash<RowId, qint64> _iid_to_row_id;  // table row -> store row id
    QSet<qint64> _uploading;             // store row ids with an upload under way
    ToastStack _toasts;                  // `_active_toasts`
    QPointer<QMenu> _menu;               // the open context menu, if any
    std::shared_ptr<ResultSink> _results;  // shared with the running workers

private:
    // Enters a new row in the table and both maps (no re-sort).
    RowId _append_row(qint64 row_id, TableRow row);
    // Starts one upload worker with the saved API key.
    void _start_upload(qint64 row_id, const QString& adif_record, bool replace_duplicates);
    // The row's cells by column id.
    QMap<QString, QString> _row_cells(RowId iid) const;
};

}  // namespace vantrel
