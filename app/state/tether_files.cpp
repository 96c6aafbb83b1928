#include "state/tether_files.h"

#include "base/safe_move.h"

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

// The name a hidden ".part" file of the camera library was to take
// (".IMG_1.jpg.part" gives "IMG_1.jpg"); empty for another hidden file.
std::string _partTarget(const std::string& name) {
    static const std::string suffix = ".part";
    if (name.size() <= 1 + suffix.size() || name.front() != '.' ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const std::string target = name.substr(1, name.size() - 1 - suffix.size());
    return target.find('.') == std::string::npos ? std::string() : target;
}

// Moves `name` of the open folder `dir` into `folder` (made when needed)
// under `as` or the first free numbered name. The moved file gets the
// folder's photo mode: a run's folder is private, the shoot folder not.
bool _keepIn(int dir, const std::string& name, const std::string& as, const QString& folder, QString& error,
             QString& to) {
    if (!QDir().mkpath(folder)) {
        // Something else stands where the folder goes.
        const QFileInfo there(folder);
        error = _errnoText(there.exists() && !there.isDir() ? ENOTDIR : errno ? errno : EACCES);
        return false;
    }
    const safe_move::Options options{safe_move::photoModeOf(folder)};
    // A part takes the name it was written for: renamed in place first.
    if (as != name && ::renameat2(dir, name.c_str(), dir, as.c_str(), RENAME_NOREPLACE) != 0) {
        error = _errnoText(errno);
        return false;
    }
    const auto moved = safe_move::moveAtToFreeName(dir, as, folder, error, options);
    if (moved) to = *moved;
    return bool(moved);
}

// Keeps every capture of the ended run's folder `name` (in the open folder
// `parent`): one marked as held for viewing only, and a capture part the
// camera library left there (never told to the program, it may be whole),
// into `viewFolder`; every other one, held for an upload that never ended,
// into `notUploadedFolder`. Gives whether none was left behind: only then
// may the folder go.
bool _rescueRun(int parent, const std::string& name, const QString& folderPath, const QString& viewFolder,
                const QString& notUploadedFolder, EndedRuns& result) {
    const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    const int marks = ::openat(::dirfd(dir), _kNotHeld, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct Capture {
        std::string name;
        std::string as;
        bool viewed;
    };
    std::vector<Capture> captures;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string n = entry->d_name;
        if (n.empty()) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (n.front() == '.') {
            // An empty part never got a byte; other hidden files are the
            // marks, the lock and half copies whose source is still there.
            const std::string target = _partTarget(n);
            if (!target.empty() && st.st_size > 0) captures.push_back({n, target, true});
            continue;
        }
        const bool viewed = marks >= 0 && ::fstatat(marks, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        captures.push_back({n, n, viewed});
    }
    if (marks >= 0) ::close(marks);
    // In the order of their names: the camera library numbers them.
    std::sort(captures.begin(), captures.end(), [](const Capture& a, const Capture& b) { return a.as < b.as; });
    KeptCaptures::Left left{folderPath, 0, {}};
    for (const Capture& capture : captures) {
        KeptCaptures& into = capture.viewed ? result.viewed : result.notUploaded;
        QString error;
        QString to;
        if (_keepIn(::dirfd(dir), capture.name, capture.as, capture.viewed ? viewFolder : notUploadedFolder, error,
                    to)) {
            ++into.kept;
            into.paths.append(to);
            result.moved.emplace_back(folderPath + '/' + QFile::decodeName(QByteArray::fromStdString(capture.name)), to);
        } else if (left.count++ == 0) {
            left.error = error;
        }
    }
    ::closedir(dir);
    if (left.count > 0) result.notUploaded.left.push_back(left);
    return left.count == 0;
}

// Whether the run folder `name` (in the open folder `parent`) is one to
// finish: this user's, of a run that has ended (its lock is free), or
// without a lock and last changed before `limit`, or of an earlier process
// with this id. A run that still runs keeps its folder, however old.
bool _ended(int parent, const std::string& name, qint64 pid, qint64 limit) {
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    const std::string samePid = std::string(kTempPrefix) + std::to_string(pid);
    const bool earlierSelf = name == samePid || name.compare(0, samePid.size() + 1, samePid + '-') == 0;
    const _Run run = _runOf(parent, name);
    return run == _Run::ended || (run == _Run::unknown && (earlierSelf || st.st_mtime < limit));
}

}  // namespace

RunTempDir createRunTempDir(const QString& base, qint64 pid, const QDateTime& olderThan) {
    QDir().mkpath(base);
    QStringList ended;
    if (DIR* dir = ::opendir(QFile::encodeName(base).constData())) {
        const std::string prefix = kTempPrefix;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string n = entry->d_name;
            if (n.compare(0, prefix.size(), prefix) != 0) continue;
            if (_ended(::dirfd(dir), n, pid, olderThan.toSecsSinceEpoch()))
                ended.append(QDir(base).filePath(QFile::decodeName(QByteArray::fromStdString(n))));
        }
        ::closedir(dir);
    }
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
    return {QFile::decodeName(path), std::move(lock), std::move(ended)};
}

void finishEndedRuns(const QStringList& folders, const QString& viewFolder, const QString& notUploadedFolder,
                     EndedRuns& result) {
    result.viewed.folder = viewFolder;
    result.notUploaded.folder = notUploadedFolder;
    for (const QString& folder : folders) {
        const QFileInfo info(folder);
        const int parent =
            ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0) continue;
        const std::string name = QFile::encodeName(info.fileName()).toStdString();
        // Asked again: a run may have started since the list was made.
        if (_runOf(parent, name) != _Run::running &&
            _rescueRun(parent, name, folder, viewFolder, notUploadedFolder, result))
            _removeAt(parent, name.c_str());
        ::close(parent);
    }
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

bool removeRunTempDirIfEmpty(const QString& path) {
    const QFileInfo info(path);
    const int parent =
        ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return false;
    const std::string name = QFile::encodeName(info.fileName()).toStdString();
    bool empty = false;
    if (const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        if (DIR* dir = ::fdopendir(fd)) {
            empty = true;
            while (const dirent* entry = ::readdir(dir)) {
                const std::string n = entry->d_name;
                if (n == "." || n == ".." || n == _kNotHeld || n == _kRunning) continue;
                // A capture, or a hidden file being written or moved: not
                // ours to delete.
                empty = false;
                break;
            }
            ::closedir(dir);
        } else {
            ::close(fd);
        }
    }
    const bool removed = empty && _removeAt(parent, name.c_str());
    ::close(parent);
    return removed;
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
