#include "state/tether_files.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace tether_files {

namespace {

QString _errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Removes a folder's contents without following symbolic links: a link is
// unlinked, a real folder emptied and removed.
bool _removeTree(const QByteArray& path) {
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.constData()) == 0 || errno == ENOENT;
    // QDir lists a real folder here; its entries are checked with lstat again.
    const QDir dir(QString::fromLocal8Bit(path));
    const auto names = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    bool ok = true;
    for (const QString& name : names) ok = _removeTree(path + '/' + QFile::encodeName(name)) && ok;
    return (::rmdir(path.constData()) == 0 || errno == ENOENT) && ok;
}

void _sweepOldRuns(const QString& base, const QDateTime& olderThan) {
    const QDir dir(base);
    const auto names = dir.entryList({QString::fromLatin1(kTempPrefix) + QLatin1Char('*')},
                                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    const qint64 limit = olderThan.toSecsSinceEpoch();
    for (const QString& name : names) {
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) return;
        if (!S_ISDIR(st.st_mode) || st.st_mtime >= limit) continue;
        if (!_removeTree(path)) return;  // any failure ends the sweep
    }
}

// Copies into a target that this call creates itself (O_EXCL): EEXIST means
// the name is taken. A partly written target is removed again.
int _copyExclusive(const QByteArray& from, const QByteArray& to) {
    const int in = ::open(from.constData(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return errno;
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = errno ? errno : EINVAL;
        ::close(in);
        return err;
    }
    const int out = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return err;
    }
    int err = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        for (ssize_t done = 0; done < n && !err;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno != EINTR) err = errno;
            if (w > 0) done += w;
        }
        if (err) break;
    }
    if (!err && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && !err) err = errno;
    ::close(in);
    if (err) ::unlink(to.constData());
    return err;
}

// Renames without replacing; 0, EEXIST when the name is taken, or another
// errno. Falls back to link()+unlink() where the file system has no
// RENAME_NOREPLACE.
int _renameNoReplace(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    if (::link(from.constData(), to.constData()) != 0) return errno;
    ::unlink(from.constData());
    return 0;
}

}  // namespace

QString createRunTempDir(const QString& base, qint64 pid, const QDateTime& olderThan) {
    QDir().mkpath(base);
    _sweepOldRuns(base, olderThan);
    const QString folder = QDir(base).filePath(QString::fromLatin1(kTempPrefix) + QString::number(pid));
    const QByteArray path = QFile::encodeName(folder);
    if (!_removeTree(path)) throw std::runtime_error("cannot clear " + folder.toStdString());
    // mkdir fails when something was planted at the name meanwhile: the folder
    // is then not ours, and is not used.
    if (::mkdir(path.constData(), 0700) != 0) {
        throw std::runtime_error("cannot create " + folder.toStdString() + ": " + std::strerror(errno));
    }
    return folder;
}

QString numberedName(const QString& name, int n) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0) return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

std::optional<QString> moveToFreeName(const QString& from, const QString& folder, QString& error) {
    const QByteArray source = QFile::encodeName(from);
    const QString name = QFileInfo(from).fileName();
    const QDir dir(folder);
    bool copying = false;
    // A bounded number of names: a folder holding this many copies is not
    // worth searching further.
    for (int n = 1; n <= 100000; ++n) {
        const QString target = dir.filePath(n == 1 ? name : numberedName(name, n));
        const QByteArray to = QFile::encodeName(target);
        int err = 0;
        if (!copying) {
            err = _renameNoReplace(source, to);
            if (err != 0 && err != EEXIST) copying = true;  // another file system, or a refusing one
        }
        if (copying) err = _copyExclusive(source, to);
        if (err == EEXIST) continue;
        if (err != 0) {
            error = _errnoText(err);
            return std::nullopt;
        }
        if (copying && ::unlink(source.constData()) != 0) {
            error = _errnoText(errno);
            ::unlink(to.constData());
            return std::nullopt;
        }
        return target;
    }
    error = QStringLiteral("No free file name");
    return std::nullopt;
}

std::optional<QString> deleteFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) == 0) return std::nullopt;
    return _errnoText(errno);
}

}  // namespace tether_files
