#include "state/tether_files.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/file.h>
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

// Syncs a folder, so that a name just given in it survives a power cut. A
// file system that cannot sync folders changes nothing: the bytes are safe.
void _syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Gives `from` (in the open folder `fromDir`) the name `to` without ever
// replacing a file there: 0, EEXIST when the name is taken, or another errno
// (EXDEV across file systems).
int _placeNoReplace(int fromDir, const char* from, const char* to) {
    if (::renameat2(fromDir, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP) return err;
    // The file system (or an old kernel) does not know the flag.
    if (::linkat(fromDir, from, AT_FDCWD, to, 0) == 0) {
        ::unlinkat(fromDir, from, 0);
        return 0;
    }
    err = errno;
    if (err != EPERM && err != ENOTSUP && err != ENOSYS) return err;
    // No hard links either (FAT, some network shares): claim the name with an
    // empty file of our own, then rename onto that claim.
    const int claim = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (claim < 0) return errno;
    ::close(claim);
    if (::renameat(fromDir, from, AT_FDCWD, to) == 0) return 0;
    err = errno;
    ::unlink(to);
    return err;
}

// Copies the open regular file `in` into a new hidden file in `folder` and
// syncs it; gives 0 and its path in `temp`, or the errno (nothing is left).
int _copyToHidden(int in, const struct stat& st, const QByteArray& folder, QByteArray& temp) {
    temp = folder + "/.kiravo-copy-XXXXXX";
    const int out = ::mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) return errno;
    int err = ::fchmod(out, st.st_mode & 0777) == 0 ? 0 : errno;
    char buffer[1 << 16];
    while (!err) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno != EINTR) err = errno;
            continue;
        }
        for (ssize_t done = 0; done < n && !err;) {
            const ssize_t w = ::write(out, buffer + done, size_t(n - done));
            if (w < 0 && errno != EINTR) err = errno;
            if (w > 0) done += w;
        }
    }
    if (!err && ::fsync(out) != 0) err = errno;
    if (::close(out) != 0 && !err) err = errno;
    if (err) ::unlink(temp.constData());
    return err;
}

// A bounded number of names: a folder holding this many copies is not
// worth searching further.
constexpr int _kMaxNames = 100000;

QByteArray _candidate(const QString& folder, const QString& name, int n) {
    return QFile::encodeName(QDir(folder).filePath(n == 1 ? name : numberedName(name, n)));
}

// Moves `name` of the open folder `fromDir` into `folder` under the first
// free name (see moveToFreeName). A link is never followed, and the source
// stays where it was on failure.
std::optional<QString> _moveAt(int fromDir, const std::string& name, const QString& folder, QString& error) {
    const QString fileName = QFile::decodeName(QByteArray::fromStdString(name));
    const QByteArray dir = QFile::encodeName(folder);
    int err = 0;
    for (int n = 1; n <= _kMaxNames; ++n) {
        const QByteArray to = _candidate(folder, fileName, n);
        err = _placeNoReplace(fromDir, name.c_str(), to.constData());
        if (err == 0) {
            _syncFolder(dir);
            return QFile::decodeName(to);
        }
        if (err != EEXIST) break;
    }
    if (err == EEXIST) {
        error = QStringLiteral("No free file name");
        return std::nullopt;
    }

    // Another file system, or one that refuses the rename: copy, let the
    // synced copy take the free name, and only then remove the source.
    const int in = ::openat(fromDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        error = _errnoText(errno);
        return std::nullopt;
    }
    struct stat st {};
    const int statErr = ::fstat(in, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (statErr) {
        error = _errnoText(statErr);
        ::close(in);
        return std::nullopt;
    }
    QByteArray temp;
    err = _copyToHidden(in, st, dir, temp);
    ::close(in);
    if (err) {
        error = _errnoText(err);
        return std::nullopt;
    }
    for (int n = 1; n <= _kMaxNames; ++n) {
        const QByteArray to = _candidate(folder, fileName, n);
        err = _placeNoReplace(AT_FDCWD, temp.constData(), to.constData());
        if (err == EEXIST) continue;
        if (err != 0) break;
        _syncFolder(dir);
        if (::unlinkat(fromDir, name.c_str(), 0) != 0) {
            // Not moved after all: one copy, where it was.
            error = _errnoText(errno);
            ::unlink(to.constData());
            return std::nullopt;
        }
        return QFile::decodeName(to);
    }
    ::unlink(temp.constData());
    error = err == EEXIST ? QStringLiteral("No free file name") : _errnoText(err);
    return std::nullopt;
}

// The hidden folder of a run's folder that holds the marks of markNotHeld.
constexpr const char* _kNotHeld = ".not-held";
// The hidden file of a run's folder that the run keeps locked.
constexpr const char* _kRunning = ".running";

// Locks `fd` exclusively without waiting: 0, or the errno (EWOULDBLOCK
// while another open file holds the lock).
int _tryLock(int fd) {
    int locked;
    do {
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

enum class _Run { unknown, running, ended };

// The state of the run of the folder `name` (in the open folder `parent`):
// ended when its lock file is there and nobody holds it. A folder without
// one (made by an older version) is unknown, and judged by its age alone.
_Run _runOf(int parent, const std::string& name) {
    const int dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return _Run::unknown;
    const int fd = ::openat(dir, _kRunning, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) return _Run::unknown;
    const int err = _tryLock(fd);
    ::close(fd);
    return err == 0 ? _Run::ended : err == EWOULDBLOCK ? _Run::running : _Run::unknown;
}

// Locks the new, empty folder `path` for this run. The lock file gets its
// name only once it is locked, so a sweep by another start never finds it
// unlocked. Gives the held lock, or none on failure.
RunLock _lockRun(const QByteArray& path) {
    const int dir = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) return RunLock();
    const char* fresh = ".running-new";
    const int fd = ::openat(dir, fresh, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 || _tryLock(fd) != 0 || ::renameat(dir, fresh, dir, _kRunning) != 0) {
        if (fd >= 0) {
            ::unlinkat(dir, fresh, 0);
            ::close(fd);
        }
        ::close(dir);
        return RunLock();
    }
    ::close(dir);
    return RunLock(fd);
}

QByteArray _markOf(const QString& path) {
    const QFileInfo info(path);
    return QFile::encodeName(info.absolutePath() + '/' + QLatin1String(_kNotHeld) + '/' + info.fileName());
}

// Moves every capture of the run folder `name` (in the open folder
// `parent`) that no mark lets go into `keptFolder`, adding to `result`.
// Gives whether none was left behind: only then may the folder go.
bool _rescueHeld(int parent, const std::string& name, const QString& folderPath, const QString& keptFolder,
                 KeptCaptures& result) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    const int marks = ::openat(::dirfd(dir), _kNotHeld, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // Only regular files are captures; hidden ones are the camera library's
    // unfinished parts and the marks.
    std::vector<std::string> held;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string n = entry->d_name;
        if (n.empty() || n.front() == '.') continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (marks >= 0 && ::fstatat(marks, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
        held.push_back(n);
    }
    if (marks >= 0) ::close(marks);
    KeptCaptures::Left left{folderPath, 0, {}};
    if (!held.empty()) QDir().mkpath(keptFolder);
    for (const std::string& n : held) {
        QString error;
        if (_moveAt(::dirfd(dir), n, keptFolder, error)) {
            ++result.kept;
        } else if (left.count++ == 0) {
            left.error = error;
        }
    }
    ::closedir(dir);
    if (left.count > 0) result.left.push_back(left);
    return left.count == 0;
}

// This user's folders of other runs: too old, or of an earlier process that
// had this id. Their held captures are rescued first; a folder that keeps
// one is left as it is. Any other failure ends the sweep.
KeptCaptures _sweepOldRuns(const QString& base, qint64 pid, const QDateTime& olderThan, const QString& keptFolder) {
    KeptCaptures result;
    result.folder = keptFolder;
    const int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return result;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return result;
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
        // A run that still runs keeps its folder, however old; one that
        // ended (a crash, a kill, a power cut) has its captures kept now.
        const _Run run = _runOf(::dirfd(dir), n);
        if (run == _Run::running || (run == _Run::unknown && !earlierSelf && st.st_mtime >= limit)) continue;
        const QString path = QDir(base).filePath(QFile::decodeName(QByteArray::fromStdString(n)));
        if (!_rescueHeld(::dirfd(dir), n, path, keptFolder, result)) continue;
        if (!_removeAt(::dirfd(dir), n.c_str())) break;
    }
    ::closedir(dir);
    return result;
}

}  // namespace

RunTempDir createRunTempDir(const QString& base, qint64 pid, const QDateTime& olderThan, const QString& keptFolder) {
    QDir().mkpath(base);
    KeptCaptures rescued = _sweepOldRuns(base, pid, olderThan, keptFolder);
    QByteArray path =
        QFile::encodeName(QDir(base).filePath(QString::fromLatin1(kTempPrefix) + QString::number(pid) + "-XXXXXX"));
    // mkdtemp picks the random name and creates the folder, mode 0700, only
    // where nothing stands yet.
    if (!::mkdtemp(path.data())) {
        throw std::runtime_error("cannot create a folder in " + base.toStdString() + ": " + std::strerror(errno));
    }
    // Without a lock (a file system without flock) the folder is judged by
    // its age, as an older version's.
    RunLock lock = _lockRun(path);
    return {QFile::decodeName(path), std::move(rescued), std::move(lock)};
}

RunLock& RunLock::operator=(RunLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

RunLock::~RunLock() {
    if (fd_ >= 0) ::close(fd_);
}

bool removeRunTempDirIfUnheld(const QString& path) {
    const QFileInfo info(path);
    const int parent =
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return false;
    const std::string name = QFile::encodeName(info.fileName()).toStdString();
    bool unheld = false;
    if (const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            const int marks = ::openat(fd, _kNotHeld, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            unheld = true;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string n = entry->d_name;
                if (n == "." || n == ".." || n == _kNotHeld || n == _kRunning) continue;
                struct stat st {};
                // A hidden file is a capture being written or moved; anything
                // but a marked capture is not ours to delete.
                if (n.front() == '.' || ::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                    !S_ISREG(st.st_mode) || marks < 0 ||
                    ::fstatat(marks, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    unheld = false;
                    break;
                }
            }
            if (marks >= 0) ::close(marks);
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    const bool removed = unheld && _removeAt(parent, name.c_str());
    ::close(parent);
    return removed;
}

QString numberedName(const QString& name, int n) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0) return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

std::optional<QString> moveToFreeName(const QString& from, const QString& folder, QString& error) {
    const QFileInfo source(from);
    const int dir = ::open(QFile::encodeName(source.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = _errnoText(errno);
        return std::nullopt;
    }
    auto moved = _moveAt(dir, QFile::encodeName(source.fileName()).toStdString(), folder, error);
    ::close(dir);
    return moved;
}

void markNotHeld(const QString& path) {
    const QByteArray marks = QFile::encodeName(QFileInfo(path).absolutePath() + '/' + QLatin1String(_kNotHeld));
    ::mkdir(marks.constData(), 0700);
    const int fd = ::open(_markOf(path).constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

void unmarkNotHeld(const QString& path) { ::unlink(_markOf(path).constData()); }

int nameLimit(const QString& dir) {
    constexpr long kMost = 255;
    QString at = QDir::cleanPath(QDir(dir).absolutePath());
    for (;;) {
        errno = 0;
        const long limit = ::pathconf(QFile::encodeName(at).constData(), _PC_NAME_MAX);
        if (limit > 0) return int(std::min(limit, kMost));
        // No limit told (-1 with errno unchanged): the library's own holds.
        if (errno == 0) return int(kMost);
        const QString parent = QFileInfo(at).path();
        if (parent == at) return int(kMost);
        at = parent;
    }
}

std::optional<QString> deleteFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) == 0) return std::nullopt;
    return _errnoText(errno);
}

}  // namespace tether_files
