#include "storage.h"

#include "log.h"
#include "preview.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fmt/format.h>
#include <regex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <tuple>
#include <unistd.h>
#include <utility>

namespace kiravo {

namespace fs = std::filesystem;

namespace {

// Linux file systems take names of at most 255 bytes; the hidden temporary
// name "." base "." ext ".part" is the longest one a save makes.
constexpr size_t kMaxNameBytes = 255;
// Camera extensions are three or four letters; a longer one is cut so the
// stem keeps room in the name.
constexpr size_t kMaxExtBytes = 16;
// Each taken name costs one system call; a folder with a million captures of
// one base means something else is going on.
constexpr uint32_t kMaxNameTries = 1'000'000;
constexpr uint32_t kMaxTempTries = 1'000;
constexpr uint32_t kMaxCopyTries = 10'000;
// Numbers a new shot passes over because files copied into the folder took
// them; past this it takes a counter after the name, as a fixed name does.
constexpr uint32_t kMaxNumberSkips = 10'000;
// Where a ".part" file records, before its first byte is written, how many
// bytes it will hold: what tells a complete one left by a killed run from a
// cut one.
constexpr const char* kPartSizeAttr = "user.kiravo.size";
constexpr std::string_view kPartSuffix = ".part";

constexpr std::array<std::string_view, 21> kImageExtensions = {
    "jpg", "jpeg", "png", "tif", "tiff", "heic", "heif", "hif", "dng", "cr2", "cr3",
    "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "orf", "rw2", "pef",
};

// One UTF-8 sequence at text[i]: its code point and length; an invalid or
// truncated sequence is one byte with code point -1.
struct CodePoint {
    int32_t cp;
    size_t len;
};

CodePoint decode_utf8(std::string_view text, size_t i) {
    const auto b0 = static_cast<uint8_t>(text[i]);
    if (b0 < 0x80) return {b0, 1};
    size_t len = 0;
    int32_t cp = 0;
    int32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return {-1, 1};
    }
    if (text.size() - i < len) return {-1, 1};
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<uint8_t>(text[i + k]);
        if ((b & 0xC0) != 0x80) return {-1, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {-1, 1};
    return {cp, len};
}

bool valid_utf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const CodePoint c = decode_utf8(text, i);
        if (c.cp < 0) return false;
        i += c.len;
    }
    return true;
}

// Unicode White_Space.
bool is_space(int32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000;
}

bool is_blank(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const CodePoint c = decode_utf8(text, i);
        if (!is_space(c.cp)) return false;
        i += c.len;
    }
    return true;
}

// At most `max` bytes of text, cut before a UTF-8 sequence, never inside one.
std::string_view cut_utf8(std::string_view text, size_t max) {
    if (text.size() <= max) return text;
    size_t end = max;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// base + ("_" n when n > 0) + tail, with base cut so the whole fits `limit`.
std::string numbered_name(std::string_view base, uint32_t n, std::string_view tail, size_t limit) {
    const std::string counter = n > 0 ? fmt::format("_{}", n) : std::string();
    const size_t fixed = counter.size() + tail.size();
    std::string out(cut_utf8(base, limit > fixed ? limit - fixed : 0));
    out += counter;
    out += tail;
    return out;
}

// The local date and time of now as "%Y%m%d" and "%H%M%S".
std::pair<std::string, std::string> local_date_time() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char date[16] = {};
    char time[16] = {};
    std::strftime(date, sizeof date, "%Y%m%d", &tm);
    std::strftime(time, sizeof time, "%H%M%S", &tm);
    return {date, time};
}

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and reports close's own error (0 when fine).
    int close() {
        const int rc = fd_ >= 0 ? ::close(fd_) : 0;
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

Error write_zero_error() { return Error::io(IoError{"WriteZero", 0, "failed to write whole buffer"}); }

// An Io error with the same kind as `error` and `note` after its text.
Error with_note(const Error& error, std::string_view note) {
    const IoError* io = error.io_error();
    if (io == nullptr) return error;
    return Error::io(IoError{io->kind, 0, fmt::format("{}; {}", io->display(), note)});
}

Status write_all(int fd, ptp::ByteView data) {
    const uint8_t* p = data.data();
    size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::io_errno(errno);
        }
        if (n == 0) return write_zero_error();
        p += n;
        left -= static_cast<size_t>(n);
    }
    return {};
}

int fsync_retrying(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Writes all of `data` into `file` (named `name` in the folder `dir_fd`),
// syncs and closes it. On failure the file, which the caller created
// exclusively and so is ours, is removed: a partial copy helps nobody.
Status write_synced(int dir_fd, Fd& file, const std::string& name, ptp::ByteView data) {
    Status written = write_all(file.get(), data);
    if (written.ok()) {
        if (const int err = fsync_retrying(file.get())) written = Error::io_errno(err);
    }
    if (written.ok()) {
        if (const int err = file.close()) written = Error::io_errno(err);
    }
    if (!written.ok()) {
        file.reset();
        ::unlinkat(dir_fd, name.c_str(), 0);
    }
    return written;
}

// Creates the hidden temporary file exclusively: an earlier ".part" may be a
// complete capture kept after a failed rename, and must not be truncated.
Result<std::string> create_temp(int dir_fd, std::string_view base, std::string_view ext, Fd& out) {
    const std::string tail = fmt::format(".{}.part", ext);
    for (uint32_t n = 0; n < kMaxTempTries; ++n) {
        std::string name = "." + numbered_name(base, n, tail, kMaxNameBytes - 1);
        const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            out = Fd(fd);
            return name;
        }
        if (errno != EEXIST) return Error::io_errno(errno);
    }
    return Error::io_errno(EEXIST);
}

// The sanitised camera name split for numbering: the whole stem and its dot
// and extension (at most kMaxExtBytes, case kept).
std::pair<std::string, std::string> split_camera_name(std::string_view name) {
    const std::string clean = sanitize(name);
    const size_t dot = clean.rfind('.');
    if (dot == std::string::npos || dot == 0) return {clean, std::string()};
    std::string tail = ".";
    tail += cut_utf8(std::string_view(clean).substr(dot + 1), kMaxExtBytes);
    return {clean.substr(0, dot), tail};
}

// A run of the filled-in template by where it came from: the camera's stem
// and the template's own text may be shortened to make the name fit; the
// sequence number, date and time may not.
struct NamePiece {
    enum class From { camera, user, field };
    From from;
    std::string text;
};

// The template with its placeholders replaced as pieces. Replacing "{name}"
// first and then the fields over the whole text means a field placeholder
// inside the camera's name is replaced too.
std::vector<NamePiece> filled_template(std::string_view name_template, std::string_view stem,
                                       const std::array<std::pair<std::string_view, std::string>, 3>& fields) {
    constexpr std::string_view kName = "{name}";
    std::string text;
    std::vector<NamePiece::From> from;  // of each byte of text
    auto append = [&](std::string_view part, NamePiece::From origin) {
        text += part;
        from.insert(from.end(), part.size(), origin);
    };
    for (size_t at = 0;;) {
        const size_t found = name_template.find(kName, at);
        append(name_template.substr(at, found - at), NamePiece::From::user);
        if (found == std::string_view::npos) break;
        append(stem, NamePiece::From::camera);
        at = found + kName.size();
    }

    std::vector<NamePiece> pieces;
    auto add = [&](NamePiece::From origin, std::string_view part) {
        if (part.empty()) return;
        if (!pieces.empty() && pieces.back().from == origin && origin != NamePiece::From::field)
            pieces.back().text += part;
        else
            pieces.push_back({origin, std::string(part)});
    };
    for (size_t at = 0; at < text.size();) {
        const std::pair<std::string_view, std::string>* field = nullptr;
        size_t found = std::string::npos;
        for (const auto& f : fields) {
            const size_t where = text.find(f.first, at);
            if (where < found) {
                found = where;
                field = &f;
            }
        }
        const size_t end = std::min(found, text.size());
        for (size_t i = at; i < end; ++i) add(from[i], std::string_view(text).substr(i, 1));
        if (!field) break;
        add(NamePiece::From::field, field->second);
        at = found + field->first.size();
    }
    return pieces;
}

bool is_separator(char c) {
    return c == ' ' || c == '-' || c == '_' || c == '.' || c == ',' || c == '+' || c == '~' || c == '=';
}

// Takes about `bytes` off the pieces that came from `origin`, the last one
// first, on UTF-8 boundaries. A piece keeps the separators it ends with
// ("Shoot title-" before the number stays "Sho-"). False when nothing could
// be taken.
bool shorten(std::vector<NamePiece>& pieces, size_t bytes, NamePiece::From origin) {
    bool cut = false;
    for (auto it = pieces.rbegin(); it != pieces.rend() && bytes > 0; ++it) {
        if (it->from != origin) continue;
        std::string& text = it->text;
        size_t end = text.size();
        while (end > 0 && is_separator(text[end - 1])) --end;
        const size_t keep = cut_utf8(std::string_view(text).substr(0, end), end - std::min(bytes, end)).size();
        if (keep == end) continue;
        bytes -= std::min(bytes, end - keep);
        text.erase(keep, end - keep);
        cut = true;
    }
    return cut;
}

// The sanitised name of the pieces in at most `limit` bytes: the camera's
// stem gives way first, then the template's own text; only a template whose
// fields alone are too long is cut at its end.
std::string fitted_base(std::vector<NamePiece> pieces, size_t limit) {
    for (;;) {
        std::string joined;
        for (const NamePiece& piece : pieces) joined += piece.text;
        std::string base = sanitize(joined);
        if (base.size() <= limit) return base;
        const size_t over = base.size() - limit;
        if (!shorten(pieces, over, NamePiece::From::camera) && !shorten(pieces, over, NamePiece::From::user))
            return std::string(cut_utf8(base, limit));
    }
}

}  // namespace

std::string sanitize(std::string_view name) {
    // The replaced text with the code point of each character, for trimming.
    std::string out;
    out.reserve(name.size());
    std::vector<std::pair<size_t, int32_t>> starts;  // (offset in out, code point written there)
    for (size_t i = 0; i < name.size();) {
        const CodePoint c = decode_utf8(name, i);
        const bool reserved = c.cp == '/' || c.cp == '\\' || c.cp == ':' || c.cp == '*' || c.cp == '?' ||
                              c.cp == '"' || c.cp == '<' || c.cp == '>' || c.cp == '|';
        const bool control = c.cp <= 0x1F || (c.cp >= 0x7F && c.cp <= 0x9F);  // invalid bytes too (-1)
        starts.emplace_back(out.size(), reserved || control ? '_' : c.cp);
        if (reserved || control) {
            out += '_';
        } else {
            out.append(name.substr(i, c.len));
        }
        i += c.len;
    }
    size_t first = 0;
    while (first < starts.size() && is_space(starts[first].second)) ++first;
    size_t last = starts.size();
    while (last > first && is_space(starts[last - 1].second)) --last;
    const size_t begin = first < starts.size() ? starts[first].first : out.size();
    const size_t end = last < starts.size() ? starts[last].first : out.size();
    std::string_view trimmed = std::string_view(out).substr(begin, end - begin);
    while (!trimmed.empty() && trimmed.front() == '.') trimmed.remove_prefix(1);
    if (trimmed.empty()) return "capture";
    return std::string(trimmed);
}

bool is_image(const fs::path& path) {
    const std::string name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return false;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    if (ext.empty() || !valid_utf8(ext)) return false;
    const std::string lower = ascii_lower(ext);
    return std::find(kImageExtensions.begin(), kImageExtensions.end(), lower) != kImageExtensions.end();
}

Result<std::vector<fs::path>> list_images(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return Error::io_errno(ec.value());

    struct Item {
        int64_t sec;
        int64_t nsec;
        fs::path path;
    };
    std::vector<Item> items;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        std::error_code type_ec;
        // Judged without following links: a link to a photo is not a capture.
        const fs::file_status status = entry.symlink_status(type_ec);
        if (type_ec || !fs::is_regular_file(status)) continue;
        const fs::path& path = entry.path();
        if (!is_image(path)) continue;
        const std::string name = path.filename().native();
        if (!name.empty() && name.front() == '.' && valid_utf8(name)) continue;
        struct stat st {};
        Item item{0, 0, path};
        if (::stat(path.c_str(), &st) == 0) {
            item.sec = st.st_mtim.tv_sec;
            item.nsec = st.st_mtim.tv_nsec;
        }
        items.push_back(std::move(item));
    }
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        return std::tie(a.sec, a.nsec, a.path) < std::tie(b.sec, b.nsec, b.path);
    });
    std::vector<fs::path> out;
    out.reserve(items.size());
    for (Item& item : items) out.push_back(std::move(item.path));
    return out;
}

namespace {

// The name up to its last dot.
std::string stem_of(const fs::path& path) {
    const std::string name = path.filename().native();
    return name.substr(0, name.rfind('.'));
}

// Matches the stem of a name the template gives (with the counter "_n" of a
// taken name after it) and captures its sequence number; none when the
// template has no "{seq}". The template's own text is matched as sanitize
// leaves it; the camera's stem, date and time match what they may be.
std::optional<std::regex> numbered_stem_pattern(std::string_view name_template) {
    if (is_blank(name_template) || name_template.find("{seq}") == std::string_view::npos) return std::nullopt;
    // Each placeholder stands as a private-use character through sanitize,
    // which keeps such characters as they are.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kMarks = {{
        {"{name}", "\xEE\x80\x80"},
        {"{seq}", "\xEE\x80\x81"},
        {"{date}", "\xEE\x80\x82"},
        {"{time}", "\xEE\x80\x83"},
    }};
    static constexpr std::array<std::string_view, 4> kPatterns = {".+", "([0-9]{4,})", "[0-9]{8}", "[0-9]{6}"};
    std::string marked(name_template);
    for (const auto& [placeholder, mark] : kMarks) {
        for (size_t at = marked.find(placeholder); at != std::string::npos; at = marked.find(placeholder, at))
            marked.replace(at, placeholder.size(), mark);
    }
    const std::string clean = sanitize(marked);
    std::string pattern;
    bool has_seq = false;
    for (size_t i = 0; i < clean.size();) {
        bool placed = false;
        for (size_t k = 0; k < kMarks.size(); ++k) {
            if (clean.compare(i, kMarks[k].second.size(), kMarks[k].second) != 0) continue;
            // Only the first number is captured; a second one is matched as digits.
            pattern += k == 1 && has_seq ? std::string_view("[0-9]{4,}") : kPatterns[k];
            has_seq |= k == 1;
            i += kMarks[k].second.size();
            placed = true;
            break;
        }
        if (placed) continue;
        const char c = clean[i++];
        if (std::string_view("^$\\.*+?()[]{}|").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    if (!has_seq) return std::nullopt;
    pattern += "(?:_[0-9]+)?";
    try {
        return std::regex(pattern);
    } catch (const std::regex_error&) {
        return std::nullopt;
    }
}

}  // namespace

namespace {

// A hidden ".part" file of a capture: the name it was to take (without the
// leading dot and the suffix), or none for another hidden file.
std::optional<std::string> part_target(std::string_view file_name) {
    if (file_name.size() <= 1 + kPartSuffix.size() || file_name.front() != '.' || !file_name.ends_with(kPartSuffix))
        return std::nullopt;
    return std::string(file_name.substr(1, file_name.size() - 1 - kPartSuffix.size()));
}

enum class PartState { Complete, Cut, Unknown };

// Judges a ".part" file the writer left. Only what shows it cut lets it go:
// no byte at all, or fewer bytes than the writer recorded before its first
// one (user.kiravo.size) while it is no complete JPEG either. Complete: the
// recorded size, or a JPEG whose segments run to their end marker (bytes
// after it, a camera's trailer, change nothing). A JPEG without its end
// marker and no recorded size (exFAT, vfat, many network file systems keep
// no such attribute) may still be whole in a form the walk does not know,
// so it is not judged cut, and neither is a file larger than recorded.
PartState judge_part(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return PartState::Unknown;
    if (st.st_size == 0) return PartState::Cut;
    const auto size = static_cast<uint64_t>(st.st_size);
    std::optional<unsigned long long> recorded;
    char value[32] = {};
    const ssize_t n = ::fgetxattr(fd, kPartSizeAttr, value, sizeof value - 1);
    if (n > 0) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long parsed = std::strtoull(value, &end, 10);
        if (end == value + n && errno == 0) recorded = parsed;
    }
    if (recorded && *recorded == size) return PartState::Complete;
    if (complete_jpeg_length(fd, size)) return PartState::Complete;
    if (recorded && *recorded > size) return PartState::Cut;
    return PartState::Unknown;
}

// Finishes what a run that is gone (killed, crashed, powered off) left in
// the folder: a part shown cut is removed; every other one takes the name it
// was written for (or the first free one after it), so that no photo that
// may be whole stays hidden or goes. A part whose writer still runs holds
// its lock (see save) and is not touched. Gives the names the parts left in
// place were to take, so that numbering passes them.
std::vector<std::string> finish_left_parts(const fs::path& dir) {
    std::vector<std::string> left;
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.valid()) return left;
    std::vector<std::pair<std::string, std::string>> parts;  // file name, target
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string file_name = it->path().filename().native();
        if (auto target = part_target(file_name)) parts.emplace_back(file_name, std::move(*target));
    }
    for (const auto& [file_name, target] : parts) {
        Fd part(::openat(dir_fd.get(), file_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!part.valid() || ::fstat(part.get(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        int locked;
        do {
            locked = ::flock(part.get(), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            left.push_back(target);  // being written now
            continue;
        }
        const PartState state = judge_part(part.get());
        const fs::path part_path = dir / file_name;
        if (state == PartState::Cut) {
            if (::unlinkat(dir_fd.get(), file_name.c_str(), 0) == 0)
                log::warn(log::target::storage, "removed {}, a capture cut off when it was being written",
                          part_path.string());
            else
                left.push_back(target);
            continue;
        }
        // A capture's part always names its extension (see save): a hidden
        // file without one is not the store's, and stays as it is.
        const size_t dot = target.rfind('.');
        if (dot == std::string::npos || dot == 0) {
            left.push_back(target);
            continue;
        }
        auto placed = storage_detail::place_under_free_name(dir_fd.get(), file_name, target.substr(0, dot),
                                                            target.substr(dot + 1),
                                                            storage_detail::Placing::RenameNoReplace);
        if (!placed) {
            log::warn(log::target::storage, "could not name the capture {} left by an earlier run: {}",
                      part_path.string(), placed.error().display());
            left.push_back(target);
            continue;
        }
        (void)fsync_retrying(dir_fd.get());
        // The photo under its name is the camera's file alone.
        (void)::fremovexattr(part.get(), kPartSizeAttr);
        if (state == PartState::Complete)
            log::info(log::target::storage, "{}, a capture complete on disk, now has its name {}", part_path.string(),
                      (dir / *placed).string());
        else
            log::warn(log::target::storage,
                      "{}, a capture left by an earlier run that cannot be shown to be complete, is kept as {}",
                      part_path.string(), (dir / *placed).string());
    }
    return left;
}

// The largest number `name_stem` carries under the template's pattern.
std::optional<uint32_t> number_in(const std::regex& numbered, const std::string& name_stem) {
    std::smatch found;
    if (!std::regex_match(name_stem, found, numbered)) return std::nullopt;
    const std::string digits = found[1].str();
    // One below the largest, so the next shot still gets a number.
    const unsigned long long n = digits.size() > 10 ? UINT32_MAX : std::stoull(digits);
    return static_cast<uint32_t>(std::min<unsigned long long>(n, UINT32_MAX - 1));
}

}  // namespace

Result<CaptureStore> CaptureStore::create(fs::path dir, std::string name_template, FolderSync sync_folder,
                                          uint32_t numbered_after) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error::io_errno(ec.value());

    const std::vector<std::string> parts_left = finish_left_parts(dir);

    // Numbering goes on after the highest number the shoot's files carry,
    // so a deleted shot never makes the next one repeat a number that is
    // still there, and after the numbers the shoot used elsewhere. Only
    // where no file carries one does the count of shots stand in for it
    // (files of another template); once a number is known, files of other
    // names (a second body, copies) take none away.
    std::optional<uint32_t> highest;
    if (numbered_after > 0) highest = std::min<uint32_t>(numbered_after, UINT32_MAX - 1);
    const std::optional<std::regex> numbered = numbered_stem_pattern(name_template);
    auto note = [&](const std::string& name_stem) {
        if (!numbered) return;
        if (auto n = number_in(*numbered, name_stem)) highest = std::max(highest.value_or(0), *n);
    };
    for (const std::string& target : parts_left) note(target.substr(0, target.rfind('.')));
    std::set<std::string> shots;
    if (auto listed = list_images(dir)) {
        for (const fs::path& path : *listed) {
            const std::string stem = stem_of(path);
            shots.insert(stem);
            note(stem);
        }
    }
    const uint32_t seq = highest ? *highest : static_cast<uint32_t>(std::min<size_t>(shots.size(), UINT32_MAX));
    return CaptureStore(std::move(dir), std::move(name_template), seq, sync_folder ? sync_folder : fsync_retrying);
}

namespace {

// Whether a file of the shot `base` is in the folder: a photo of any
// extension (either case, as copied from a card), or a hidden ".part" of
// this one. A shot's RAW and JPEG share their base, so a copied JPEG at the
// number makes a new RAW pass it too.
bool shot_name_taken(int dir_fd, const std::string& base, const std::string& ext) {
    struct stat st {};
    auto there = [&](const std::string& name) {
        return ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    };
    if (there(base + "." + ext) || there("." + base + "." + ext + ".part")) return true;
    for (std::string_view image : kImageExtensions) {
        std::string upper(image);
        for (char& c : upper)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (there(base + "." + std::string(image)) || there(base + "." + upper)) return true;
    }
    return false;
}

// Opens the store's folder; one that was deleted while the session ran is
// made again, as the first capture made it, but only where its parent is
// still there: a drive that is gone is not stood in for by a folder on
// another disk.
Fd open_folder(const fs::path& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid() || errno != ENOENT) return fd;
    const int gone = errno;
    fs::path folder = dir;
    if (!folder.has_filename()) folder = folder.parent_path();  // "a/shoot/" names "a/shoot"
    const fs::path parent = folder.has_parent_path() ? folder.parent_path() : fs::path(".");
    std::error_code ec;
    if (!fs::is_directory(parent, ec) || (!fs::create_directory(folder, ec) && ec)) {
        errno = gone;
        return fd;
    }
    log::warn(log::target::storage, "the folder {} was gone; it is made again for the next capture", dir.string());
    fd = Fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT) errno = gone;
    return fd;
}

}  // namespace

Result<fs::path> CaptureStore::save(std::string_view name, ptp::ByteView data) {
    const auto [stem, tail] = split_camera_name(name);
    const std::string ext = tail.empty() ? std::string("jpg") : ascii_lower(std::string_view(tail).substr(1));

    // RAW and JPEG of one shot arrive one after the other and share a number.
    // The whole stem counts: two long names may differ only at their ends.
    const bool new_shot = !last_stem_ || *last_stem_ != stem;
    if (new_shot) {
        if (seq_ < UINT32_MAX) ++seq_;
        last_stem_ = stem;
    }

    const auto [date, time] = local_date_time();
    const std::string_view name_template =
        is_blank(name_template_) ? std::string_view("{name}") : std::string_view(name_template_);
    // Room within one file name for the hidden temporary name with its
    // counter, "." base "_999" "." ext ".part", so that neither it nor the
    // final name's counter (at most "_999999") cuts into the base.
    const size_t limit = kMaxNameBytes - ext.size() - std::string_view("._999..part").size();
    // Structured bindings are captured by name (init-captures): not every
    // compiler captures them through the default.
    auto base_for = [&, &stem = stem, &date = date, &time = time](uint32_t seq) {
        return fitted_base(
            filled_template(name_template, stem, {{{"{seq}", fmt::format("{:04}", seq)}, {"{date}", date}, {"{time}", time}}}),
            limit);
    };
    std::string base = base_for(seq_);
    last_name_ = base + "." + ext;

    Fd dir_fd = open_folder(dir_);
    if (!dir_fd.valid()) return Error::io_errno(errno);

    // A file copied in under the number a new shot was to take keeps it, and
    // the shot takes the next free number rather than that file's "_1".
    for (uint32_t skips = 0; new_shot && skips < kMaxNumberSkips && seq_ < UINT32_MAX &&
                             shot_name_taken(dir_fd.get(), base, ext);
         ++skips) {
        std::string next = base_for(seq_ + 1);
        if (next == base) break;  // the template carries no number
        ++seq_;
        base = std::move(next);
        last_name_ = base + "." + ext;
    }

    Fd file;
    KIRAVO_TRY(const std::string temp, create_temp(dir_fd.get(), base, ext, file));
    const fs::path temp_path = dir_ / temp;
    // Held until the capture has its name, so that a later store of this
    // folder tells this part from one a killed run left (the lock is the
    // open file's, kept by this second descriptor after `file` closes); and
    // the size it will have, so that a killed run's complete part is told
    // from a cut one. Neither is needed to save: failures change nothing.
    Fd lock(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (lock.valid()) (void)::flock(lock.get(), LOCK_EX | LOCK_NB);
    const std::string size = std::to_string(data.size());
    (void)::fsetxattr(file.get(), kPartSizeAttr, size.data(), size.size(), 0);

    // Until the sync has succeeded the temporary file holds nothing worth
    // keeping (the caller still has every byte), so a failure removes it.
    if (Status written = write_synced(dir_fd.get(), file, temp, data); !written.ok()) {
        log::warn(log::target::storage, "writing {} failed: {}", temp_path.string(), written.error().display());
        return std::move(written).error();
    }

    auto placed = storage_detail::place_under_free_name(dir_fd.get(), temp, base, ext,
                                                        storage_detail::Placing::RenameNoReplace);
    if (!placed) {
        // The bytes are complete and synced under the hidden name: keep them.
        Error error = with_note(placed.error(), fmt::format("the capture is kept as \"{}\"", temp_path.string()));
        log::warn(log::target::storage, "{}", error.display());
        return error;
    }
    const fs::path final_path = dir_ / *placed;
    // The photo under its name is the camera's file alone.
    if (lock.valid()) (void)::fremovexattr(lock.get(), kPartSizeAttr);

    // A power cut after the rename must not take the new name away again.
    // The capture is in place and readable under its name whatever the sync
    // says, so a failure here is a warning, not a failed save.
    if (const int err = sync_folder_(dir_fd.get()); err != 0 && err != EINVAL && err != ENOTSUP) {
        log::warn(log::target::storage, "the capture was saved as {} but the folder could not be synced: {}",
                  final_path.string(), IoError::from_errno(err).display());
    }
    log::debug(log::target::storage, "saved {} ({} bytes) as {}", name, data.size(), final_path.string());
    return final_path;
}

Result<fs::path> write_new_file(const fs::path& dir, std::string_view name, ptp::ByteView data, mode_t mode) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return Error::io_errno(ec.value());
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd.valid()) return Error::io_errno(errno);

    const auto [stem, tail] = split_camera_name(name);
    for (uint32_t n = 0; n < kMaxCopyTries; ++n) {
        const std::string file_name = numbered_name(stem, n, tail, kMaxNameBytes);
        Fd file(::openat(dir_fd.get(), file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (!file.valid()) {
            if (errno == EEXIST) continue;
            return Error::io_errno(errno);
        }
        KIRAVO_CHECK(write_synced(dir_fd.get(), file, file_name, data));
        // The new name is only durable once the folder is synced too; the
        // bytes are already safe, so a failure here changes nothing.
        (void)fsync_retrying(dir_fd.get());
        return dir / file_name;
    }
    return Error::io_errno(EEXIST);
}

namespace storage_detail {

Result<std::string> place_under_free_name(int dir_fd, const std::string& temp, std::string_view base,
                                          std::string_view ext, Placing first) {
    const std::string tail = fmt::format(".{}", ext);
    Placing how = first;
    for (uint32_t n = 0; n < kMaxNameTries; ++n) {
        const std::string name = numbered_name(base, n, tail, kMaxNameBytes);
        for (;;) {
            if (how == Placing::RenameNoReplace) {
                if (::renameat2(dir_fd, temp.c_str(), dir_fd, name.c_str(), RENAME_NOREPLACE) == 0) return name;
                const int err = errno;
                if (err == EEXIST) break;
                // The file system (or an old kernel) does not know the flag.
                if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
                    log::debug(log::target::storage, "renaming without replacing is not supported here ({})",
                               IoError::from_errno(err).display());
                    how = Placing::LinkUnlink;
                    continue;
                }
                return Error::io_errno(err);
            }
            if (how == Placing::LinkUnlink) {
                if (::linkat(dir_fd, temp.c_str(), dir_fd, name.c_str(), 0) == 0) {
                    // The capture has its name; a leftover second name only costs a hidden entry.
                    if (::unlinkat(dir_fd, temp.c_str(), 0) != 0)
                        log::warn(log::target::storage, "could not remove {} after linking it to {}: {}", temp,
                                  name, IoError::from_errno(errno).display());
                    return name;
                }
                const int err = errno;
                if (err == EEXIST) break;
                // FAT and some network file systems have no hard links.
                if (err == EPERM || err == ENOTSUP || err == ENOSYS) {
                    how = Placing::ReserveRename;
                    continue;
                }
                return Error::io_errno(err);
            }
            // Reserve the name exclusively; the rename then replaces only our
            // own empty file.
            const int fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
            if (fd < 0) {
                if (errno == EEXIST) break;
                return Error::io_errno(errno);
            }
            ::close(fd);
            if (::renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) == 0) return name;
            const int err = errno;
            ::unlinkat(dir_fd, name.c_str(), 0);
            return Error::io_errno(err);
        }
    }
    return Error::io_errno(EEXIST);
}

}  // namespace storage_detail

}  // namespace kiravo
