#include "state/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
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
    const QSettings settings;
    return QFileInfo(settings.fileName()).absoluteDir().filePath(QStringLiteral("instance.lock"));
}
