#include "state/instance_lock.h"

#include "state/preferences.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCoroLocalSocket>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString systemMessage(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

InstanceLock::InstanceLock(const QString& path) {
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        problem_ = QStringLiteral("cannot create the folder of %1").arg(path);
        return;
    }
    // O_CLOEXEC: a preview window process must not inherit the lock and
    // keep it after this process has gone.
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        problem_ = QStringLiteral("cannot open %1: %2").arg(path, systemMessage(errno));
        return;
    }
    int locked;
    do {
        locked = ::flock(fd_, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked == 0) {
        outcome_ = Outcome::acquired;
        return;
    }
    const int error = errno;
    ::close(fd_);
    fd_ = -1;
    if (error == EWOULDBLOCK) {
        outcome_ = Outcome::heldByAnother;
    } else {
        problem_ = QStringLiteral("cannot lock %1: %2").arg(path, systemMessage(error));
    }
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

QString InstanceLock::defaultPath() {
    return QFileInfo(preferencesFilePath()).absoluteDir().filePath(QStringLiteral("instance.lock"));
}

namespace {

// The first word of the line a later start says, before its start-up id.
constexpr QByteArrayView kShowWord = "show";
constexpr qsizetype kStartupIdCap = 200;

bool isPlainId(QByteArrayView id) {
    if (id.size() > kStartupIdCap) return false;
    return std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// Whether the peer at the other end of a Unix socket runs as this user. The
// socket file's permissions keep others out already; this holds even where
// a file system ignores them.
bool peerIsThisUser(QLocalSocket& socket) {
    ucred peer{};
    socklen_t size = sizeof peer;
    const auto fd = int(socket.socketDescriptor());
    if (fd < 0 || ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    return peer.uid == ::geteuid();
}

}  // namespace

InstanceDoor::InstanceDoor(const QString& path, QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
    // A socket file at the path can only be left from a run that has ended:
    // the caller holds the lock.
    QLocalServer::removeServer(path);
    // The socket is made in a folder of the user's alone and given
    // permissions for the user alone before it appears at the path.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    server_->setMaxPendingConnections(kWaitingCap);
    if (!server_->listen(path)) {
        problem_ = QStringLiteral("cannot listen at %1: %2").arg(path, server_->errorString());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, &InstanceDoor::_accept);
}

InstanceDoor::~InstanceDoor() {
    // The next run removes a file left behind; this one tidies its own.
    if (server_->isListening()) server_->close();
}

bool InstanceDoor::isOpen() const { return server_->isListening(); }

QString InstanceDoor::defaultPath() {
    return QFileInfo(InstanceLock::defaultPath()).absoluteDir().filePath(QStringLiteral("instance.socket"));
}

void InstanceDoor::_accept() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const qsizetype waiting = findChildren<QLocalSocket*>(QString(), Qt::FindDirectChildrenOnly).size();
        if (!peerIsThisUser(*socket) || waiting > kWaitingCap) {
            socket->abort();
            continue;
        }
        socket->setReadBufferSize(kLineCap);
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, socket, &QLocalSocket::abort);
        timer->start(kLineTimeout);
        connect(socket, &QIODevice::readyRead, socket, [this, socket] { _read(socket); });
        if (socket->bytesAvailable() > 0) _read(socket);
    }
}

void InstanceDoor::_read(QLocalSocket* socket) {
    const QByteArray seen = socket->peek(kLineCap);
    const qsizetype end = seen.indexOf('\n');
    if (end < 0) {
        if (seen.size() >= kLineCap) socket->abort();
        return;
    }
    const QByteArray line = seen.left(end);
    QObject::disconnect(socket, &QIODevice::readyRead, nullptr, nullptr);
    // The caller waits for the end of the connection to know it was heard.
    socket->disconnectFromServer();
    const qsizetype space = line.indexOf(' ');
    const QByteArray word = space < 0 ? line : line.left(space);
    const QByteArray id = space < 0 ? QByteArray() : line.mid(space + 1);
    if (word != kShowWord) return;
    emit showRequested(isPlainId(id) ? id : QByteArray());
}

QCoro::Task<bool> askRunningInstanceToShow(QString path, QByteArray startupId, std::chrono::milliseconds timeout) {
    try {
        QLocalSocket socket;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        auto left = [&deadline] {
            return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              deadline - std::chrono::steady_clock::now()));
        };
        if (!co_await qCoro(socket).connectToServer(path, QIODevice::ReadWrite, left())) co_return false;
        QByteArray line = QByteArray(kShowWord.data(), kShowWord.size());
        if (!startupId.isEmpty() && isPlainId(startupId)) line += ' ' + startupId;
        socket.write(line + '\n');
        // Heard once the running one ends the connection.
        if (socket.state() == QLocalSocket::ConnectedState && !co_await qCoro(socket).waitForDisconnected(left()))
            co_return false;
        co_return true;
    } catch (...) {
        co_return false;
    }
}
