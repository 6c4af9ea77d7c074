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
// - Start-up (`load_api_key`): a non-empty key in config.json wins (a file
//   from before the credential store, a fallback save, or a save whose move
//   into the store had not finished); otherwise the store's key is used.
// - Every write of the settings file goes through `write_settings`: the file
//   gets an empty key only while the store is known to hold exactly the
//   saved key. Otherwise the file keeps the key (owner-only file), and when
//   a store is reachable the key is moved into it in the background; once
//   the store confirms, the file is written again with the key left out. So
//   a key is never in neither place, whatever fails in between.
// - No credential store reachable (no D-Bus session or no Secret Service, no
//   backend compiled in, access refused): the key stays in the settings file,
//   readable by its owner only, and `available()` answers false so that the
//   settings dialog can say so beside the key field.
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
    // How long start-up waits for the store before the window shows.
    static constexpr int READ_TIMEOUT_MS = 5000;

    // `cfg` is the application's settings map; it must outlive this object.
    explicit CredentialStore(Settings& cfg, QObject* parent = nullptr);
    ~CredentialStore() override;

    // Start-up, before the window is built and before any timer of the
    // application is armed: reads the key from the store, waiting at most
    // `timeout_ms`, and puts the key to use into cfg["qrz_api_key"]. A reply
    // that comes later than that is still taken (see api_key_arrived).
    void load_api_key(int timeout_ms = READ_TIMEOUT_MS);

    // Writes the settings file as the rules above say, and starts moving the
    // key into the store when needed. Throws ConfigError when the file
    // cannot be written (cfg is not changed by this call).
    void write_settings();

    // False when no credential store is reachable: the key is kept in the
    // settings file.
    bool available() const { return available_; }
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
    // The start-up read answered after its wait was over and cfg had no key:
    // the store's key is now in cfg["qrz_api_key"].
    void api_key_arrived(const QString& key);

private:
    struct ReadOutcome;
    void take_read_outcome(const ReadOutcome& r, bool late);
    void start_move(const QString& key);
    void on_move_finished(const QString& key, bool ok, const QString& error);
    void mark_unavailable(const QString& why);
    QString saved_key() const;

    Settings& cfg_;
    bool available_ = true;
    bool reading_ = false;
    // What the store holds as far as this run knows: nullopt while unknown,
    // "" for no entry.
    std::optional<QString> held_;
    int moves_running_ = 0;
};

}  // namespace vantrel
