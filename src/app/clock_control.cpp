#include "app/clock_control.h"

#include "app/main_window.h"
#include "app/vantrel_app.h"

namespace vantrel {

ClockControl::ClockControl(VantrelApp& a) : app(a) {}

void ClockControl::_sync_clock_clicked() {}

void ClockControl::_start_clock_check() {}

void ClockControl::_schedule_clock_autosync() {}

void ClockControl::_on_clock_offset(const ClockOffsetEvent& /*ev*/) {}

void ClockControl::_on_clock_sync_result(const ClockSyncResultEvent& /*ev*/) {}

void ClockControl::_set_clock_button_style(const ButtonColors& colors) {
    apply_button_colors(app.root->btn_sync_clock, colors);
}

}  // namespace vantrel
