#include "app/shell/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace vantrel {

namespace {
const QByteArray RAISE_REQUEST = QByteArrayLiteral("raise\n");
const QByteArray RAISE_ANSWER = QByteArrayLiteral("raised\n");
}  // namespace

SingleInstance::SingleInstance(const QString& data_dir, QObject* parent)
    : QObject(parent), _data_dir(QDir(data_dir).absolutePath()) {}

SingleInstance::~SingleInstance() {
    if (_server) _server->close();
    // _lock unlocks and removes the lock file.
}

QString SingleInstance::server_name(const QString& data_dir) {
    // A short name (local socket paths are limited) that differs per folder
    // and per user.
    const QByteArray key = QFileInfo(data_dir).absoluteFilePath().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(24);
    return QStringLiteral("vantrel-") + QString::fromLatin1(hash);
}

bool SingleInstance::try_lock() {
    _lock = std::make_unique<QLockFile>(QDir(_data_dir).filePath(QStringLiteral("vantrel.lock")));
    // Never stale by age: a copy that has run for days still holds it. A
    // lock whose process is gone is stale and taken over.
    _lock->setStaleLockTime(0);
    if (!_lock->tryLock(0)) {
        if (_lock->error() != QLockFile::LockFailedError) {
            _lock_error = QStringLiteral("Could not create the lock file in %1").arg(QDir::toNativeSeparators(_data_dir));
            // Without a lock file one copy cannot tell the other: run anyway.
            _lock.reset();
            return true;
        }
        _lock.reset();
        return false;
    }
    const QString name = server_name(_data_dir);
    // A socket file a crashed copy left behind; the lock says it is ours.
    QLocalServer::removeServer(name);
    _server = std::make_unique<QLocalServer>();
    _server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(_server.get(), &QLocalServer::newConnection, this, [this] { _serve(); });
    // Without the socket a second copy still stops at the lock; it only
    // cannot raise this window then.
    _server->listen(name);
    return true;
}

void SingleInstance::_serve() {
    while (QLocalSocket* peer = _server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
            if (!peer->canReadLine()) {
                if (peer->bytesAvailable() > 64) peer->abort();
                return;
            }
            const QByteArray line = peer->readLine(64);
            if (line == RAISE_REQUEST) {
                emit raise_requested();
                peer->write(RAISE_ANSWER);
                peer->flush();
            }
            peer->disconnectFromServer();
        });
    }
}

bool SingleInstance::ask_running_copy_to_raise() {
    QLocalSocket socket;
    socket.connectToServer(server_name(_data_dir));
    if (!socket.waitForConnected(RAISE_WAIT_MS)) return false;
    socket.write(RAISE_REQUEST);
    if (!socket.waitForBytesWritten(RAISE_WAIT_MS)) return false;
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(RAISE_WAIT_MS)) return false;
    }
    return socket.readLine(64) == RAISE_ANSWER;
}

}  // namespace vantrel
