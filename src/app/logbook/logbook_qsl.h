#pragma once
// The QSL-sent toggle of the QRZ Logbook table: the row's context menu, the
// question, the update on QRZ by a worker (the full record resubmitted with
// REPLACE) and its result.

#include "core/qrz/qrz_endpoint.h"
#include "app/widgets/sortable_table.h"
#include "core/adif/logbook_record.h"
#include "core/support/opt_text.h"

#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>

namespace vantrel {

// What one QSL-sent update answers.
struct QslToggleAnswer {
    bool ok = false;
    RecordPtr record;       // the very record the operator acted on
    QString new_status;     // "Y" or "N"
    OptText qslsdate;       // YYYYMMDD or null
    QString detail;         // with ok false
};

class LogbookQsl : public QObject {
    Q_OBJECT
public:
    // `api_key` answers the key the update sends (QrzKey::for_requests);
    // `record_of` the record a row shows; `is_full_record` whether a record
    // came from a fetch (only those hold the whole QSO).
    LogbookQsl(SortableTable* qrz_logbook_view, std::function<QString()> api_key, QrzEndpoint endpoint,
               std::function<RecordPtr(RowId)> record_of,
               std::function<bool(const LogbookRecord*)> is_full_record);
    ~LogbookQsl() override;

    // Right click on the table: the row under the cursor (NO_ROW over empty
    // space) and the global position for the menu.
    void on_logbook_right_click(RowId row, const QPoint& global_pos);
    // Starts one QSL-sent update of the record (asks first).
    void toggle_qsl_sent(const RecordPtr& record);
    // The worker's answer to one QSL-sent update.
    void on_qsl_toggle_result(const QslToggleAnswer& answer);

    // The menu entry's title for a record: "Mark QSL as NOT sent" when its
    // qsl_sent is Y (any case, spaces around), else "Mark QSL as sent".
    static QString qsl_menu_title(const LogbookRecord& record);
    // A QSL update worker is running.
    bool in_progress() const { return _qsl_toggle_in_progress; }

signals:
    // A record's QSL fields changed: the table shows them anew.
    void record_updated();

private:
    SortableTable* _table;
    std::function<QString()> _api_key;
    QrzEndpoint _endpoint;
    std::function<RecordPtr(RowId)> _record_of;
    std::function<bool(const LogbookRecord*)> _is_full_record;
    bool _qsl_toggle_in_progress = false;
};

}  // namespace vantrel
