#pragma once
// One running copy per data folder (~/.vantrel).
//
// The first copy takes a lock file in the folder and listens on a local
// socket named after the folder. A second copy finds the lock taken, asks
// the first one over that socket to bring its window to the front, and ends.
// A lock left behind by a copy that crashed or was killed is taken over: the
// lock file names its process, which no longer runs.
//
//   SingleInstance instance(CONFIG_DIR());
//   if (!instance.try_lock()) { instance.ask_running_copy_to_raise(); return 0; }
//   connect(&instance, &SingleInstance::raise_requested, window, ...);
//
// GUI thread only; the local socket is served by the event loop.

#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

namespace vantrel {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // How long a second copy waits for the first one's answer.
    static constexpr int RAISE_WAIT_MS = 3000;

    explicit SingleInstance(const QString& data_dir, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Takes the folder's lock (a stale one is taken over) and starts
    // listening for the requests of later copies. False when another running
    // copy holds it. The folder must exist.
    bool try_lock();
    // Second copy: asks the running copy to raise its window; true when it
    // answered that it did.
    bool ask_running_copy_to_raise();

    // Text of why the lock could not be taken when no copy holds it (the
    // folder is not writable, ...); empty otherwise.
    QString lock_error() const { return _lock_error; }

    // The local socket's name for a data folder (the same for every copy
    // that uses that folder).
    static QString server_name(const QString& data_dir);

signals:
    // A later copy asked for the window.
    void raise_requested();

private:
    void _serve();

    QString _data_dir;
    std::unique_ptr<QLockFile> _lock;
    std::unique_ptr<QLocalServer> _server;
    QString _lock_error;
};

}  // namespace vantrel
