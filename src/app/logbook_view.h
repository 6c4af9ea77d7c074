#pragma once
// The QRZ Logbook table: display limit, search, fill, the local insert of a
// fresh upload, CSV export, the callsign page on double click and the
// QSL-sent toggle from the context menu.

#include "app/sortable_table.h"
#include "core/events.h"
#include "core/logbook_record.h"

#include <QMap>
#include <QObject>
#include <QPoint>
#include <QString>

namespace vantrel {

class VantrelApp;

class LogbookView : public QObject {
    Q_OBJECT
public:
    explicit LogbookView(VantrelApp& app);

    // The records the display limit keeps.
    RecordList _apply_logbook_limit(const RecordList& records);
    // Refills the table from the limited records through the search text.
    void _apply_logbook_search();
    // Replaces all rows of tree_logbook.
    void _fill_logbook(const RecordList& records);
    // A QSO that was just uploaded with a LOGID: `qso_cells` are the Logged
    // QSOs row's cells by column id (date, time, call, country, ...).
    void _add_local_logbook_entry(const QMap<QString, QString>& qso_cells, const QString& logid);
    // Menu command and button "Export CSV...".
    void _export_logbook_csv();
    // Double click on a row / right click (row under the cursor, NO_ROW
    // over empty space; global position for the menu).
    void _on_logbook_double_click(RowId row);
    void _on_logbook_right_click(RowId row, const QPoint& global_pos);
    // Result of one QSL-sent update.
    void _on_qsl_toggle_result(QslToggleResultEvent& ev);

    VantrelApp& app;
};

}  // namespace vantrel
