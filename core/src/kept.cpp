#include "kept.h"

#include "storage.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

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

std::string read_small_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
        if (read_small_file(candidate / kKeptShootFile) == owner) return candidate;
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

Result<fs::path> keep_capture(const fs::path& kept_dir, const fs::path& shoot, std::string_view name,
                              ptp::ByteView data) {
    if (kept_dir.empty()) return Error::io_errno(ENOENT);
    KIRAVO_TRY(const fs::path folder, shoot_folder(kept_dir, shoot));
    return write_new_file(folder, name, data, 0600);
}

}  // namespace kiravo
