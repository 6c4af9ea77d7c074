#include "app/receiver_control.h"

#include "app/main_window.h"
#include "app/vantrel_app.h"

namespace vantrel {

ReceiverControl::ReceiverControl(VantrelApp& a) : app(a) {}

void ReceiverControl::_start_listening() {}

void ReceiverControl::_stop_listening() {}

bool ReceiverControl::_do_start_listening(bool /*show_errors*/) { return false; }

void ReceiverControl::_tick_status() {}

}  // namespace vantrel
