#include "app/settings/credential_store.h"

#include "core/support/guarded.h"

#include <cstdio>

#if VANTREL_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#elif defined(_WIN32)
#include "app/settings/windows_credentials.h"
#endif

namespace vantrel {

namespace {

using Answer = CredentialBackend::Answer;

#if VANTREL_HAVE_KEYCHAIN

// QtKeychain: the Secret Service on Linux (the Keychain on macOS, the
// Credential Manager on Windows). Its jobs answer through the event loop
// (the Secret Service through the thread's GLib main context), one after
// the other in the order they were started; a locked store may ask for its
// password first, and the answer is taken whenever it comes.
class KeychainBackend : public CredentialBackend {
public:
    KeychainBackend(QString service, QString entry) : _service(std::move(service)), _entry(std::move(entry)) {}

    void read(Reply reply) override { _run(new QKeychain::ReadPasswordJob(_service, &_jobs), std::move(reply)); }
    void write(const QString& secret, Reply reply) override {
        auto* job = new QKeychain::WritePasswordJob(_service, &_jobs);
        job->setTextData(secret);
        _run(job, std::move(reply));
    }
    void remove(Reply reply) override { _run(new QKeychain::DeletePasswordJob(_service, &_jobs), std::move(reply)); }

private:
    void _run(QKeychain::Job* job, Reply reply) {
        job->setAutoDelete(true);
        job->setKey(_entry);
        QObject::connect(job, &QKeychain::Job::finished, &_jobs, [reply = std::move(reply)](QKeychain::Job* j) {
            Answer a;
            switch (j->error()) {
            case QKeychain::NoError:
                a.kind = Answer::Done;
                if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(j)) a.secret = read->textData();
                break;
            case QKeychain::EntryNotFound:
                a.kind = Answer::NotFound;
                break;
            case QKeychain::AccessDenied:
            case QKeychain::AccessDeniedByUser:
                a.kind = Answer::Locked;
                a.error = j->errorString();
                break;
            default:
                a.kind = Answer::Unreachable;
                a.error = j->errorString();
                break;
            }
            reply(a);
        });
        job->start();
    }

    QString _service;
    QString _entry;
    QObject _jobs;  // parent of the running jobs: they go with the backend
};

#elif !defined(_WIN32)

// No credential store in this build: the owner-only settings file keeps the
// key. Every call answers at once that no store can be had.
class SettingsFileBackend : public CredentialBackend {
public:
    void read(Reply reply) override { reply(no_store()); }
    void write(const QString&, Reply reply) override { reply(no_store()); }
    void remove(Reply reply) override { reply(no_store()); }

private:
    static Answer no_store() {
        return Answer{Answer::Unreachable, QString(), QStringLiteral("built without credential store support")};
    }
};

#endif

}  // namespace

std::unique_ptr<CredentialBackend> make_credential_backend(const QString& service, const QString& entry) {
#if VANTREL_HAVE_KEYCHAIN
    return std::make_unique<KeychainBackend>(service, entry);
#elif defined(_WIN32)
    return make_windows_credential_backend(service, entry);
#else
    (void)service;
    (void)entry;
    return std::make_unique<SettingsFileBackend>();
#endif
}

CredentialStore::CredentialStore(SavedKeyFile& file, std::unique_ptr<CredentialBackend> backend, QObject* parent)
    : QObject(parent), _file(file), _backend(std::move(backend)), _disk_key(file.saved_api_key()) {}

// The backend goes first: answers it has not given are dropped.
CredentialStore::~CredentialStore() { _backend.reset(); }

void CredentialStore::_mark_unavailable(const QString& why) {
    if (!_available) return;
    _available = false;
    _held.reset();
    // The store's reason only; the key itself is never written anywhere.
    std::fprintf(stderr, "No credential store available (%s): the QRZ API key is kept in the settings file.\n",
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
    // A saved key that only this run's memory held goes to the file now.
    const QString key = _saved_key();
    if (!key.isEmpty() && _disk_key != key) {
        guarded("keeping the QRZ API key in the settings file", [this, key] { _save_file(key); });
    }
    emit became_unavailable();
}

void CredentialStore::_mark_locked(const QString& why) {
    _locked = true;
    _held.reset();
    std::fprintf(stderr, "The credential store is locked (%s): the QRZ API key is not saved.\n",
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
    emit store_locked(why);
}

void CredentialStore::_take_read_answer(const Answer& answer) {
    _reading = false;
    // A save made while the read was running decides what the key is.
    const bool saved_meanwhile = _move_after_read;
    _move_after_read = false;
    switch (answer.kind) {
    case Answer::Unreachable:
        _mark_unavailable(answer.error);
        break;
    case Answer::Locked:
        // The store is there but would not open (locked, or its unlock was
        // cancelled): what it holds is unknown.
        _mark_locked(answer.error);
        break;
    case Answer::NotFound:
        _held = QString();
        break;
    case Answer::Done:
        _held = answer.secret;
        // A key in the settings file is newer than the store's (an older
        // file, a fallback save, or a move that had not finished): it wins.
        if (!saved_meanwhile && _saved_key().isEmpty() && !answer.secret.isEmpty()) {
            _file.take_stored_api_key(answer.secret);
            emit api_key_arrived(answer.secret);
        }
        break;
    }
    if (saved_meanwhile && _available) {
        const QString key = _saved_key();
        if (!(_held && *_held == key)) _start_move(key);
    } else if (_available && !_locked && _held) {
        // A key the settings file holds (a file from before the credential
        // store, or a fallback save) goes into the store now, and out of
        // the file once the store has it.
        const QString key = _saved_key();
        if (!key.isEmpty() && _disk_key == key) {
            _moving_file_key = true;
            if (*_held == key) {
                _take_key_out_of_file(key);
            } else {
                _start_move(key);
            }
        }
    }
    emit read_finished();
}

void CredentialStore::load_api_key() {
    // The window does not wait for the answer; a backend without a store
    // answers at once.
    _reading = true;
    _backend->read([this](const Answer& answer) { _take_read_answer(answer); });
}

void CredentialStore::_save_file(const QString& file_key) {
    _file.write_file_with_key(file_key);
    _disk_key = file_key;
}

void CredentialStore::write_settings() {
    const QString key = _saved_key();
    QString file_key;
    if (key.isEmpty() || (_available && _held && *_held == key)) {
        file_key = QString();
    } else if (!_available) {
        // No credential store: the owner-only file keeps the key.
        file_key = key;
    } else {
        // A store is there but does not hold this key yet (its answer may
        // still be coming, or it is locked): the key is never added to the
        // file; a key the file already holds stays until the store has it.
        file_key = _disk_key == key ? key : QString();
    }
    _save_file(file_key);
    // Nothing goes to the store before the start-up read has answered: the
    // order of the store's answers decides what it holds.
    if (!_available) return;
    if (_reading) {
        _move_after_read = true;
        return;
    }
    if (_held && *_held == key) return;
    _start_move(key);
}

void CredentialStore::_start_move(const QString& key) {
    // Moves are answered in the order they are started.
    ++_moves_running;
    auto done = [this, key](const Answer& answer) {
        --_moves_running;
        _on_move_finished(key, answer);
    };
    if (key.isEmpty()) {
        _backend->remove(std::move(done));
    } else {
        _backend->write(key, std::move(done));
    }
}

void CredentialStore::_on_move_finished(const QString& key, const Answer& answer) {
    const bool done = answer.kind == Answer::Done || (key.isEmpty() && answer.kind == Answer::NotFound);
    if (!done && answer.kind == Answer::Locked) {
        // The store is there but refused (locked, or the unlock was
        // cancelled): the key stays in memory for this run and out of the
        // settings file; the next save tries again.
        _mark_locked(answer.error);
        return;
    }
    if (!done) {
        // No store after all: the settings file takes the key (see
        // mark_unavailable), so it is never in neither place.
        _mark_unavailable(answer.error);
        return;
    }
    _locked = false;
    _held = key;
    // The store now holds the saved key: take it out of the settings file.
    if (!key.isEmpty() && _saved_key() == key && _disk_key == key) _take_key_out_of_file(key);
}

void CredentialStore::_take_key_out_of_file(const QString& key) {
    guarded("moving the QRZ API key out of the settings file", [this] { _save_file(QString()); });
    if (_moving_file_key && _disk_key.isEmpty() && !key.isEmpty() && !_told_moved) {
        _moving_file_key = false;
        _told_moved = true;
        emit moved_out_of_file();
    }
}

}  // namespace vantrel
