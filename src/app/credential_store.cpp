#include "app/credential_store.h"

#include "app/guarded.h"

#include <QEventLoop>
#include <QTimer>
#include <cstdio>
#include <memory>

#if VANTREL_HAVE_KEYCHAIN
#include <qt6keychain/keychain.h>
#elif defined(_WIN32)
#include "app/windows_credentials.h"
#endif

namespace vantrel {

struct CredentialStore::ReadOutcome {
    enum Kind { Found, NoEntry, Unreachable } kind = Unreachable;
    QString key;    // Found only
    QString error;  // Unreachable only; the store's own text, never the key
};

CredentialStore::CredentialStore(Settings& cfg, QObject* parent) : QObject(parent), cfg_(cfg) {}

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
    emit became_unavailable();
}

void CredentialStore::take_read_outcome(const ReadOutcome& r, bool late) {
    reading_ = false;
    switch (r.kind) {
    case ReadOutcome::Unreachable:
        mark_unavailable(r.error);
        return;
    case ReadOutcome::NoEntry:
        held_ = QString();
        return;
    case ReadOutcome::Found:
        held_ = r.key;
        // A key in the settings file is newer than the store's (an older
        // file, a fallback save, or a move that had not finished): it wins.
        if (saved_key().isEmpty() && !r.key.isEmpty()) {
            cfg_[API_KEY_ENTRY] = r.key.toStdString();
            if (late) emit api_key_arrived(r.key);
        }
        return;
    }
}

void CredentialStore::load_api_key(int timeout_ms) {
#if VANTREL_HAVE_KEYCHAIN
    // The job runs on this (the GUI) thread: QtKeychain starts its jobs
    // through the event loop and the Secret Service backend answers through
    // the thread's GLib main context, so the wait has to run a loop. This
    // runs in the application's constructor, before the window exists and
    // before the queue drain, the autostart or any other timer of the
    // application is armed, so nothing of the application can run inside
    // this loop. User input and socket notifiers are held back (a SIGINT or
    // SIGTERM arriving now is handled once the main loop runs, when the
    // close routing exists), and the wait is bounded.
    auto* job = new QKeychain::ReadPasswordJob(QString::fromLatin1(SERVICE), this);
    job->setAutoDelete(true);
    job->setKey(QString::fromLatin1(API_KEY_ENTRY));
    auto wait_over = std::make_shared<bool>(false);
    QEventLoop loop;
    connect(job, &QKeychain::Job::finished, this, [this, wait_over](QKeychain::Job* j) {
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
        default:
            r.kind = ReadOutcome::Unreachable;
            r.error = rj->errorString();
            break;
        }
        take_read_outcome(r, *wait_over);
    });
    connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeout_ms, &loop, &QEventLoop::quit);
    reading_ = true;
    job->start();
    loop.exec(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    // Still reading when the wait is over (a locked keyring asking for its
    // password, a slow bus): the window comes up without the key, and the
    // reply is taken when it comes.
    *wait_over = true;
#elif defined(_WIN32)
    // Windows without QtKeychain: the Credential Manager answers at once.
    (void)timeout_ms;
    const auto got = windows_credentials::read(QString::fromLatin1(SERVICE), QString::fromLatin1(API_KEY_ENTRY));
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
    reading_ = true;
    take_read_outcome(r, false);
#else
    (void)timeout_ms;
    mark_unavailable(QStringLiteral("built without credential store support"));
#endif
}

void CredentialStore::write_settings() {
    const QString key = saved_key();
    const bool store_holds_it = available_ && held_ && *held_ == key;
    if (key.isEmpty() || store_holds_it) {
        Settings copy = cfg_;
        copy[API_KEY_ENTRY] = "";
        save_config(copy);
    } else {
        save_config(cfg_);
    }
    // Nothing goes to the store before the start-up read has answered: the
    // order of the store's answers decides what it holds.
    if (!available_ || reading_ || !backend_compiled_in()) return;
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
        const bool ok = j->error() == QKeychain::NoError ||
                        (key.isEmpty() && j->error() == QKeychain::EntryNotFound);
        on_move_finished(key, ok, j->errorString());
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
        on_move_finished(key, done.kind != windows_credentials::Result::Failed, done.error);
    });
#else
    (void)key;
#endif
}

void CredentialStore::on_move_finished(const QString& key, bool ok, const QString& error) {
    if (!ok) {
        // The settings file still holds the key: nothing is lost.
        mark_unavailable(error);
        return;
    }
    held_ = key;
    // The store now holds the saved key: take it out of the settings file.
    if (!key.isEmpty() && saved_key() == key) {
        guarded("moving the QRZ API key out of the settings file", [this] {
            Settings copy = cfg_;
            copy[API_KEY_ENTRY] = "";
            save_config(copy);
        });
    }
}

}  // namespace vantrel
