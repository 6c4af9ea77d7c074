#pragma once
// The saved settings of this run and their one way to and from disk. Only
// this object touches config.json: it holds the file's document (keys the
// program does not know, values kept as the file had them) beside the typed
// `Settings`, and every write keeps the QRZ API key out of the file while
// the credential store holds it (see credential_store.h).
//
// The settings change through `commit` (the settings dialog's Save, a
// table heading click), which writes the file and tells `changed`.

#include "app/settings/credential_store.h"
#include "core/settings/config.h"
#include "core/settings/settings.h"

#include <QObject>
#include <QString>
#include <memory>

namespace vantrel {

class SettingsStore : public QObject, private SavedKeyFile {
    Q_OBJECT
public:
    // `document`: the settings file as loaded (load_config). The credential
    // store is this build's (make_credential_backend) unless one is given.
    explicit SettingsStore(SettingsDocument document, QObject* parent = nullptr);
    SettingsStore(SettingsDocument document, std::unique_ptr<CredentialBackend> backend, QObject* parent = nullptr);
    ~SettingsStore() override;

    // The saved settings. The settings dialog's fields edit their own copies
    // (the live values) until Save.
    const Settings& saved() const { return _saved; }

    // Makes `next` the saved settings: writes the settings file (a setting
    // that still holds the file's own value is written back as the file had
    // it; see write_settings) and emits `changed`. Throws ConfigError when
    // the file cannot be written; `next` is the saved settings all the same
    // and `changed` has been emitted.
    void commit(const Settings& next);
    // Writes the saved settings again. Throws ConfigError.
    void write();

    // Start-up: starts reading the saved key from the credential store
    // (see CredentialStore::load_api_key); returns at once.
    void read_api_key_at_startup();

    CredentialStore& credentials() { return *_credentials; }
    const CredentialStore& credentials() const { return *_credentials; }

signals:
    // The saved settings now (after every commit). The credential store's
    // key read at start-up is announced by CredentialStore::api_key_arrived.
    void changed(const vantrel::Settings& settings);

private:
    QString saved_api_key() const override;
    void take_stored_api_key(const QString& key) override;
    void write_file_with_key(const QString& file_key) override;

    // The file's document with the saved settings in it (the saved key
    // included; the file gets the credential store's choice in its place).
    SettingsDocument _document;
    Settings _saved;
    std::unique_ptr<CredentialStore> _credentials;
};

}  // namespace vantrel
