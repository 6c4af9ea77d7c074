/*
 * Is built on the application object and takes WSJT-X messages and button clicks without acting on
 * them: the handlers return at once and leave the window untouched.
 */
#include "app/radio_monitor.h"

#include "app/main_window.h"
#include "app/vantrel_app.h"

namespace vantrel {

RadioMonitor::RadioMonitor(VantrelApp& a) : app(a) {}

void RadioMonitor::_append_wsjtx_log(const WsjtxMessage& /*msg*/) {}

void RadioMonitor::_update_radio_status(const WsjtxMessage& /*msg*/) {}

void RadioMonitor::_on_decode(const WsjtxMessage& /*msg*/) {}

void RadioMonitor::_halt_tx_clicked() {}

void RadioMonitor::_clear_band_activity() {}

void RadioMonitor::_clear_wsjtx_log() {}

void RadioMonitor::_reset_radio_bar_highlight() {}

}  // namespace vantrel
