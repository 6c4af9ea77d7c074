#pragma once
// The settings dialog: opened from the menu bar, it edits a copy of the
// live setting values (its draft). Save validates the draft, saves it
// through the settings store and hands it to the live values; Cancel (or
// the window's close box) throws it away, and the next opening shows the
// saved values again.

#include <QDialog>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>

namespace vantrel {

struct LiveValues;
class SettingsStore;

class SettingsDialog : public QObject {
    Q_OBJECT
public:
    // The dialog edits a copy of `live` and saves it through `settings`;
    // it opens over `window` with the program's icons.
    SettingsDialog(SettingsStore& settings, LiveValues& live, QWidget* window, QList<QImage> icons);
    ~SettingsDialog() override;

    // Menu command "Settings...". A second call while the dialog is open
    // brings that dialog to the front.
    void open_settings_dialog();
    // The dialog's Save button: validates the three numbers, commits a copy
    // of the saved settings with the fields' values (the settings store
    // writes the file and tells its `changed`), hands the fields' values to
    // the live values, tells `saved` (and `api_key_saved` when the key
    // changed) and closes the dialog. Throws when the settings file cannot
    // be written (the dialog stays).
    void save_settings();
    // Focuses the API key field of the open dialog.
    void focus_api_key();
    // The dialog's "Open settings folder" button.
    void open_config_folder();

    // The open dialog, or null (a closed dialog is deleted).
    QDialog* dialog() const { return _settings_win.data(); }

    // The note beside the API key field when no credential store exists.
    static const QString NO_STORE_NOTE;

signals:
    // Save went through (the file is written): the work that follows a Save
    // (re-arming the auto-refresh, the display limit again) runs now.
    void saved();
    // Save stored a key other than the one in use (possibly none): the
    // program tests it at once.
    void api_key_saved();

private:
    QString _store_note_text() const;
    void _show_no_store_note();

    SettingsStore& _settings;
    LiveValues& _live;
    // The open dialog's edits; replaced at every opening.
    std::unique_ptr<LiveValues> _draft;
    QWidget* _window;
    QList<QImage> _icons;
    QPointer<QDialog> _settings_win;
};

}  // namespace vantrel
