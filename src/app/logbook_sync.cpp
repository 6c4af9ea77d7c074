#include "app/logbook_sync.h"

#include "app/main_window.h"
#include "app/vantrel_app.h"

namespace vantrel {

LogbookSync::LogbookSync(VantrelApp& a) : app(a) {}

void LogbookSync::_test_qrz() {}

void LogbookSync::_fetch_logbook(bool /*silent*/) {}

void LogbookSync::_fetch_logbook_clicked() {}

void LogbookSync::_load_cached_logbook() {}

void LogbookSync::_schedule_logbook_autorefresh() {}

void LogbookSync::_schedule_qrz_test_autorun() {}

void LogbookSync::_on_tab_changed(int /*index*/) {}

void LogbookSync::_on_qrz_test_result(const QrzTestEvent& /*ev*/) {}

void LogbookSync::_on_qrz_fetch_result(QrzFetchEvent& /*ev*/) {}

}  // namespace vantrel
