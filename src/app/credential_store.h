#pragma once
// The QRZ API key in the operating system's credential store.
//
// The key is a secret: it lives in the credential store through QtKeychain
// (the Secret Service on Linux, the Credential Manager on Windows, the
// Keychain on macOS) under the service "Vantrel" and the entry
// "qrz_api_key". A Windows build without QtKeychain calls the Credential
// Manager itself (app/windows_credentials.h). config.json keeps the key "qrz_api_key" in its place with
// an empty value while the credential store holds the saved key.
//
// In memory, `cfg["qrz_api_key"]` always holds the saved key itself (the
// QSO upload reads it there), whichever place keeps it on disk.
//
// Rules:
// - Start-up (`load_api_key`): the read runs in the background; the window
//   does not wait for it. A non-empty key in config.json wins (a file from
//   before the credential store, or a fallback save); otherwise the store's
//   key is used when it arrives (`api_key_arrived`).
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

#include "core/config.h"

#include <QObject>
#include <QString>
#include <optional>

namespace vantrel {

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

    // `cfg` is the application's settings map; it must outlive this object.
    explicit CredentialStore(Settings& cfg, QObject* parent = nullptr);
    ~CredentialStore() override;

    // Start-up: starts reading the key from the store and returns at once.
    // The answer puts the key to use into cfg["qrz_api_key"] (see
    // api_key_arrived) and ends with read_finished.
    void load_api_key();

    // Writes the settings file as the rules above say, and starts moving the
    // key into the store when needed. Throws ConfigError when the file
    // cannot be written (cfg is not changed by this call).
    void write_settings();

    // False when no credential store is reachable: the key is kept in the
    // settings file.
    bool available() const { return available_; }
    // True after the store refused as locked, until it takes a key.
    bool locked() const { return locked_; }
    // True while the start-up read has not answered yet.
    bool reading() const { return reading_; }
    // Moves into (or removals from) the store not answered yet.
    int moves_running() const { return moves_running_; }

    // Whether a credential store backend is compiled in (QtKeychain, or the
    // Windows Credential Manager).
    static bool backend_compiled_in();

signals:
    // The store turned out to be unreachable (first time only).
    void became_unavailable();
    // The start-up read found a key and cfg had none: the store's key is now
    // in cfg["qrz_api_key"].
    void api_key_arrived(const QString& key);
    // The start-up read has answered (after api_key_arrived, if any).
    void read_finished();
    // The store is there but locked (or its unlock was cancelled): the key
    // was not read, or a saved key is kept for this run only.
    void store_locked(const QString& why);

private:
    struct ReadOutcome;
    enum class MoveResult { Done, Locked, Failed };
    void take_read_outcome(const ReadOutcome& r);
    void start_move(const QString& key);
    void on_move_finished(const QString& key, MoveResult result, const QString& error);
    void mark_unavailable(const QString& why);
    void mark_locked(const QString& why);
    // Writes the settings file with `file_key` in the key's place.
    void save_file(const QString& file_key);
    QString saved_key() const;

    Settings& cfg_;
    bool available_ = true;
    bool locked_ = false;
    bool reading_ = false;
    // A save came while the start-up read was running: the saved key goes to
    // the store once the read has answered.
    bool move_after_read_ = false;
    // The key's value in the settings file on disk.
    QString disk_key_;
    // What the store holds as far as this run knows: nullopt while unknown,
    // "" for no entry.
    std::optional<QString> held_;
    int moves_running_ = 0;
};

}  // namespace vantrel
