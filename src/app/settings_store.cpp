/*
 * Holds the settings document beside the typed settings and saves them by way of the credential
 * store. Memory is updated first, then the credential store is asked to write, and
 * `write_file_with_key` puts the document on disk with the key it is handed.
 */
#include "app/settings_store.h"

namespace vantrel {

SettingsStore::SettingsStore(SettingsDocument document, QObject* parent)
    : SettingsStore(std::move(document),
                    make_credential_backend(QString::fromLatin1(CredentialStore::SERVICE),
                                            QString::fromLatin1(CredentialStore::API_KEY_ENTRY)),
                    parent) {}

SettingsStore::SettingsStore(SettingsDocument document, std::unique_ptr<CredentialBackend> backend, QObject* parent)
    : QObject(parent), document_(std::move(document)), saved_(read_settings(document_)) {
    if (!document_.is_object()) document_ = SettingsDocument::object();
    credentials_ = std::make_unique<CredentialStore>(static_cast<SavedKeyFile&>(*this), std::move(backend));
}

SettingsStore::~SettingsStore() = default;

void SettingsStore::commit(const Settings& next) {
    // Needs the previous `saved_` for comparison, so the assignment comes after it.
    write_settings(document_, next, saved_);
    saved_ = next;
    try {
        credentials_->write_settings();
    } catch (...) {
        // The new values count in this run all the same.
        emit changed(saved_);
        throw;
    }
    emit changed(saved_);
}

void SettingsStore::write() { credentials_->write_settings(); }

void SettingsStore::read_api_key_at_startup() { credentials_->load_api_key(); }

QString SettingsStore::saved_api_key() const { return saved_.qrz_api_key.value(); }

void SettingsStore::take_stored_api_key(const QString& key) {
    Settings next = saved_;
    next.qrz_api_key = key;
    // Brings the document in line with the key in memory only; no file is written and `changed` is
    // not emitted.
    write_settings(document_, next, saved_);
    saved_ = next;
}

void SettingsStore::write_file_with_key(const QString& file_key) {
    Settings on_disk = saved_;
    on_disk.qrz_api_key = file_key;
    // Changing a copy keeps `file_key` out of `document_`, which goes on holding the saved key.
    SettingsDocument file = document_;
    write_settings(file, on_disk, saved_);
    save_config(file);
}

}  // namespace vantrel
