#pragma once
// The settings dialog: opened from the menu bar, bound to the live setting
// values, saves the settings file.

#include <QObject>

namespace vantrel {

class VantrelApp;

class SettingsDialog : public QObject {
    Q_OBJECT
public:
    explicit SettingsDialog(VantrelApp& app);

    // Menu command "Settings...".
    void _open_settings_dialog();

    VantrelApp& app;
};

}  // namespace vantrel
