/*
 * Ties the settings dialog object to the program object it is given.
 */
#include "app/settings_dialog.h"

#include "app/main_window.h"
#include "app/vantrel_app.h"

namespace vantrel {

SettingsDialog::SettingsDialog(VantrelApp& a) : app(a) {}

void SettingsDialog::_open_settings_dialog() {}

}  // namespace vantrel
