/*
 * Stores one secret as a generic Windows credential and offers it as a CredentialBackend. The free
 * functions call the system synchronously and return a Result. The backend class puts each call on
 * the event loop with a zero timer, turns the Result into an Answer and passes that to the
 * caller's reply.
 */
#include "app/settings/windows_credentials.h"

#ifdef _WIN32

#include <QObject>
#include <QTimer>

#include <windows.h>
#include <wincred.h>

#include <string>

namespace vantrel::windows_credentials {

namespace {

// Service "App" and entry "key" give "App/key". Read, write and remove all build the name here, so
// they address the same credential.
std::wstring target_name(const QString& service, const QString& entry) {
    return (service + QLatin1Char('/') + entry).toStdWString();
}

// The system's text for the last error, with its number.
Result failure(const char* what) {
    // Fetched before anything else, because the next system call may overwrite the thread's last
    // error.
    const DWORD code = ::GetLastError();
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
    // the cast of a pointer to the pointer and the LocalFree below. IGNORE_INSERTS is needed
    // because no insert arguments are passed. A return of 0 means no text was found, and the
    // message then says "failed".
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    QString text = n > 0 ? QString::fromWCharArray(buffer, static_cast<qsizetype>(n)).trimmed() : QString();
    if (buffer) ::LocalFree(buffer);
    Result r;
    r.kind = Result::Failed;
    r.error = QStringLiteral("%1: %2 (error %3)")
                  .arg(QLatin1String(what), text.isEmpty() ? QStringLiteral("failed") : text)
                  .arg(code);
    return r;
}

}  // namespace

Result read(const QString& service, const QString& entry) {
    const std::wstring target = target_name(service, entry);
    PCREDENTIALW cred = nullptr;
    if (!::CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
        // A missing entry is an ordinary answer, kept apart from a real failure. The error code
        // has to be checked before any other system call.
        if (::GetLastError() == ERROR_NOT_FOUND) return Result{Result::NotFound, {}, {}};
        return failure("Credential Manager read");
    }
    Result r;
    r.kind = Result::Ok;
    // The blob is counted bytes without a terminator, so its size is passed along; UTF-8 matches
    // what `write` stores.
    r.text = QString::fromUtf8(reinterpret_cast<const char*>(cred->CredentialBlob),
                               static_cast<qsizetype>(cred->CredentialBlobSize));
    ::SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
    ::CredFree(cred);
    return r;
}

Result write(const QString& service, const QString& entry, const QString& secret) {
    // CREDENTIALW takes non-const pointers, so the strings are mutable locals that must live until
    // CredWriteW returns.
    std::wstring target = target_name(service, entry);
    std::wstring user = entry.toStdWString();
    QByteArray blob = secret.toUtf8();
    CREDENTIALW cred{};
    cred.Type = CRED_TYPE_GENERIC;
    cred.TargetName = target.data();
    cred.UserName = user.data();
    cred.CredentialBlobSize = static_cast<DWORD>(blob.size());
    cred.CredentialBlob = reinterpret_cast<LPBYTE>(blob.data());
    // Keeps the credential across logons of this user on this computer, without roaming to others.
    cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool ok = ::CredWriteW(&cred, 0);
    ::SecureZeroMemory(blob.data(), static_cast<size_t>(blob.size()));
    if (!ok) return failure("Credential Manager write");
    return Result{Result::Ok, {}, {}};
}

Result remove(const QString& service, const QString& entry) {
    const std::wstring target = target_name(service, entry);
    if (!::CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
        if (::GetLastError() == ERROR_NOT_FOUND) return Result{Result::NotFound, {}, {}};
        return failure("Credential Manager delete");
    }
    return Result{Result::Ok, {}, {}};
}

}  // namespace vantrel::windows_credentials

namespace vantrel {

namespace {

using Answer = CredentialBackend::Answer;

// Failed leaves the switch and becomes Unreachable, the one answer that carries error text.
Answer answer_of(const windows_credentials::Result& r) {
    switch (r.kind) {
    case windows_credentials::Result::Ok:
        return Answer{Answer::Done, r.text, QString()};
    case windows_credentials::Result::NotFound:
        return Answer{Answer::NotFound, QString(), QString()};
    case windows_credentials::Result::Failed:
        break;
    }
    return Answer{Answer::Unreachable, QString(), r.error};
}

class WindowsCredentialBackend : public CredentialBackend {
public:
    WindowsCredentialBackend(QString service, QString entry) : _service(std::move(service)), _entry(std::move(entry)) {}

    void read(Reply reply) override {
        _later(std::move(reply), [this] { return windows_credentials::read(_service, _entry); });
    }
    void write(const QString& secret, Reply reply) override {
        // The secret is captured by value, since the call runs after this method has returned.
        _later(std::move(reply), [this, secret] { return windows_credentials::write(_service, _entry, secret); });
    }
    void remove(Reply reply) override {
        _later(std::move(reply), [this] { return windows_credentials::remove(_service, _entry); });
    }

private:
    // The call and its answer from the event loop, in the order of the
    // calls; dropped when the backend goes first.
    template <class Call>
    void _later(Reply reply, Call call) {
        // `call` captures the backend's `this`, so the timer is bound to `_context`: destroying
        // that member with the backend cancels calls still waiting. The reply therefore never runs
        // inside the method that asked for it.
        QTimer::singleShot(0, &_context, [reply = std::move(reply), call = std::move(call)] { reply(answer_of(call())); });
    }

    QString _service;
    QString _entry;
    QObject _context;
};

}  // namespace

std::unique_ptr<CredentialBackend> make_windows_credential_backend(const QString& service, const QString& entry) {
    return std::make_unique<WindowsCredentialBackend>(service, entry);
}

}  // namespace vantrel

#endif  // _WIN32
