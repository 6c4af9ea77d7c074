#include "app/credential_store.h"

#include "app/guarded.h"

#include <QTimer>

#include <cstdio>

#if VANTREL_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#elif defined(_WIN32)
#include "app/windows_credentials.h"
#endif

namespace vantrel {

struct CredentialStore::ReadOutcome {
    enum Kind { Found, NoEntry, Locked, Unreachable } kind = Unreachable;
    QString key;    // Found only
    QString error;  // Locked and Unreachable; the store's own text, never the key
};

CredentialStore::CredentialStore(Settings& cfg, QObject* parent)
    : QObject(parent), cfg_(cfg), disk_key_(saved_key()) {}

CredentialStore::~CredentialStore() = default;

bool CredentialStore::backend_compiled_in() {
#if VANTREL_HAVE_KEYCHAIN || defined(_WIN32)
    return true;
#else
    return false;
#endif
}

QString CredentialStore::saved_key() const {
    if (!cfg_.is_object()) return QString();
    auto it = cfg_.find(API_KEY_ENTRY);
    if (it == cfg_.end() || it->is_null()) return QString();
    if (it->is_string()) return QString::fromStdString(it->get<std::string>());
    return QString::fromStdString(it->dump());
}

void CredentialStore::mark_unavailable(const QString& why) {
    if (!available_) return;
    available_ = false;
    held_.reset();
    // The store's reason only; the key itself is never written anywhere.
    std::fprintf(stderr, "No credential store available (%s): the QRZ API key is kept in the settings file.\n",
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
    // A saved key that only this run's memory held goes to the file now.
    const QString key = saved_key();
    if (!key.isEmpty() && disk_key_ != key) {
        guarded("keeping the QRZ API key in the settings file", [this, key] { save_file(key); });
    }
    emit became_unavailable();
}

void CredentialStore::mark_locked(const QString& why) {
    locked_ = true;
    held_.reset();
    std::fprintf(stderr, "The credential store is locked (%s): the QRZ API key is not saved.\n",
                 why.toLocal8Bit().constData());
    std::fflush(stderr);
    emit store_locked(why);
}

void CredentialStore::take_read_outcome(const ReadOutcome& r) {
    reading_ = false;
    // A save made while the read was running decides what the key is.
    const bool saved_meanwhile = move_after_read_;
    move_after_read_ = false;
    switch (r.kind) {
    case ReadOutcome::Unreachable:
        mark_unavailable(r.error);
        break;
    case ReadOutcome::Locked:
        // The store is there but would not open (locked, or its unlock was
        // cancelled): what it holds is unknown.
        mark_locked(r.error);
        break;
    case ReadOutcome::NoEntry:
        held_ = QString();
        break;
    case ReadOutcome::Found:
        held_ = r.key;
        // A key in the settings file is newer than the store's (an older
        // file, a fallback save, or a move that had not finished): it wins.
        if (!saved_meanwhile && saved_key().isEmpty() && !r.key.isEmpty()) {
            cfg_[API_KEY_ENTRY] = r.key.toStdString();
            emit api_key_arrived(r.key);
        }
        break;
    }
    if (saved_meanwhile && available_) {
        const QString key = saved_key();
        if (!(held_ && *held_ == key)) start_move(key);
    }
    emit read_finished();
}

void CredentialStore::load_api_key() {
#if VANTREL_HAVE_KEYCHAIN
    // The read runs through the event loop (the Secret Service answers
    // through the thread's GLib main context): the window does not wait for
    // it. A locked store may ask for its password first; the answer is
    // taken whenever it comes.
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(SERVICE), this);
    job->setAutoDelete(true);
    job->setKey(QString::fromLatin1(API_KEY_ENTRY));
    connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job* j) {
        auto* rj = static_cast<QKeychain::ReadPasswordJob*>(j);
        ReadOutcome r;
        switch (rj->error()) {
        case QKeychain::NoError:
            r.kind = ReadOutcome::Found;
            r.key = rj->textData();
            break;
        case QKeychain::EntryNotFound:
            r.kind = ReadOutcome::NoEntry;
            break;
        case QKeychain::AccessDenied:
        case QKeychain::AccessDeniedByUser:
            r.kind = ReadOutcome::Locked;
            r.error = rj->errorString();
            break;
        default:
            r.kind = ReadOutcome::Unreachable;
            r.error = rj->errorString();
            break;
        }
        take_read_outcome(r);
    });
    reading_ = true;
    job->start();
#elif defined(_WIN32)
    // Windows without QtKeychain: the Credential Manager answers at once;
    // the answer is taken from the event loop, as a QtKeychain job's is.
    reading_ = true;
    QTimer::singleShot(0, this, [this] {
        const auto got =
            windows_credentials::read(QString::fromLatin1(SERVICE), QString::fromLatin1(API_KEY_ENTRY));
        ReadOutcome r;
        switch (got.kind) {
        case windows_credentials::Result::Ok:
            r.kind = ReadOutcome::Found;
            r.key = got.text;
            break;
        case windows_credentials::Result::NotFound:
            r.kind = ReadOutcome::NoEntry;
            break;
        case windows_credentials::Result::Failed:
            r.kind = ReadOutcome::Unreachable;
            r.error = got.error;
            break;
        }
        take_read_outcome(r);
    });
#else
    mark_unavailable(QStringLiteral("built without credential store support"));
    emit read_finished();
#endif
}

void CredentialStore::save_file(const QString& file_key) {
    Settings copy = cfg_;
    copy[API_KEY_ENTRY] = file_key.toStdString();
    save_config(copy);
    disk_key_ = file_key;
}

void CredentialStore::write_settings() {
    const QString key = saved_key();
    QString file_key;
    if (key.isEmpty() || (available_ && held_ && *held_ == key)) {
        file_key = QString();
    } else if (!available_) {
        // No credential store: the owner-only file keeps the key.
        file_key = key;
    } else {
        // A store is there but does not hold this key yet (its answer may
        // still be coming, or it is locked): the key is never added to the
        // file; a key the file already holds stays until the store has it.
        file_key = disk_key_ == key ? key : QString();
    }
    save_file(file_key);
    // Nothing goes to the store before the start-up read has answered: the
    // order of the store's answers decides what it holds.
    if (!available_ || !backend_compiled_in()) return;
    if (reading_) {
        move_after_read_ = true;
        return;
    }
    if (held_ && *held_ == key) return;
    start_move(key);
}

void CredentialStore::start_move(const QString& key) {
#if VANTREL_HAVE_KEYCHAIN
    // Jobs run one after the other in the order they are started.
    QKeychain::Job* job = nullptr;
    if (key.isEmpty()) {
        job = new QKeychain::DeletePasswordJob(QString::fromLatin1(SERVICE), this);
    } else {
        auto* w = new QKeychain::WritePasswordJob(QString::fromLatin1(SERVICE), this);
        w->setTextData(key);
        job = w;
    }
    job->setAutoDelete(true);
    job->setKey(QString::fromLatin1(API_KEY_ENTRY));
    ++moves_running_;
    connect(job, &QKeychain::Job::finished, this, [this, key](QKeychain::Job* j) {
        --moves_running_;
        const QKeychain::Error e = j->error();
        const bool ok = e == QKeychain::NoError || (key.isEmpty() && e == QKeychain::EntryNotFound);
        const bool locked = e == QKeychain::AccessDenied || e == QKeychain::AccessDeniedByUser;
        on_move_finished(key, ok ? MoveResult::Done : locked ? MoveResult::Locked : MoveResult::Failed,
                         j->errorString());
    });
    job->start();
#elif defined(_WIN32)
    // Answered from the event loop, as a QtKeychain job would be: the move
    // is running until then, and moves finish in the order they started.
    ++moves_running_;
    QTimer::singleShot(0, this, [this, key] {
        --moves_running_;
        const QString service = QString::fromLatin1(SERVICE);
        const QString entry = QString::fromLatin1(API_KEY_ENTRY);
        const auto done = key.isEmpty() ? windows_credentials::remove(service, entry)
                                        : windows_credentials::write(service, entry, key);
        on_move_finished(key,
                         done.kind != windows_credentials::Result::Failed ? MoveResult::Done : MoveResult::Failed,
                         done.error);
    });
#else
    (void)key;
#endif
}

void CredentialStore::on_move_finished(const QString& key, MoveResult result, const QString& error) {
    switch (result) {
    case MoveResult::Failed:
        // No store after all: the settings file takes the key (see
        // mark_unavailable), so it is never in neither place.
        mark_unavailable(error);
        return;
    case MoveResult::Locked:
        // The store is there but refused (locked, or the unlock was
        // cancelled): the key stays in memory for this run and out of the
        // settings file; the next save tries again.
        mark_locked(error);
        return;
    case MoveResult::Done:
        break;
    }
    locked_ = false;
    held_ = key;
    // The store now holds the saved key: take it out of the settings file.
    if (!key.isEmpty() && saved_key() == key && disk_key_ == key) {
        guarded("moving the QRZ API key out of the settings file", [this] { save_file(QString()); });
    }
}

}  // namespace vantrel
