#include "state/tether_files.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tether_files {

namespace {

QString _errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// Removes `name` in the open folder `parent`, a folder with all it holds,
// without following symbolic links (a link is removed itself). Each level is
// opened relative to the one above, so a path swapped meanwhile cannot lead
// elsewhere. Gives whether everything went.
bool _removeAt(int parent, const char* name, int depth = 0) {
    struct stat st {};
    if (::fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    // Deeper than any folder of ours gets: not ours to walk.
    if (depth > 32) return false;
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string n = entry->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    bool ok = true;
    for (const std::string& n : names) ok = _removeAt(::dirfd(dir), n.c_str(), depth + 1) && ok;
    ::closedir(dir);
    return (::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT) && ok;
}

// This user's folders of other runs: too old, or of an earlier process that
// had this id. Any failure ends the sweep.
void _sweepOldRuns(const QString& base, qint64 pid, const QDateTime& olderThan) {
    const int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    const std::string prefix = kTempPrefix;
    const std::string samePid = prefix + std::to_string(pid);
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string n = entry->d_name;
        if (n.compare(0, prefix.size(), prefix) == 0) names.push_back(n);
    }
    const qint64 limit = olderThan.toSecsSinceEpoch();
    for (const std::string& n : names) {
        struct stat st {};
        if (::fstatat(::dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;
        if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
        const bool earlierSelf = n == samePid || n.compare(0, samePid.size() + 1, samePid + '-') == 0;
        if (!earlierSelf && st.st_mtime >= limit) continue;
        if (!_removeAt(::dirfd(dir), n.c_str())) break;
    }
    ::closedir(dir);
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
    _sweepOldRuns(base, pid, olderThan);
    QByteArray path =
        QFile::encodeName(QDir(base).filePath(QString::fromLatin1(kTempPrefix) + QString::number(pid) + "-XXXXXX"));
    // mkdtemp picks the random name and creates the folder, mode 0700, only
    // where nothing stands yet.
    if (!::mkdtemp(path.data())) {
        throw std::runtime_error("cannot create a folder in " + base.toStdString() + ": " + std::strerror(errno));
    }
    return QFile::decodeName(path);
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
