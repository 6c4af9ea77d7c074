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

#include "app/confirmed_qso.h"
#include "app/notification_toast.h"
#include "app/service_endpoints.h"
#include "app/sortable_table.h"
#include "core/events.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

class QMenu;

namespace vantrel {

class LastError;
class LiveBool;
class Storage;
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
    // `saved_api_key` answers the saved key at the moment of an upload;
    // `notifications` is the live "show a notification" setting.
    QsoPipeline(Storage& store, SortableTable* tree_qsos, const LiveBool& notifications,
                std::function<QString()> saved_api_key, QrzEndpoint endpoint, EventQueue& queue,
                LastError& last_error);
    ~QsoPipeline() override;

    // QSOLogged (type 5). The message may be changed (its band is filled in).
    void on_qso_logged(WsjtxMessage& msg);
    // Result of one upload or retry.
    void on_qrz_result(const QrzResultEvent& ev);
    // Start-up: the newest stored QSOs into the Logged QSOs table.
    void load_existing_qsos();
    // Right click on the Logged QSOs table: the row under the cursor (NO_ROW
    // over empty space) and the global position for the menu.
    void on_qso_right_click(RowId row, const QPoint& global_pos);
    // "Retry upload to QRZ" for one table row.
    void retry_upload(RowId iid);
    // Marks the shown uploads of the 500 newest stored QSOs "verified" or
    // "not found on QRZ" against the logbook ids QRZ holds.
    void mark_verification(const QSet<QString>& logids);

    // The status text of a stored row at start-up.
    static QString status_label(const QsoRow& row);
    // The body of an upload worker: one INSERT (with OPTION=REPLACE when
    // replacing duplicates) and its outcome as exactly one result. Never
    // throws. Runs on a worker thread; touches nothing of the application.
    static QrzResultEvent upload_qso(const UploadJob& job);

    // Whether the row's context menu offers "Retry upload to QRZ".
    bool offers_retry(RowId iid) const;
    // The table row of a stored QSO (NO_ROW when it is not shown).
    RowId row_of(qint64 store_id) const { return _row_to_iid.value(store_id, NO_ROW); }
    // The stored QSO a table row shows (-1 when the row is unknown).
    qint64 store_id_of(RowId iid) const { return _iid_to_row_id.value(iid, -1); }
    // Whether an upload of the stored QSO is under way; of any QSO.
    bool uploading(qint64 store_id) const { return _uploading.contains(store_id); }
    bool any_uploading() const { return !_uploading.isEmpty(); }
    // How many stored QSOs the table shows.
    int shown_count() const { return int(_row_to_iid.size()); }
    // The notifications on the screen, oldest first.
    QList<NotificationToast*> active_toasts() const { return _toasts.active(); }
    // The open context menu, if any.
    QMenu* context_menu() const;

signals:
    // A QSO was logged (the radio bar's QSO is over).
    void qso_logged();
    // QRZ took a QSO and answered its logbook id.
    void upload_confirmed(const vantrel::ConfirmedQso& qso, const QString& logid);

private:
    // Enters a new row in the table and both maps (no re-sort).
    RowId _append_row(qint64 row_id, TableRow row);
    // Starts one upload worker with the saved API key.
    void _start_upload(qint64 row_id, const QString& adif_record, bool replace_duplicates);
    // The "QSO logged" notification, unless switched off in the live setting.
    void _show_qso_toast(const QString& message);

    Storage& store_;
    SortableTable* table_;
    const LiveBool& notifications_;
    std::function<QString()> saved_api_key_;
    QrzEndpoint endpoint_;
    LastError& last_error_;
    QHash<qint64, RowId> _row_to_iid;    // store row id -> table row
    QHash<RowId, qint64> _iid_to_row_id;  // table row -> store row id
    QSet<qint64> _uploading;             // store row ids with an upload under way
    ToastStack _toasts;                  // `_active_toasts`
    QPointer<QMenu> _menu;               // the open context menu, if any
    std::shared_ptr<ResultSink> _results;  // shared with the running workers
};

}  // namespace vantrel
