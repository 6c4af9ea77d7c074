#include "app/qso_pipeline.h"

#include "app/main_window.h"
#include "app/vantrel_app.h"

namespace vantrel {

QsoPipeline::QsoPipeline(VantrelApp& a) : app(a) {}

void QsoPipeline::_on_qso_logged(WsjtxMessage& /*msg*/) {}

void QsoPipeline::_on_qrz_result(const QrzResultEvent& /*ev*/) {}

void QsoPipeline::_load_existing_qsos() {}

void QsoPipeline::_on_qso_right_click(RowId /*row*/, const QPoint& /*global_pos*/) {}

}  // namespace vantrel
