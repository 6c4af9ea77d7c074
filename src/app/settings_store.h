#pragma once
// The settings of this run: the map loaded from config.json at start-up and
// its one way back to disk. Only this object writes the settings file, and
// every write keeps the QRZ API key out of the file while the credential
// store holds it (see credential_store.h).

#include "app/credential_store.h"
#include "core/config.h"

#include <QObject>
#include <QString>

namespace vantrel {

struct SortState;

class SettingsStore : public QObject {
    Q_OBJECT
public:
    explicit SettingsStore(Settings cfg, QObject* parent = nullptr);

    const Settings& cfg() const { return cfg_; }
    // For the settings dialog's Save; write() puts the changes on disk.
    Settings& cfg() { return cfg_; }

    // The saved QRZ API key ("" when none); what uploads send.
    QString saved_api_key() const;

    // Start-up: starts reading the saved key from the credential store into
    // the settings (see CredentialStore::load_api_key); returns at once.
    void read_api_key_at_startup();
    // Writes the settings file. Throws ConfigError.
    void write();
    // The sort states of the Logged QSOs and QRZ Logbook tables into the
    // settings, then the file (after every heading click).
    void save_sorts(const SortState& qso_sort, const SortState& logbook_sort);

    CredentialStore& credentials() { return credentials_; }
    const CredentialStore& credentials() const { return credentials_; }

private:
    Settings cfg_;
    CredentialStore credentials_;
};

}  // namespace vantrel
