#pragma once
// The QRZ API key in the operating system's credential store.
//
// The key is a secret: it lives in a credential store under the service
// "Vantrel" and the entry "qrz_api_key". One backend is chosen at start-up
// (make_credential_backend): the Secret Service (or the Keychain) through
// QtKeychain; on Windows without QtKeychain the Credential Manager, called
// directly (app/settings/windows_credentials.h); in a build with neither, the
// owner-only settings file itself. config.json keeps the key
// "qrz_api_key" in its place with an empty value while the credential store
// holds the saved key.
//
// In memory, the saved settings always hold the saved key itself (the QSO
// upload reads it there), whichever place keeps it on disk.
//
// Rules:
// - Start-up (`load_api_key`): the read runs in the background; the window
//   does not wait for it. A non-empty key in config.json wins (a file from
//   before the credential store, or a fallback save); otherwise the store's
//   key is used when it arrives (`api_key_arrived`). A key in config.json
//   is moved into the store as soon as the read has answered that a store
//   is there and open, and then taken out of the file (`moved_out_of_file`,
//   once).
// - Every write of the settings file goes through `write_settings`. While a
//   credential store is there, a key is never added to the file: the file
//   gets an empty key, and the key is moved into the store in the
//   background (a key the file already holds stays there until the store
//   confirms). A store that refuses because it is locked, or whose unlock
//   was cancelled, leaves the key in this run's memory only
//   (`store_locked`); the next save tries again.
// - No credential store reachable (no D-Bus session or no Secret Service, no
//   backend compiled in): the key goes to the settings file, readable by its
//   owner only, and `available()` answers false so that the settings dialog
//   can say so beside the key field.
//
// The key is never logged or shown; failures report the store's error text,
// which never contains the secret.

#include "app/settings/credential_backend.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace vantrel {

// The backend this build has, for the entry `entry` of `service`: QtKeychain,
// else the Windows Credential Manager, else the owner-only settings file
// (every call answers Unreachable at once).
std::unique_ptr<CredentialBackend> make_credential_backend(const QString& service, const QString& entry);

// What the credential store needs of the settings: the saved key and the
// settings file.
class SavedKeyFile {
public:
    virtual ~SavedKeyFile() = default;
    // The saved key ("" when none).
    virtual QString saved_api_key() const = 0;
    // The credential store's key, read at start-up, becomes the saved key.
    virtual void take_stored_api_key(const QString& key) = 0;
    // Writes the settings file with `file_key` in the key's place. Throws
    // ConfigError.
    virtual void write_file_with_key(const QString& file_key) = 0;
};

class CredentialStore : public QObject {
    Q_OBJECT
public:
    // Service and entry names in the credential store.
    static constexpr const char* SERVICE = "Vantrel";
    static constexpr const char* API_KEY_ENTRY = "qrz_api_key";
    // What the operator is told when a locked store kept the key out.
    static constexpr const char* LOCKED_TEXT =
        "The credential store is locked: the QRZ API key is used until Vantrel closes but is not saved. "
        "Unlock the store and save the settings again.";

    // What the operator is told once the key has left config.json.
    static constexpr const char* MOVED_TEXT = "API key moved from config.json to the credential store";

    // `file` must outlive this object; its saved key is the one the
    // settings file holds now.
    CredentialStore(SavedKeyFile& file, std::unique_ptr<CredentialBackend> backend, QObject* parent = nullptr);
    ~CredentialStore() override;

    // Start-up: starts reading the key from the store and returns at once.
    // A key the answer brings becomes the saved key (see api_key_arrived);
    // the answer ends with read_finished.
    void load_api_key();

    // Writes the settings file as the rules above say, and starts moving the
    // key into the store when needed. Throws ConfigError when the file
    // cannot be written.
    void write_settings();

    // False when no credential store is reachable: the key is kept in the
    // settings file.
    bool available() const { return _available; }
    // True after the store refused as locked, until it takes a key.
    bool locked() const { return _locked; }
    // True while the start-up read has not answered yet.
    bool reading() const { return _reading; }
    // Moves into (or removals from) the store not answered yet.
    int moves_running() const { return _moves_running; }

signals:
    // The store turned out to be unreachable (first time only).
    void became_unavailable();
    // The start-up read found a key and the settings had none: the store's
    // key is now the saved key.
    void api_key_arrived(const QString& key);
    // The start-up read has answered (after api_key_arrived, if any).
    void read_finished();
    // The store is there but locked (or its unlock was cancelled): the key
    // was not read, or a saved key is kept for this run only.
    void store_locked(const QString& why);
    // The key that config.json held at start-up is now in the store and no
    // longer in the file (once per run).
    void moved_out_of_file();

private:
    void _take_read_answer(const CredentialBackend::Answer& answer);
    void _start_move(const QString& key);
    void _on_move_finished(const QString& key, const CredentialBackend::Answer& answer);
    // Writes the settings file without the key, which the store now holds.
    void _take_key_out_of_file(const QString& key);
    void _mark_unavailable(const QString& why);
    void _mark_locked(const QString& why);
    // Writes the settings file with `file_key` in the key's place.
    void _save_file(const QString& file_key);
    QString _saved_key() const { return _file.saved_api_key(); }

    SavedKeyFile& _file;
    std::unique_ptr<CredentialBackend> _backend;
    bool _available = true;
    bool _locked = false;
    bool _reading = false;
    // A save came while the start-up read was running: the saved key goes to
    // the store once the read has answered.
    bool _move_after_read = false;
    // The key's value in the settings file on disk.
    QString _disk_key;
    // What the store holds as far as this run knows: nullopt while unknown,
    // "" for no entry.
    std::optional<QString> _held;
    int _moves_running = 0;
    // The key config.json held is on its way into the store after the
    // start-up read; moved_out_of_file tells when the file no longer has it.
    bool _moving_file_key = false;
    bool _told_moved = false;
};

}  // namespace vantrel
