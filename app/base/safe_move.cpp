#include "base/safe_move.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace safe_move {

namespace {

QString _errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

// A bounded number of names: a folder holding this many copies is not
// worth searching further.
constexpr int _kMaxNames = 100000;

QByteArray _candidate(const QString& folder, const QString& name, int n) {
    return QFile::encodeName(QDir(folder).filePath(n == 1 ? name : numberedName(name, n)));
}

class _Fd {
public:
    explicit _Fd(int fd = -1) : fd_(fd) {}
    ~_Fd() { reset(); }
    _Fd(const _Fd&) = delete;
    _Fd& operator=(const _Fd&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now; gives close's own errno (0 when fine).
    int close() {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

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

int _writeAll(int fd, const char* data, size_t size) {
    for (size_t done = 0; done < size;) {
        const ssize_t w = ::write(fd, data + done, size - done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return EIO;
        done += size_t(w);
    }
    return 0;
}

// Reads up to `size` bytes at `offset`; gives how many, or -1 (errno set).
ssize_t _readAt(int fd, char* into, size_t size, off_t offset) {
    size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(fd, into + got, size - got, offset + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += size_t(n);
    }
    return ssize_t(got);
}

// Whether `copy` holds exactly the bytes of `in`, both read from their start.
// The copy was synced and dropped from the page cache before, so what is
// read back is what the disk gives, not what the program wrote.
int _compare(int in, int copy, off_t size) {
    static constexpr size_t kBlock = 1 << 16;
    auto a = std::make_unique<char[]>(kBlock);
    auto b = std::make_unique<char[]>(kBlock);
    for (off_t at = 0;;) {
        const ssize_t na = _readAt(in, a.get(), kBlock, at);
        const ssize_t nb = _readAt(copy, b.get(), kBlock, at);
        if (na < 0 || nb < 0) return errno ? errno : EIO;
        if (na != nb || std::memcmp(a.get(), b.get(), size_t(na)) != 0) return EIO;
        if (na == 0) return at == size ? 0 : EIO;
        at += na;
    }
}

// Copies the open regular file `in` (status `st`) into a new hidden file in
// `folder`: written, given the photo's time and `mode`, synced, and read
// back and compared. Gives 0 and its path in `temp`, or the errno (nothing
// is left then).
int _copyToHidden(int in, const struct stat& st, mode_t mode, const QByteArray& folder, QByteArray& temp) {
    temp = folder + "/.kiravo-copy-XXXXXX";
    // mkostemp creates exclusively: a link planted at the name is never
    // followed.
    _Fd out(::mkostemp(temp.data(), O_CLOEXEC));
    if (!out.valid()) return errno;
    int err = ::fchmod(out.get(), mode) == 0 ? 0 : errno;
    static constexpr size_t kBlock = 1 << 16;
    auto buffer = std::make_unique<char[]>(kBlock);
    off_t copied = 0;
    while (!err) {
        const ssize_t n = _readAt(in, buffer.get(), kBlock, copied);
        if (n < 0) {
            err = errno;
            break;
        }
        if (n == 0) break;
        err = _writeAll(out.get(), buffer.get(), size_t(n));
        copied += n;
    }
    // The source changed while it was copied: the copy is not of one photo.
    if (!err && copied != st.st_size) err = EIO;
    // The time it was taken, not that of the copy: the photo list is in
    // the order of the files' times.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!err && ::futimens(out.get(), times) != 0) err = errno;
    if (!err && ::fsync(out.get()) != 0) err = errno;
    if (!err) {
        (void)::posix_fadvise(out.get(), 0, 0, POSIX_FADV_DONTNEED);
        err = _compare(in, out.get(), copied);
    }
    if (const int closed = out.close(); !err) err = closed;
    if (err) ::unlink(temp.constData());
    return err;
}

// Gives the photo renamed to `to` the permission bits of `options`: the
// file reached at `to` is checked to be the one moved (same device and
// inode), so that nothing else is changed.
void _setMode(const QByteArray& to, const struct stat& moved, const Options& options) {
    if (!options.mode || (moved.st_mode & 07777) == *options.mode) return;
    _Fd fd(::open(to.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_dev != moved.st_dev || st.st_ino != moved.st_ino) return;
    (void)::fchmod(fd.get(), *options.mode);
}

// Lets the synced copy `temp` take the first free name for `fileName` in
// `folder`. Gives the path, or none with the errno in `err`.
std::optional<QByteArray> _placeCopy(const QByteArray& temp, const QString& fileName, const QString& folder,
                                     int& err) {
    for (int n = 1; n <= _kMaxNames; ++n) {
        const QByteArray to = _candidate(folder, fileName, n);
        err = _placeNoReplace(AT_FDCWD, temp.constData(), to.constData());
        if (err == EEXIST) continue;
        if (err != 0) break;
        syncFolder(QFile::encodeName(folder));
        return to;
    }
    ::unlink(temp.constData());
    return std::nullopt;
}

QString _nameError(int err) { return err == EEXIST ? QStringLiteral("No free file name") : _errnoText(err); }

}  // namespace

QString numberedName(const QString& name, int n) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    if (dot <= 0) return name + suffix;
    return name.left(dot) + suffix + name.mid(dot);
}

mode_t photoModeOf(const QString& folder) {
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0644;
    return st.st_mode & 0666;
}

void syncFolder(const QByteArray& folder) {
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

std::optional<QString> moveAtToFreeName(int fromDir, const std::string& name, const QString& folder, QString& error,
                                        const Options& options) {
    const QString fileName = QFile::decodeName(QByteArray::fromStdString(name));
    struct stat st {};
    if (::fstatat(fromDir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        error = _errnoText(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = _errnoText(EINVAL);
        return std::nullopt;
    }
    int err = 0;
    for (int n = 1; n <= _kMaxNames; ++n) {
        const QByteArray to = _candidate(folder, fileName, n);
        err = _placeNoReplace(fromDir, name.c_str(), to.constData());
        if (err == 0) {
            _setMode(to, st, options);
            syncFolder(QFile::encodeName(folder));
            (void)::fsync(fromDir);
            return QFile::decodeName(to);
        }
        if (err != EEXIST) break;
    }
    if (err == EEXIST) {
        error = _nameError(err);
        return std::nullopt;
    }

    // Another file system, or one that refuses the rename: copy, let the
    // checked copy take the free name, and only then remove the source.
    _Fd in(::openat(fromDir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!in.valid()) {
        error = _errnoText(errno);
        return std::nullopt;
    }
    const auto to = copyToFreeName(in.get(), fileName, folder, error, options);
    in.reset();
    if (!to) return std::nullopt;
    const QByteArray copied = QFile::encodeName(*to);
    if (::unlinkat(fromDir, name.c_str(), 0) != 0) {
        // Not moved after all: one copy, where it was.
        error = _errnoText(errno);
        ::unlink(copied.constData());
        return std::nullopt;
    }
    (void)::fsync(fromDir);
    return to;
}

std::optional<QString> moveToFreeName(const QString& from, const QString& folder, QString& error,
                                      const Options& options) {
    const QFileInfo source(from);
    _Fd dir(::open(QFile::encodeName(source.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        error = _errnoText(errno);
        return std::nullopt;
    }
    return moveAtToFreeName(dir.get(), QFile::encodeName(source.fileName()).toStdString(), folder, error, options);
}

std::optional<QString> copyToFreeName(int in, const QString& name, const QString& folder, QString& error,
                                      const Options& options) {
    struct stat st {};
    if (::fstat(in, &st) != 0) {
        error = _errnoText(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = _errnoText(EINVAL);
        return std::nullopt;
    }
    QByteArray temp;
    int err = _copyToHidden(in, st, options.mode.value_or(st.st_mode & 0777), QFile::encodeName(folder), temp);
    if (err) {
        error = _errnoText(err);
        return std::nullopt;
    }
    const auto to = _placeCopy(temp, name, folder, err);
    if (!to) {
        error = _nameError(err);
        return std::nullopt;
    }
    return QFile::decodeName(*to);
}

}  // namespace safe_move
