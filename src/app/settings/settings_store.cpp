/*
 * Keeps the settings document and the typed settings in step in memory, and sends each save
 * through the credential store. That store is given this object as its SavedKeyFile, so a commit
 * can come back through the private overrides to fetch the key and write the file.
 */
#include "app/settings/settings_store.h"

namespace vantrel {

SettingsStore::SettingsStore(SettingsDocument document, QObject* parent)
    : SettingsStore(std::move(document),
                    make_credential_backend(QString::fromLatin1(CredentialStore::SERVICE),
                                            QString::fromLatin1(CredentialStore::API_KEY_ENTRY)),
                    parent) {}

SettingsStore::SettingsStore(SettingsDocument document, std::unique_ptr<CredentialBackend> backend, QObject* parent)
    : QObject(parent), _document(std::move(document)), _saved(read_settings(_document)) {
    // `read_settings` has already run on the document as loaded; only later writes see this empty
    // object.
    if (!_document.is_object()) _document = SettingsDocument::object();
    _credentials = std::make_unique<CredentialStore>(static_cast<SavedKeyFile&>(*this), std::move(backend));
}

SettingsStore::~SettingsStore() = default;

void SettingsStore::commit(const Settings& next) {
    // Must run before `_saved` is replaced: the old values are what `next` is compared with.
    write_settings(_document, next, _saved);
    _saved = next;
    try {
        _credentials->write_settings();
    } catch (...) {
        // The new values count in this run all the same.
        emit changed(_saved);
        throw;
    }
    emit changed(_saved);
}

void SettingsStore::write() { _credentials->write_settings(); }

void SettingsStore::read_api_key_at_startup() { _credentials->load_api_key(); }

QString SettingsStore::saved_api_key() const { return _saved.qrz_api_key.value(); }

void SettingsStore::take_stored_api_key(const QString& key) {
    Settings next = _saved;
    next.qrz_api_key = key;
    write_settings(_document, next, _saved);
    _saved = next;
}

void SettingsStore::write_file_with_key(const QString& file_key) {
    Settings on_disk = _saved;
    on_disk.qrz_api_key = file_key;
    // A copy, so `file_key` reaches the disk only. With "B" saved and "A" passed, the file gets
    // "A" while `saved_api_key` still returns "B".
    SettingsDocument file = _document;
    write_settings(file, on_disk, _saved);
    save_config(file);
}

}  // namespace vantrel
