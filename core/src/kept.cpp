#include "kept.h"

#include "storage.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kiravo {

namespace fs = std::filesystem;

namespace {

// Every missing folder of `dir` (and it) made with mode 0700: a state
// folder is the user's alone. Existing ones are left as they are.
Status make_private_folders(const fs::path& dir) {
    fs::path made;
    for (const fs::path& part : dir) {
        made /= part;
        if (::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
        return Error::io_errno(errno);
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) return Error::io_errno(errno);
    if (!S_ISDIR(st.st_mode)) return Error::io_errno(ENOTDIR);
    return {};
}

// The shoot folder a kept folder's ".shoot" file names: a path, never more
// than a few kilobytes. Read bounded and without waiting, from a regular
// file only (no link followed): a FIFO or a device planted there would hold
// the session's thread or never end. Empty when it cannot be read so.
std::string read_shoot_file(const fs::path& path) {
    constexpr size_t kMaxBytes = 64 * 1024;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return {};
    std::string text;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxBytes) {
        text.resize(kMaxBytes + 1);
        size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        text.resize(got > kMaxBytes ? 0 : got);
    }
    ::close(fd);
    return text;
}

// The folder of `shoot` in `kept_dir`, made when it is not there yet.
Result<fs::path> shoot_folder(const fs::path& kept_dir, const fs::path& shoot) {
    KIRAVO_CHECK(make_private_folders(kept_dir));
    fs::path folder = shoot;
    if (!folder.has_filename()) folder = folder.parent_path();
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec).lexically_normal();
    const std::string owner = (ec ? folder : absolute).native();
    const std::string name = sanitize(folder.filename().native());
    for (int n = 1; n < 1000; ++n) {
        const fs::path candidate = kept_dir / (n == 1 ? name : fmt::format("{}-{}", name, n));
        if (::mkdir(candidate.c_str(), 0700) == 0) {
            const fs::path marker = candidate / kKeptShootFile;
            const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
            bool written = fd >= 0 && ::write(fd, owner.data(), owner.size()) == ssize_t(owner.size()) &&
                           ::fsync(fd) == 0;
            const int err = written ? 0 : errno;
            if (fd >= 0) written = ::close(fd) == 0 && written;
            if (!written) {
                ::unlink(marker.c_str());
                ::rmdir(candidate.c_str());
                return Error::io_errno(err != 0 ? err : EIO);
            }
            return candidate;
        }
        if (errno != EEXIST) return Error::io_errno(errno);
        if (read_shoot_file(candidate / kKeptShootFile) == owner) return candidate;
    }
    return Error::io_errno(EEXIST);
}

}  // namespace

fs::path kept_captures_dir() {
    fs::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && fs::path(xdg).is_absolute()) {
        state = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        state = fs::path(home) / ".local" / "state";
    } else {
        return {};
    }
    return state / "Kiravo" / "Kept";
}

namespace {

// What hold_in_memory has handed out and may still be open: a descriptor
// whose file is no longer the one made (closed, or its number used again)
// holds nothing any more.
struct HeldFile {
    int fd;
    dev_t dev;
    ino_t ino;
    uint64_t bytes;
};

std::mutex held_mutex;
std::vector<HeldFile> held_files;
std::atomic<uint64_t> held_limit{uint64_t(1) << 30};

uint64_t bytes_still_held() {
    uint64_t total = 0;
    std::erase_if(held_files, [&](const HeldFile& h) {
        struct stat st {};
        const bool open = ::fstat(h.fd, &st) == 0 && st.st_dev == h.dev && st.st_ino == h.ino;
        if (open) total += h.bytes;
        return !open;
    });
    return total;
}

}  // namespace

Result<fs::path> hold_in_memory(std::string_view name, ptp::ByteView data) {
    std::lock_guard lock(held_mutex);
    if (bytes_still_held() + data.size() > held_limit.load()) return Error::io_errno(ENOMEM);
    // The name shows in /proc as the file's target: the photo's own.
    const std::string shown = sanitize(name).substr(0, 200);
    const int fd = ::memfd_create(shown.c_str(), MFD_CLOEXEC);
    if (fd < 0) return Error::io_errno(errno);
    const uint8_t* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return Error::io_errno(err);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return Error::io_errno(err);
    }
    held_files.push_back({fd, st.st_dev, st.st_ino, data.size()});
    return fs::path("/proc") / std::to_string(::getpid()) / "fd" / std::to_string(fd);
}

namespace kept_detail {

uint64_t memory_limit() { return held_limit.load(); }
void set_memory_limit(uint64_t bytes) { held_limit.store(bytes); }

}  // namespace kept_detail

Result<fs::path> keep_capture(const fs::path& kept_dir, const fs::path& shoot, std::string_view name,
                              ptp::ByteView data) {
    if (kept_dir.empty()) return Error::io_errno(ENOENT);
    KIRAVO_TRY(const fs::path folder, shoot_folder(kept_dir, shoot));
    return write_new_file(folder, name, data, 0600);
}

}  // namespace kiravo
