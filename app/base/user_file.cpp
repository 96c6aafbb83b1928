#include "base/user_file.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

UserFile failed(UserFile::Failure failure, QString error = {}) {
    UserFile out;
    out.failure = failure;
    out.error = std::move(error);
    return out;
}

// Reads as readUserFile does; `keep` false gives each block to `watch`
// alone and keeps nothing.
UserFile readBlocks(const QString& path, int64_t maxBytes, const UserFileWatch& watch, bool keep, int flags = 0) {
    // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; for
    // a regular file the flag changes nothing. O_NOCTTY: a terminal device
    // never becomes ours.
    const Descriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
    if (fd.get() < 0) return failed(UserFile::Failure::cannotOpen, errnoText(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return failed(UserFile::Failure::cannotOpen, errnoText(errno));
    // A FIFO, socket or device reports no size worth checking (/dev/zero
    // says 0 and never ends).
    if (!S_ISREG(st.st_mode)) return failed(UserFile::Failure::notAFile);
    if (int64_t(st.st_size) > maxBytes) return failed(UserFile::Failure::tooLarge);

    UserFile out;
    // The size is a hint only: the file may shrink or grow while it is read.
    if (keep) out.bytes.reserve(qsizetype(st.st_size));
    char buffer[64 * 1024];
    int64_t read = 0;
    for (;;) {
        const int64_t room = maxBytes + 1 - read;
        const ssize_t got = ::read(fd.get(), buffer, size_t(std::min<int64_t>(room, int64_t(sizeof buffer))));
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed(UserFile::Failure::readError, errnoText(errno));
        }
        if (got == 0) break;
        read += got;
        // A block past the cap is not shown: the read fails as too large.
        if (read > maxBytes) return failed(UserFile::Failure::tooLarge);
        if (watch && !watch(QByteArrayView(buffer, qsizetype(got)), int64_t(st.st_size)))
            return failed(UserFile::Failure::stopped);
        if (keep) out.bytes.append(buffer, qsizetype(got));
    }
    return out;
}

}  // namespace

UserFile readUserFile(const QString& path, int64_t maxBytes) { return readUserFile(path, maxBytes, UserFileWatch()); }

UserFile readUserFile(const QString& path, int64_t maxBytes, const UserFileWatch& watch) {
    return readBlocks(path, maxBytes, watch, true);
}

UserFile streamUserFile(const QString& path, int64_t maxBytes, const UserFileWatch& watch) {
    return readBlocks(path, maxBytes, watch, false);
}

UserFile readOwnFile(const QString& path, int64_t maxBytes) {
    return readBlocks(path, maxBytes, UserFileWatch(), true, O_NOFOLLOW);
}
