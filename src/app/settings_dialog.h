#pragma once
// The settings dialog: opened from the menu bar, bound to the live setting
// values, saves the settings file. It also owns the place of the QRZ API
// key on disk (the credential store, see credential_store.h): every write
// of the settings file goes through _write_settings_file.

#include "app/credential_store.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace vantrel {

class VantrelApp;

class SettingsDialog : public QObject {
    Q_OBJECT
public:
    explicit SettingsDialog(VantrelApp& app);
    ~SettingsDialog() override;

    // Menu command "Settings...". A second call while the dialog is open
    // brings that dialog to the front.
    void _open_settings_dialog();
    // The dialog's Save button: validates the three numbers, stores the
    // eight settings, writes the file, re-arms the logbook auto-refresh,
    // re-applies the display limit and the search, and closes the dialog.
    // Throws when the settings file cannot be written (the dialog stays).
    void _save_settings();
    // The dialog's "Open settings folder" button.
    void _open_config_folder();

    // Start-up, after the settings are loaded and before the window is
    // built: the saved API key from the credential store into app.cfg.
    void _read_api_key_at_startup();
    // Writes app.cfg to the settings file, keeping the API key out of it
    // while the credential store holds it. Throws ConfigError.
    void _write_settings_file();

    // The open dialog, or null (a closed dialog is deleted).
    QPointer<QDialog> _settings_win;

    VantrelApp& app;
    CredentialStore credentials;

    // Accepted forms of the three numbers (surrounding white space allowed):
    // a whole decimal number with an optional sign; a finite decimal number
    // with an optional fraction and exponent. nullopt when not accepted.
    static std::optional<long long> parse_whole(const QString& text);
    static std::optional<double> parse_decimal(const QString& text);

    // The note beside the API key field when no credential store exists.
    static const QString NO_STORE_NOTE;

private:
    void show_no_store_note();
};

}  // namespace vantrel
