#include "app/logbook_view.h"

#include "app/main_window.h"
#include "app/vantrel_app.h"

namespace vantrel {

LogbookView::LogbookView(VantrelApp& a) : app(a) {}

RecordList LogbookView::_apply_logbook_limit(const RecordList& records) { return records; }

void LogbookView::_apply_logbook_search() {}

void LogbookView::_fill_logbook(const RecordList& /*records*/) {}

void LogbookView::_add_local_logbook_entry(const QMap<QString, QString>& /*qso_cells*/,
                                           const QString& /*logid*/) {}

void LogbookView::_export_logbook_csv() {}

void LogbookView::_on_logbook_double_click(RowId /*row*/) {}

void LogbookView::_on_logbook_right_click(RowId /*row*/, const QPoint& /*global_pos*/) {}

void LogbookView::_on_qsl_toggle_result(QslToggleResultEvent& /*ev*/) {}

}  // namespace vantrel
