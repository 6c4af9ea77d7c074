#pragma once
// The Windows Credential Manager, called directly (wincred): the credential
// store of the Windows build, where QtKeychain is not part of it. One
// generic credential per entry, named "<service>/<entry>", kept for this
// user on this machine. The calls are local and quick (no prompt, no
// network), so they run on the calling thread; the backend answers them
// from the event loop, as QtKeychain's jobs answer.
//
// Errors carry the system's text, never the secret.

#ifdef _WIN32

#include "app/settings/credential_backend.h"

#include <QString>
#include <memory>

namespace vantrel::windows_credentials {

struct Result {
    enum Kind { Ok, NotFound, Failed } kind = Failed;
    QString text;   // read: the secret (Ok only)
    QString error;  // Failed only
};

Result read(const QString& service, const QString& entry);
Result write(const QString& service, const QString& entry, const QString& secret);
Result remove(const QString& service, const QString& entry);

}  // namespace vantrel::windows_credentials

namespace vantrel {

// The credential store backend of the entry `entry` of `service`.
std::unique_ptr<CredentialBackend> make_windows_credential_backend(const QString& service, const QString& entry);

}  // namespace vantrel

#endif  // _WIN32
