#pragma once
// The road of a logged QSO: stored as PENDING, shown in the Logged QSOs
// table, uploaded to QRZ by a worker, then marked OK or FAILED; retry from
// the row's context menu.

#include "app/sortable_table.h"
#include "core/events.h"

#include <QObject>
#include <QPoint>

namespace vantrel {

class VantrelApp;

class QsoPipeline : public QObject {
    Q_OBJECT
public:
    explicit QsoPipeline(VantrelApp& app);

    // QSOLogged (type 5). The message may be changed (its band is filled in).
    void _on_qso_logged(WsjtxMessage& msg);
    // Result of one upload or retry.
    void _on_qrz_result(const QrzResultEvent& ev);
    // Start-up: the newest stored QSOs into the Logged QSOs table.
    void _load_existing_qsos();
    // Right click on the Logged QSOs table: the row under the cursor (NO_ROW
    // over empty space) and the global position for the menu.
    void _on_qso_right_click(RowId row, const QPoint& global_pos);

    VantrelApp& app;
};

}  // namespace vantrel
