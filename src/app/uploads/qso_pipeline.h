#pragma once
// The road of a logged QSO: stored as PENDING, shown in the Logged QSOs
// table, handed to the upload queue (upload_queue.h), then marked OK or
// FAILED; retry from the row's context menu.
//
// Nothing is lost: a QSO whose store write fails (the file locked by
// another program, a full disk) still gets its row, amber with the reason,
// is kept in memory under a negative key and written again every few
// seconds; its upload goes ahead meanwhile and the outcome is stored once
// the row is. An outcome whose write fails is kept and written again the
// same way. At close every QSO received is stored before the store closes.
//
// Every table row made here is entered in both key maps at once and rows are
// never removed, so `_table_row_of` and `_store_id_of` always hold the same
// pairs.
//
// Retry menu: offered on red rows (failed uploads, and rows the upload
// verification marks "not found on QRZ") and on amber rows whose upload is
// not under way right now (waiting for their next try, or restored at
// start-up): "Retry upload to QRZ" sends such a QSO at once.

#include "core/logbook/confirmed_qso.h"
#include "app/uploads/notification_toast.h"
#include "core/qrz/qrz_endpoint.h"
#include "app/widgets/sortable_table.h"
#include "core/logbook/upload_queue.h"
#include "core/wsjtx/messages.h"
#include "core/qrz/book_status.h"
#include "core/adif/logged_adif.h"

#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>

class QMenu;

namespace vantrel {

class LastError;
class LiveBool;
class Storage;
struct QsoRow;

class QsoPipeline : public QObject {
    Q_OBJECT
public:
    // `saved_api_key` answers the saved key at the moment of an upload;
    // `auto_retry` the saved "retry failed uploads automatically";
    // `notifications` is the live "show a notification" setting.
    QsoPipeline(Storage& store, SortableTable* qso_view, const LiveBool& notifications,
                std::function<QString()> saved_api_key, std::function<bool()> auto_retry, QrzEndpoint endpoint,
                LastError& last_error);
    ~QsoPipeline() override;

    // QSOLogged (type 5): stored (its band filled in), shown and uploaded,
    // unless its LoggedADIF made the QSO's row already.
    void on_qso_logged(const WsjtxMessage& msg);
    // LoggedADIF (type 12): held for LoggedQsoPairs::HOLD_S seconds, then
    // stored, shown and uploaded from its record unless a QSOLogged of the
    // same QSO from the same WSJT-X instance arrived (see LoggedQsoPairs).
    void on_logged_adif(const WsjtxMessage& msg);
    // Stores the LoggedADIF QSOs whose wait is over (every second while
    // some wait).
    void store_due_adif_qsos();
    // LoggedADIF QSOs waiting for their QSOLogged.
    int held_adif_count() const { return int(_pairs.held()); }
    // Seconds on a steady clock for the LoggedADIF wait; tests move it.
    std::function<double()> steady_seconds;
    // Start-up: the newest stored QSOs into the Logged QSOs table; every
    // stored QSO still waiting for QRZ rejoins the queue (shown or not).
    void load_existing_qsos();
    // Right click on the Logged QSOs table: the row under the cursor (NO_ROW
    // over empty space) and the global position for the menu.
    void on_qso_right_click(RowId row, const QPoint& global_pos);
    // "Retry upload to QRZ" for one table row.
    void retry_upload(RowId iid);
    // Marks the shown uploads of the 500 newest stored QSOs "verified" or
    // "not found on QRZ" against the logbook ids QRZ holds.
    void mark_verification(const QSet<QString>& logids);
    // Every waiting upload is tried at once (a connection test succeeded, a
    // new key was saved); paused uploads resume.
    void retry_waiting_uploads();
    // The first logbook fetch of the run answered: interrupted uploads are
    // looked up in it before they are sent again.
    void logbook_checked();
    // Closing: every QSOLogged in `messages` is stored, every LoggedADIF
    // whose QSO no QSOLogged reports, every LoggedADIF QSO still waiting,
    // and every QSO and outcome still kept in memory, trying for at most
    // `limit_ms`.
    void store_everything_before_close(std::vector<WsjtxMessage> messages, int limit_ms);

    // The status text of a stored row at start-up.
    static QString status_label(const QsoRow& row);

    // Whether the row's context menu offers "Retry upload to QRZ".
    bool offers_retry(RowId iid) const;
    // The table row of a stored QSO (NO_ROW when it is not shown).
    RowId row_of(qint64 store_id) const { return _table_row_of.value(store_id, NO_ROW); }
    // The stored QSO a table row shows (-1 when the row is unknown; a
    // negative key while the QSO is not stored yet).
    qint64 store_id_of(RowId iid) const { return _store_id_of.value(iid, -1); }
    // Whether an upload of the stored QSO is under way; of any QSO.
    bool uploading(qint64 store_id) const { return _queue->in_flight(store_id); }
    bool any_uploading() const { return _queue->any_in_flight(); }
    // How many QSOs the table shows.
    int shown_count() const { return int(_table_row_of.size()); }
    // QSOs and outcomes not written to the store yet.
    int unsaved_count() const { return int(_unsaved.size() + _outcomes.size()); }
    // The notifications on the screen, oldest first.
    QList<NotificationToast*> active_toasts() const { return _toasts.active(); }
    // The open context menu, if any.
    QMenu* context_menu() const;
    // The upload queue (its clock can be moved by tests).
    UploadQueue& upload_queue() { return *_queue; }

    // A QSO logged again (Log QSO pressed twice): the same call, band and
    // mode with a start this close to a stored QSO's is a repeat of it, shown
    // as such and not sent to QRZ again. QRZ itself refuses a second QSO of
    // the same call, band, mode and minute.
    static constexpr int REPEAT_WINDOW_S = 120;
    // "Replace it on QRZ?" before a retry replaces a duplicate: answers
    // whether to go ahead. Default: a Yes/No box over the window.
    std::function<bool(const QString& title, const QString& text)> ask;

    // How long to wait before writing what could not be written.
    static constexpr int WRITE_RETRY_MS = 3000;
    // How often the LoggedADIF QSOs are looked at while some wait.
    static constexpr int ADIF_HOLD_TICK_MS = 1000;

signals:
    // A QSO was logged (the radio bar's QSO is over).
    void qso_logged();
    // QRZ took a QSO and answered its logbook id.
    void upload_confirmed(const vantrel::ConfirmedQso& qso, const QString& logid);
    // The upload queue's line for the status row ("" when nothing waits).
    void upload_summary_changed(const QString& text);
    // WSJT-X logged a QSO with this station (from its QSOLogged, or from its
    // LoggedADIF when no QSOLogged came): it is no longer new.
    void station_logged(const QString& call, const QString& band, const QString& mode, const QString& grid);

private:
    struct Unsaved {
        WsjtxMessage msg;
        QString adif;
        QString error;  // why the last write failed
    };
    struct Outcome {
        UploadState status;
        OptText logid;
        OptText reason;
        Refusal refusal = Refusal::none;
    };

    // Stores, shows and uploads a logged QSO (its band filled in) with the
    // ADIF record to upload.
    void _log_qso(WsjtxMessage& msg, const QString& adif);
    // Enters a new row in the table and both maps (no re-sort).
    RowId _append_row(qint64 key, TableRow row);
    // The "QSO logged" notification, unless switched off in the live setting.
    void _show_qso_toast(const QString& message);
    // Stores a logged QSO: its row id, or a new negative key when the write
    // failed (the QSO is then kept in `_unsaved`).
    qint64 _store_qso(const WsjtxMessage& msg, const QString& adif);
    // Stores an outcome, or keeps it for a later write.
    void _write_outcome(qint64 key, const Outcome& outcome);
    // Writes what is kept; answers whether everything is written now.
    bool _retry_writes();
    void _note_write_failure(const std::exception& e);
    void _on_started(qint64 key, bool replace);
    void _on_waiting(qint64 key, const QString& detail);
    void _on_uploaded(qint64 key, const OptText& logid, bool already);
    void _on_refused(qint64 key, const QString& reason, Refusal kind);
    // QRZ's figures of the book saved by the last STATUS answer (nullopt:
    // none yet), to explain refusals with.
    std::optional<QrzBookStatus> _saved_book_status();
    void _set_row(qint64 key, const QString& status, const QString& detail, RowTag tag);
    // The DX grid of a logged QSO, stored or not stored yet ("" when none).
    QString _grid_of(qint64 key);
    // A repeat of an earlier stored QSO: shown and stored as such; answers
    // whether it is one (then nothing is uploaded).
    bool _mark_if_repeat(qint64 key, const QString& call, const QString& band, const QString& mode,
                         const std::optional<QDateTime>& start);
    // "not saved yet, retrying: {why}" while the QSO is not stored, else "".
    QString _not_saved_text(qint64 key) const;

    Storage& _store;
    SortableTable* _table;
    const LiveBool& _notifications;
    std::function<bool()> _auto_retry;
    LastError& _last_error;
    QHash<qint64, RowId> _table_row_of;    // key -> table row
    QHash<RowId, qint64> _store_id_of;  // table row -> key
    std::map<qint64, Unsaved> _unsaved;   // QSOs not stored yet, by negative key
    std::map<qint64, Outcome> _outcomes;  // outcomes not stored yet
    QHash<qint64, Refusal> _refusals;     // how QRZ refused a QSO in this run
    QSet<qint64> _manual_retry;           // sent again by the operator, until the answer
    qint64 _next_temp_key = -1;
    QTimer _write_retry;
    ToastStack _toasts;                  // `_active_toasts`
    QPointer<QMenu> _menu;               // the open context menu, if any
    std::unique_ptr<UploadQueue> _queue;
    LoggedQsoPairs _pairs;               // QSOLogged and LoggedADIF of each QSO
    QTimer _adif_hold;                   // stores the LoggedADIF QSOs whose wait is over
};

}  // namespace vantrel
