#include "base/safe_file.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace safe_file {

namespace {

// ---- the failure seam of the tests ---------------------------------------

constexpr int kNoStep = -1;
std::atomic<int> failStep{kNoStep};
std::atomic<int> failError{0};

// The step writes wait at while a test holds them, and how many wait.
std::atomic<int> heldAt{kNoStep};
std::mutex holdLock;
std::condition_variable holdChanged;
int writesWaiting = 0;

void waitWhileHeld(testing::Step step) {
    if (heldAt.load() != int(step)) return;
    std::unique_lock<std::mutex> locked(holdLock);
    ++writesWaiting;
    holdChanged.notify_all();
    holdChanged.wait(locked, [step] { return heldAt.load() != int(step); });
    --writesWaiting;
}

// Every step asks here first: it waits while held, then fails when told to.
bool failsAt(testing::Step step) {
    waitWhileHeld(step);
    return failStep.load(std::memory_order_relaxed) == int(step);
}

// ---- small pieces --------------------------------------------------------

class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes it; the errno of a failed close, else 0.
    int close() {
        if (fd_ < 0) return 0;
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 || errno == EINTR ? 0 : errno;
    }
    void reset() { (void)close(); }

private:
    int fd_ = -1;
};

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

Outcome failed(Failure failure, int error = 0, QString path = {}) {
    Outcome out;
    out.failure = failure;
    out.error = error;
    out.path = std::move(path);
    return out;
}

Outcome systemFailure(int error, QString path = {}) { return failed(Failure::system, error ? error : EIO, std::move(path)); }

// The canonical path of the file a link names; none with `error` set when
// it names nothing (ENOENT: a dangling link, ELOOP: a loop of links).
std::optional<QString> linkTarget(const QString& path, int& error) {
    char resolved[PATH_MAX];
    if (!::realpath(encoded(path).constData(), resolved)) {
        error = errno;
        return std::nullopt;
    }
    return QFile::decodeName(resolved);
}

// The file a read or a write of `path` is about: the path itself, or where
// its link leads. `links` refuse makes a link no file.
Outcome resolved(const QString& path, Links links) {
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0)
        return errno == ENOENT ? failed(Failure::missing, 0, path) : systemFailure(errno, path);
    if (!S_ISLNK(st.st_mode)) return failed(Failure::none, 0, path);
    if (links == Links::refuse) return failed(Failure::notAFile, 0, path);
    int error = 0;
    const std::optional<QString> target = linkTarget(path, error);
    if (!target) {
        if (error == ENOENT || error == ELOOP) return failed(Failure::danglingLink, 0, path);
        return systemFailure(error, path);
    }
    return failed(Failure::none, 0, *target);
}

// A fast 64-bit mix of the bytes, to check what a file reads back as
// against what was written without holding both. Not for adversaries.
// Eight bytes at a time, whatever the blocks it is given.
class Checksum {
public:
    void add(QByteArrayView bytes) {
        n_ += std::uint64_t(bytes.size());
        const char* p = bytes.data();
        qsizetype left = bytes.size();
        while (left > 0 && (held_ > 0 || left < 8)) {
            word_[held_++] = *p++;
            --left;
            if (held_ == 8) mixHeld();
        }
        for (; left >= 8; p += 8, left -= 8) mix(p);
        while (left-- > 0) word_[held_++] = *p++;
    }
    std::uint64_t value() const {
        std::uint64_t h = h_;
        for (int i = 0; i < held_; ++i) h = (h ^ std::uint8_t(word_[i])) * kPrime;
        return h ^ n_;
    }
    int64_t size() const { return int64_t(n_); }

private:
    static constexpr std::uint64_t kPrime = 0x9e3779b97f4a7c15ULL;
    void mix(const char* eight) {
        std::uint64_t w;
        std::memcpy(&w, eight, 8);
        h_ = (h_ ^ w) * kPrime;
        h_ ^= h_ >> 31;
    }
    void mixHeld() {
        mix(word_);
        held_ = 0;
    }

    std::uint64_t h_ = 0xcbf29ce484222325ULL;
    std::uint64_t n_ = 0;
    char word_[8] = {};
    int held_ = 0;
};

QString randomLetters() {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 random{std::random_device{}()};
    QString out;
    for (int i = 0; i < 6; ++i) out += QLatin1Char(letters[random() % (sizeof letters - 1)]);
    return out;
}

int writeBytes(int fd, QByteArrayView bytes) {
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno != EINTR) return errno;
        if (n > 0) done += n;
    }
    return 0;
}

// Writes all bytes; the errno of a failure, else 0.
int writeAll(int fd, QByteArrayView bytes) {
    if (!failsAt(testing::Step::write)) return writeBytes(fd, bytes);
    (void)writeBytes(fd, bytes.first(bytes.size() / 2));
    return failError.load();
}

int syncFd(int fd) {
    while (::fsync(fd) != 0) {
        if (errno == EINTR) continue;
        // A folder on a file system that cannot sync folders.
        return errno == EINVAL ? 0 : errno;
    }
    return 0;
}

// Reads the file back from its start: its bytes must be those counted.
Outcome checkWhole(int fd, const Checksum& written, const QString& path) {
    if (failsAt(testing::Step::check) && ::ftruncate(fd, written.size() / 2) != 0)
        return systemFailure(errno, path);
    Checksum read;
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, block.data(), std::size_t(block.size()), at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return systemFailure(errno, path);
        }
        if (n == 0) break;
        read.add(QByteArrayView(block.constData(), n));
        at += n;
        if (read.size() > written.size()) break;
    }
    if (read.size() != written.size() || read.value() != written.value()) return failed(Failure::notWhole, 0, path);
    return failed(Failure::none, 0, path);
}

// The folder of a write, open, and the file's name in it.
struct Place {
    Descriptor folder;
    QString folderPath;
    QString name;
};

}  // namespace

QString Outcome::reason() const {
    switch (failure) {
    case Failure::none: return {};
    case Failure::missing: return QStringLiteral("there is no such file");
    case Failure::danglingLink: return QStringLiteral("it is a link to a file that is not there");
    case Failure::notAFile: return QStringLiteral("it is not a regular file");
    case Failure::tooLarge: return QStringLiteral("it is too large");
    case Failure::stopped: return QStringLiteral("the read was stopped");
    case Failure::system: return QString::fromLocal8Bit(std::strerror(error));
    case Failure::notWhole: return QStringLiteral("the file written did not read back whole");
    case Failure::readOnly: return QStringLiteral("the file is read-only");
    }
    return {};
}

// ---- reads ---------------------------------------------------------------

namespace {

Read readBlocks(const QString& path, int64_t maxBytes, const Watch& watch, bool keep, Links links) {
    Read out;
    static_cast<Outcome&>(out) = resolved(path, links);
    if (!out.ok()) return out;
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; for
    // a regular file the flag changes nothing. O_NOFOLLOW: the file the
    // link named a moment ago, never a link put there since. O_NOCTTY: a
    // terminal never becomes ours.
    const Descriptor fd(
        ::open(encoded(out.path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
    if (!fd.valid()) {
        if (errno == ENOENT) out.failure = Failure::missing;
        else if (errno == ELOOP) out.failure = Failure::notAFile;
        else static_cast<Outcome&>(out) = systemFailure(errno, out.path);
        return out;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        static_cast<Outcome&>(out) = systemFailure(errno, out.path);
        return out;
    }
    // A FIFO, socket or device reports no size worth checking (/dev/zero
    // says 0 and never ends).
    if (!S_ISREG(st.st_mode)) {
        out.failure = Failure::notAFile;
        return out;
    }
    if (int64_t(st.st_size) > maxBytes) {
        out.failure = Failure::tooLarge;
        return out;
    }
    // The size is a hint only: the file may shrink or grow while it is read.
    if (keep) out.bytes.reserve(qsizetype(st.st_size));
    char buffer[64 * 1024];
    int64_t done = 0;
    for (;;) {
        const int64_t room = maxBytes + 1 - done;
        const ssize_t got = ::read(fd.get(), buffer, std::size_t(std::min<int64_t>(room, int64_t(sizeof buffer))));
        if (got < 0) {
            if (errno == EINTR) continue;
            static_cast<Outcome&>(out) = systemFailure(errno, out.path);
            out.bytes.clear();
            return out;
        }
        if (got == 0) break;
        done += got;
        // A block past the bound is not shown: the read fails as too large.
        if (done > maxBytes || (watch && !watch(QByteArrayView(buffer, qsizetype(got)), int64_t(st.st_size)))) {
            out.failure = done > maxBytes ? Failure::tooLarge : Failure::stopped;
            out.bytes.clear();
            return out;
        }
        if (keep) out.bytes.append(buffer, qsizetype(got));
    }
    return out;
}

}  // namespace

Read read(const QString& path, int64_t maxBytes, Links links) { return readBlocks(path, maxBytes, {}, true, links); }

Read read(const QString& path, int64_t maxBytes, const Watch& watch, Links links) {
    return readBlocks(path, maxBytes, watch, true, links);
}

Read stream(const QString& path, int64_t maxBytes, const Watch& watch, Links links) {
    return readBlocks(path, maxBytes, watch, false, links);
}

// ---- writes --------------------------------------------------------------

Outcome target(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    Outcome out = resolved(absolute, Links::follow);
    if (out.failure == Failure::missing) return failed(Failure::none, 0, absolute);
    if (!out.ok()) return out;
    struct stat st {};
    if (::lstat(encoded(out.path).constData(), &st) != 0) return systemFailure(errno, out.path);
    if (!S_ISREG(st.st_mode)) return failed(Failure::notAFile, 0, out.path);
    return out;
}

struct detail::Pending {
    Outcome outcome;
    Place place;
    QString temporary;  // its name in the folder
    Descriptor file;
    // The same open file as `file`, so the same lock, held from the close
    // until the hidden file is named (or gone): see finish().
    Descriptor lock;
    Checksum sum;
    bool committed = false;
    // It replaces a file, whose permissions it takes.
    bool replacing = false;

    // Makes the hidden file beside `place.name`; `label` goes into its name.
    // Its permissions: `mode` (the umask applies), or those of the file
    // being replaced.
    void open(const QString& label, mode_t mode) {
        const QString stem = QLatin1Char('.') + place.name + (label.isEmpty() ? QString() : QLatin1Char('.') + label);
        if (failsAt(testing::Step::create)) {
            outcome = systemFailure(failError.load(), outcome.path);
            return;
        }
        for (int tries = 0; tries < 100; ++tries) {
            const QString name = stem + QLatin1Char('.') + randomLetters() + QStringLiteral(".part");
            // O_EXCL with O_NOFOLLOW: a file, FIFO or link planted under this
            // name is never opened, and another name is tried.
            const int fd = ::openat(place.folder.get(), encoded(name).constData(),
                                    O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (fd >= 0) {
                Descriptor made(fd);
                // Held while it is written: removeLeftovers tells a write
                // under way from one cut short by the lock. Until the lock is
                // taken a sweep (on another thread, or in another process)
                // may take the file for a leftover and remove it: then it is
                // named nowhere, and another one is made.
                (void)::flock(fd, LOCK_EX);
                struct stat st {};
                if (::fstat(fd, &st) == 0 && st.st_nlink == 0) continue;
                file = std::move(made);
                temporary = name;
                return;
            }
            if (errno != EEXIST) {
                outcome = systemFailure(errno, outcome.path);
                return;
            }
        }
        outcome = systemFailure(EEXIST, outcome.path);
    }

    void add(QByteArrayView block) {
        if (!outcome.ok() || block.isEmpty()) return;
        if (const int error = writeAll(file.get(), block)) {
            outcome = systemFailure(error, outcome.path);
            return;
        }
        sum.add(block);
    }

    // Synced, read back whole, closed: ready to be named.
    void finish() {
        if (!outcome.ok()) return;
        if (const int error = failsAt(testing::Step::sync) ? failError.load() : syncFd(file.get())) {
            outcome = systemFailure(error, outcome.path);
            return;
        }
        if (const Outcome whole = checkWhole(file.get(), sum, outcome.path); !whole.ok()) {
            outcome = whole;
            return;
        }
        // The lock stays with a second descriptor of the same open file
        // until the rename: a sweep between the close and the rename would
        // otherwise remove the finished file as a leftover.
        lock = Descriptor(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
        if (!lock.valid()) {
            outcome = systemFailure(errno, outcome.path);
            return;
        }
        // A network file system may tell a failed write only here.
        const int closed = file.close();
        if (const int error = failsAt(testing::Step::close) ? failError.load() : closed)
            outcome = systemFailure(error, outcome.path);
    }

    void syncFolder() {
        if (const int error = failsAt(testing::Step::syncFolder) ? failError.load() : syncFd(place.folder.get()))
            outcome = systemFailure(error, outcome.path);
    }

    ~Pending() { drop(); }

    void drop() {
        file.reset();
        if (!temporary.isEmpty() && !committed) ::unlinkat(place.folder.get(), encoded(temporary).constData(), 0);
        temporary.clear();
        lock.reset();
    }
};

namespace {

// Opens the folder of `file`.
Outcome openPlace(const QString& file, Place& place) {
    const QFileInfo info(file);
    place.folderPath = info.absolutePath();
    place.name = info.fileName();
    place.folder = Descriptor(::open(encoded(place.folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!place.folder.valid()) return systemFailure(errno, file);
    return failed(Failure::none, 0, file);
}

// What is at `name` in the folder now: nothing or a regular file that may
// be replaced (its mode in `mode`), else why not.
Outcome replaceable(const Place& place, const QString& path, mode_t* mode) {
    struct stat st {};
    if (::fstatat(place.folder.get(), encoded(place.name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? failed(Failure::none, 0, path) : systemFailure(errno, path);
    if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) return failed(Failure::notAFile, 0, path);
    // A file made read-only (or mounted read-only by itself) stays as it
    // is. When the whole folder is read-only, that is what is told.
    if (::faccessat(place.folder.get(), encoded(place.name).constData(), W_OK, AT_EACCESS) != 0) {
        const int error = errno;
        if (::faccessat(place.folder.get(), ".", W_OK, AT_EACCESS) != 0) return systemFailure(errno, path);
        return failed(Failure::readOnly, error, path);
    }
    if (mode) *mode = (st.st_mode & 07777) | S_IRUSR;  // never 0: see Writer
    return failed(Failure::none, 0, path);
}

}  // namespace

Writer::Writer(const QString& path, unsigned newMode) : d_(std::make_unique<detail::Pending>()) {
    d_->outcome = target(path);
    if (!d_->outcome.ok()) return;
    d_->outcome = openPlace(d_->outcome.path, d_->place);
    if (!d_->outcome.ok()) return;
    mode_t mode = 0;
    d_->outcome = replaceable(d_->place, d_->outcome.path, &mode);
    if (!d_->outcome.ok()) return;
    d_->replacing = mode != 0;
    d_->open(QString(), d_->replacing ? mode : mode_t(newMode));
    // The umask took its bits from a new file; one that replaces another
    // takes that one's.
    if (d_->outcome.ok() && d_->replacing) (void)::fchmod(d_->file.get(), mode);
}

Writer::~Writer() = default;

bool Writer::add(QByteArrayView block) {
    d_->add(block);
    return d_->outcome.ok();
}

const Outcome& Writer::failure() const { return d_->outcome; }

Outcome Writer::commit(const QString& name) {
    detail::Pending& d = *d_;
    if (d.committed) return d.outcome;
    if (!name.isEmpty() && d.outcome.ok()) {
        d.place.name = name;
        d.outcome.path = QDir(d.place.folderPath).filePath(name);
    }
    d.finish();
    // Checked again just before: a link or a FIFO put there meanwhile is
    // refused, and rename would only ever replace the link itself.
    if (d.outcome.ok()) d.outcome = replaceable(d.place, d.outcome.path, nullptr);
    if (d.outcome.ok()) {
        const int renamed = failsAt(testing::Step::rename)
                                ? failError.load()
                                : (::renameat(d.place.folder.get(), encoded(d.temporary).constData(),
                                              d.place.folder.get(), encoded(d.place.name).constData()) == 0
                                       ? 0
                                       : errno);
        if (renamed) d.outcome = systemFailure(renamed, d.outcome.path);
        else d.committed = true;
    }
    if (d.committed) {
        // Named: no sweep can take it for a leftover now.
        d.lock.reset();
        d.syncFolder();
    } else {
        d.drop();
    }
    return d.outcome;
}

Outcome write(const QString& path, QByteArrayView bytes, unsigned newMode) {
    Writer writer(path, newMode);
    writer.add(bytes);
    return writer.commit();
}

// ---- copies aside --------------------------------------------------------

namespace {

// The copies of `label` beside `of` that hold exactly `bytes`: the first.
std::optional<QString> sameCopy(const QString& folder, const QString& prefix, QByteArrayView bytes) {
    const QStringList names =
        QDir(folder).entryList({prefix + QStringLiteral("*.bak")}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo(path).size() != bytes.size()) continue;
        const Read copy = read(path, bytes.size(), Links::refuse);
        if (copy.ok() && QByteArrayView(copy.bytes) == bytes) return path;
    }
    return std::nullopt;
}

// Names the hidden file `from` as `to` unless something is there.
int nameWithoutReplacing(int folder, const QByteArray& from, const QByteArray& to) {
    if (failsAt(testing::Step::rename)) return failError.load();
    if (::renameat2(folder, from.constData(), folder, to.constData(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that kind of rename: a second name, then the
    // first one goes.
    if (::linkat(folder, from.constData(), folder, to.constData(), 0) != 0) return errno;
    ::unlinkat(folder, from.constData(), 0);
    return 0;
}

}  // namespace

Outcome keepAside(const QString& of, const QString& label, QByteArrayView bytes) {
    const QFileInfo info(of);
    const QString prefix = info.fileName() + QLatin1Char('.') + label + QLatin1Char('.');
    if (std::optional<QString> same = sameCopy(info.absolutePath(), prefix, bytes)) return failed(Failure::none, 0, *same);

    detail::Pending d;
    d.outcome = openPlace(info.absoluteFilePath(), d.place);
    if (!d.outcome.ok()) return d.outcome;
    // What was set aside may be private (an e-mail address, a gallery).
    d.open(label, 0600);
    d.add(bytes);
    d.finish();
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = prefix + stamp;
    for (int n = 1; d.outcome.ok() && !d.committed; ++n) {
        const QString name = n == 1 ? base + QStringLiteral(".bak") : QStringLiteral("%1-%2.bak").arg(base).arg(n);
        d.outcome.path = QDir(d.place.folderPath).filePath(name);
        const int error = nameWithoutReplacing(d.place.folder.get(), encoded(d.temporary), encoded(name));
        if (error == 0) d.committed = true;
        else if (error != EEXIST || n == 100) d.outcome = systemFailure(error, d.outcome.path);
    }
    if (d.committed) {
        d.lock.reset();
        d.syncFolder();
    } else {
        d.drop();
    }
    return d.outcome;
}

// ---- leftovers -----------------------------------------------------------

int removeLeftovers(const QString& folder, const std::function<bool(const QString& name)>& isLeftover) {
    int removed = 0;
    for (const QString& name : QDir(folder).entryList({QStringLiteral(".*.part")}, QDir::Files | QDir::Hidden | QDir::System)) {
        if (!isLeftover(name)) continue;
        const QByteArray path = encoded(QDir(folder).filePath(name));
        const Descriptor fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
        struct stat st {};
        if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && ::unlink(path.constData()) == 0) ++removed;
    }
    return removed;
}

int removeLeftovers(const QString& of) {
    const QFileInfo info(of);
    const QString stem = QLatin1Char('.') + info.fileName();
    // Ours: ".<name>.part" (an earlier version's), ".<name>.<6>.part" and
    // ".<name>.<label>.<6>.part".
    return removeLeftovers(info.absolutePath(), [&stem](const QString& name) {
        return name == stem + QStringLiteral(".part") || name.startsWith(stem + QLatin1Char('.'));
    });
}

namespace testing {

FailAt::FailAt(Step step, int error) {
    failError.store(error);
    failStep.store(int(step));
}

FailAt::~FailAt() { failStep.store(kNoStep); }

Hold::Hold(Step at) {
    const std::lock_guard<std::mutex> locked(holdLock);
    heldAt.store(int(at));
}

Hold::~Hold() { release(); }

bool Hold::waitForWrites(int count, std::chrono::milliseconds within) {
    std::unique_lock<std::mutex> locked(holdLock);
    return holdChanged.wait_for(locked, within, [count] { return writesWaiting >= count; });
}

void Hold::release() {
    if (!held_) return;
    held_ = false;
    {
        const std::lock_guard<std::mutex> locked(holdLock);
        heldAt.store(kNoStep);
    }
    holdChanged.notify_all();
}

}  // namespace testing

}  // namespace safe_file
