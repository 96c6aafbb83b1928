/*
 * Builds folders that refuse writes out of Linux mounts, or out of permission bits when there is
 * no private namespace and the process is not root. A process-wide flag, set by entering the
 * namespace, decides which way the constructors go, so entry has to come before the first folder
 * is made. Destructors undo whatever their constructor managed to set up.
 */
#include "unwritable_folder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiravo::testing {

namespace {

bool& entered() {
    static bool value = false;
    return value;
}

QByteArray native(const QString& path) { return QFile::encodeName(path); }

}  // namespace

bool enterPrivateMountNamespace() {
    if (::geteuid() != 0 || ::unshare(CLONE_NEWNS) != 0) return false;
    // Without this, mounts made here would show in the namespace left.
    entered() = ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered();
}

bool privateMounts() { return entered(); }

ReadOnlyFolder::ReadOnlyFolder(QString path) : path_(std::move(path)) {
    const QByteArray p = native(path_);
    if (privateMounts()) {
        if (::mount(p.constData(), p.constData(), nullptr, MS_BIND, nullptr) == 0) {
            mounted_ = true;
            // A bind mount ignores the read-only flag when it is first made, so a second call
            // remounts it. If that one fails, mounted_ stays true and the bind is still undone.
            active_ = ::mount(nullptr, p.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
            how_ = QStringLiteral("read-only bind mount");
        }
    } else if (::geteuid() != 0) {
        active_ = ::chmod(p.constData(), 0555) == 0;
        how_ = QStringLiteral("folder without write permission");
    }
}

ReadOnlyFolder::~ReadOnlyFolder() { lift(); }

void ReadOnlyFolder::lift() {
    const QByteArray p = native(path_);
    // Detaching works even while files below the folder are open.
    if (mounted_) ::umount2(p.constData(), MNT_DETACH);
    else if (active_) ::chmod(p.constData(), 0755);
    // With both flags cleared, the destructor's call after an earlier lift does nothing.
    mounted_ = active_ = false;
}

SmallDisk::SmallDisk(QString path, qint64 bytes) : path_(std::move(path)) {
    if (!privateMounts()) return;
    const QByteArray options = "size=" + QByteArray::number(bytes) + ",mode=0755";
    mounted_ = ::mount("tmpfs", native(path_).constData(), "tmpfs", 0, options.constData()) == 0;
}

SmallDisk::~SmallDisk() {
    if (mounted_) ::umount2(native(path_).constData(), MNT_DETACH);
}

void SmallDisk::fill() {
    const QByteArray filler = native(QDir(path_).filePath(QStringLiteral(".filler")));
    // Appending lets a repeated fill go on from the filler's end instead of overwriting it.
    const int fd = ::open(filler.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const QByteArray block(4096, 'f');
    // Big blocks first, then single bytes for what a block does not fit.
    for (qsizetype size : {block.size(), qsizetype(1)}) {
        // A short count, say 1000 of 4096, ends the loop just as -1 does.
        while (::write(fd, block.constData(), size_t(size)) == size) {
        }
    }
    ::close(fd);
}

void SmallDisk::makeRoom() { QFile::remove(QDir(path_).filePath(QStringLiteral(".filler"))); }

}  // namespace kiravo::testing
