#pragma once
// One entry of a credential store, as the QRZ key's store
// (credential_store.h) uses it, whichever store the build has.

#include <QString>
#include <functional>

namespace vantrel {

// Where the saved key can be kept besides the settings file: one entry of a
// credential store. Each call answers exactly once, from the event loop or
// at once, and calls are answered in the order they were made; a backend
// that is destroyed drops the answers it has not given yet.
class CredentialBackend {
public:
    struct Answer {
        enum Kind {
            Done,        // read: the entry's secret is in `secret`; write, remove: done
            NotFound,    // no such entry
            Locked,      // the store is there but locked, or its unlock was cancelled
            Unreachable  // no store to be had (or it failed): the settings file keeps the key
        } kind = Unreachable;
        QString secret;  // read, Done only
        QString error;   // Locked and Unreachable: the store's own text, never the secret
    };
    using Reply = std::function<void(const Answer&)>;

    virtual ~CredentialBackend() = default;
    virtual void read(Reply reply) = 0;
    virtual void write(const QString& secret, Reply reply) = 0;
    virtual void remove(Reply reply) = 0;
};

}  // namespace vantrel
