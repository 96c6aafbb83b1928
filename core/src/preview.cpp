#include "preview.h"

#include "log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kiravo {

namespace {

using ptp::ByteView;
using ptp::Bytes;

// A file read in windows with pread, or bytes already in memory as one
// window. A RAW of 50 MB is searched through a window of 256 KiB that stays
// in the processor's cache: no buffer of the whole file, nothing zero-filled,
// and a file that shrinks meanwhile reads short instead of faulting as a
// mapping would. A failed read is kept and ends every later read.
class ByteSource {
public:
    explicit ByteSource(ByteView memory) : size_(memory.size()), view_(memory) {}
    ByteSource(int fd, uint64_t size, size_t window_bytes)
        : fd_(fd), size_(size), buffer_(new uint8_t[window_bytes]), capacity_(window_bytes) {}

    uint64_t size() const { return size_; }
    // Bytes from `offset` on: at least min(want, size - offset) of them
    // (want at most 16), fewer only at the end or after a failed read.
    ByteView at(uint64_t offset, size_t want) {
        if (offset >= window_start_ && offset - window_start_ + want <= view_.size())
            return view_.subspan(offset - window_start_);
        if (fd_ < 0 || offset >= size_ || failure_) {
            return offset >= window_start_ && offset - window_start_ < view_.size()
                       ? view_.subspan(offset - window_start_)
                       : ByteView();
        }
        return refill(offset);
    }
    const std::optional<Error>& failure() const { return failure_; }

private:
    ByteView refill(uint64_t offset) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(capacity_, size_ - offset));
        size_t filled = 0;
        while (filled < length) {
            const ssize_t got = ::pread(fd_, buffer_.get() + filled, length - filled, static_cast<off_t>(offset + filled));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                failure_ = Error::io_errno(errno);
                break;
            }
            if (got == 0) {
                // The file is shorter than it was at the start: what is not
                // there any more reads as the end of the data.
                size_ = offset + filled;
                break;
            }
            filled += static_cast<size_t>(got);
        }
        window_start_ = offset;
        view_ = ByteView(buffer_.get(), filled);
        return view_;
    }

    int fd_ = -1;
    uint64_t size_;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t capacity_ = 0;
    uint64_t window_start_ = 0;
    ByteView view_;
    std::optional<Error> failure_;
};

// Every byte of a file is read through this view of a byte source. Offsets
// and counts are 64-bit and unsigned so no sum of file values can wrap; a
// read outside the view gives 0 and a failure that stays, so a run of reads
// is checked once. TIFF data comes in either byte order, JPEG segments are
// big-endian.
class BoundedReader {
public:
    explicit BoundedReader(ByteSource& source, bool big_endian = true)
        : source_(&source), size_(source.size()), big_(big_endian) {}

    uint64_t size() const { return std::min(size_, source_->size() - std::min(base_, source_->size())); }
    bool ok() const { return !failed_; }
    bool big_endian() const { return big_; }
    void set_big_endian(bool big) { big_ = big; }

    // Whether `count` bytes stand at `offset`.
    bool has(uint64_t offset, uint64_t count) const { return offset <= size() && count <= size() - offset; }

    uint8_t u8(uint64_t offset) {
        if (!has(offset, 1)) return fail();
        ByteView v = source_->at(base_ + offset, 1);
        if (v.empty()) return fail();
        return v[0];
    }
    uint16_t u16(uint64_t offset) {
        if (!has(offset, 2)) return fail();
        ByteView v = source_->at(base_ + offset, 2);
        if (v.size() < 2) return fail();
        const uint16_t a = v[0];
        const uint16_t b = v[1];
        return big_ ? static_cast<uint16_t>(a << 8 | b) : static_cast<uint16_t>(b << 8 | a);
    }
    uint32_t u32(uint64_t offset) {
        if (!has(offset, 4)) return fail();
        const uint32_t hi = u16(offset);
        const uint32_t lo = u16(offset + 2);
        return big_ ? hi << 16 | lo : lo << 16 | hi;
    }
    bool equals(uint64_t offset, std::string_view text) const {
        if (!has(offset, text.size())) return false;
        ByteView v = source_->at(base_ + offset, text.size());
        return v.size() >= text.size() && std::memcmp(v.data(), text.data(), text.size()) == 0;
    }
    // The first index at or after `from` holding `byte`, at memory speed.
    std::optional<uint64_t> find(uint8_t byte, uint64_t from) const {
        while (from < size()) {
            ByteView v = window(from, 1);
            if (v.empty()) return std::nullopt;
            if (const void* hit = std::memchr(v.data(), byte, v.size()))
                return from + static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - v.data());
            from += v.size();
        }
        return std::nullopt;
    }
    // The first index of `text` (at most 16 bytes) that lies wholly within
    // the first `limit` bytes.
    std::optional<uint64_t> find(std::string_view text, uint64_t limit) const {
        const uint64_t end = std::min(limit, size());
        for (uint64_t from = 0; from + text.size() <= end;) {
            ByteView v = window(from, text.size());
            const size_t usable = static_cast<size_t>(std::min<uint64_t>(v.size(), end - from));
            if (usable < text.size()) return std::nullopt;
            const std::string_view chunk(reinterpret_cast<const char*>(v.data()), usable);
            if (const size_t at = chunk.find(text); at != std::string_view::npos) return from + at;
            from += usable - text.size() + 1;
        }
        return std::nullopt;
    }
    // The first start of an image (FF D8 FF) at or after `from`.
    std::optional<uint64_t> find_start_of_image(uint64_t from) const {
        while (from + 3 <= size()) {
            ByteView v = window(from, 3);
            if (v.size() < 3) return std::nullopt;
            if (const auto at = find_ff_d8_ff(v)) return from + *at;
            from += v.size() - 2;  // the last two bytes may begin one
        }
        return std::nullopt;
    }
    // The bytes [start, end) copied out; short when the source failed.
    Bytes copy(uint64_t start, uint64_t end) const {
        Bytes out;
        out.reserve(static_cast<size_t>(end - start) + 36);  // room for an inserted Exif segment
        while (start < end) {
            ByteView v = window(start, 1);
            if (v.empty()) break;
            const size_t n = static_cast<size_t>(std::min<uint64_t>(v.size(), end - start));
            out.insert(out.end(), v.begin(), v.begin() + static_cast<ptrdiff_t>(n));
            start += n;
        }
        return out;
    }
    // The bytes from `offset` to the end, same byte order (empty and failed
    // when the offset lies beyond the end).
    BoundedReader from(uint64_t offset) const {
        BoundedReader sub = *this;
        if (offset > size()) {
            sub.size_ = 0;
            sub.failed_ = true;
            return sub;
        }
        sub.base_ += offset;
        sub.size_ = size() - offset;
        return sub;
    }

private:
    // The source's window from `offset` (relative), cut to this view.
    ByteView window(uint64_t offset, size_t want) const {
        ByteView v = source_->at(base_ + offset, want);
        return v.first(static_cast<size_t>(std::min<uint64_t>(v.size(), size() - offset)));
    }
    static std::optional<size_t> find_ff_d8_ff(ByteView v);

    uint8_t fail() {
        failed_ = true;
        return 0;
    }

    ByteSource* source_;
    uint64_t base_ = 0;
    uint64_t size_;
    bool big_;
    bool failed_ = false;
};

// FF D8 FF within one window. Compressed sensor data holds an FF in every
// 256 bytes or so, so the pair FF D8 is looked for 16 positions at a time
// rather than stopping at every FF.
std::optional<size_t> BoundedReader::find_ff_d8_ff(ByteView v) {
    const uint8_t* p = v.data();
    const size_t n = v.size();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i d8 = _mm_set1_epi8(static_cast<char>(0xD8));
    for (; i + 17 <= n; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 1));
        auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, ff), _mm_cmpeq_epi8(b, d8))));
        while (mask != 0) {
            const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
            if (at + 2 < n && p[at + 2] == 0xFF) return at;
            mask &= mask - 1;
        }
    }
#endif
    for (; i + 3 <= n; ++i) {
        const void* hit = std::memchr(p + i, 0xFF, n - 2 - i);
        if (hit == nullptr) return std::nullopt;
        i = static_cast<size_t>(static_cast<const uint8_t*>(hit) - p);
        if (p[i + 1] == 0xD8 && p[i + 2] == 0xFF) return i;
    }
    return std::nullopt;
}

constexpr uint16_t kOrientationTag = 0x0112;
// A preview must be more than this many bytes; smaller ones are stubs.
constexpr uint64_t kMinPreviewBytes = 1024;
// CR3 files keep their CMT1 box near the start.
constexpr uint64_t kCmt1SearchBytes = 64 * 1024;

// Within TIFF data: the offset of the IFD0 Orientation entry's value, with
// the reader set to the data's byte order. Only IFD0 is read, so there is no
// chain of IFDs that could loop; the entry count is at most 65535.
std::optional<uint64_t> orientation_value_offset(BoundedReader& tiff) {
    if (tiff.equals(0, "II")) {
        tiff.set_big_endian(false);
    } else if (tiff.equals(0, "MM")) {
        tiff.set_big_endian(true);
    } else {
        return std::nullopt;
    }
    if (!tiff.has(0, 8)) return std::nullopt;
    const uint64_t ifd = tiff.u32(4);
    if (!tiff.has(ifd, 2)) return std::nullopt;
    const uint16_t count = tiff.u16(ifd);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = ifd + 2 + 12 * i;
        // Entries only go further, so the first one past the end ends the search.
        if (!tiff.has(entry, 2)) break;
        if (tiff.u16(entry) != kOrientationTag) continue;
        if (!tiff.has(entry, 10)) return std::nullopt;
        return entry + 8;
    }
    return std::nullopt;
}

bool is_restart_or_tem(uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

// Frame types whose data no viewer here decodes (lossless, hierarchical,
// arithmetic-coded): a RAW's sensor data is often a lossless "JPEG".
bool is_unusable_frame(uint8_t m) {
    switch (m) {
    case 0xC3: case 0xC5: case 0xC6: case 0xC7: case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        return true;
    default:
        return false;
    }
}

struct Candidate {
    ByteRange range;
    uint64_t area = 0;
};

// Walks the segments of the JPEG whose start-of-image marker is at `s`.
// `reached` is set to how far the walk looked, whatever the outcome.
std::optional<Candidate> walk_candidate(BoundedReader& r, uint64_t s, uint64_t& reached) {
    const uint64_t n = r.size();
    uint64_t pos = s + 2;
    uint16_t width = 0;
    uint16_t height = 0;
    for (;;) {
        reached = pos;
        if (pos >= n || r.u8(pos) != 0xFF) return std::nullopt;
        uint64_t q = pos + 1;
        while (q < n && r.u8(q) == 0xFF) ++q;  // fill bytes
        reached = q;
        if (q >= n) return std::nullopt;
        const uint8_t m = r.u8(q);
        if (is_restart_or_tem(m)) {
            pos = q + 1;
            continue;
        }
        if (m == 0xD9) {
            if (width == 0 || height == 0) return std::nullopt;
            return Candidate{{s, q + 1}, uint64_t{width} * height};
        }
        if (!r.has(q + 1, 2)) return std::nullopt;
        const uint64_t length = r.u16(q + 1);  // counts its own two bytes
        if (length < 2 || !r.has(q + 1, length)) return std::nullopt;
        uint64_t next = q + 1 + length;
        if (m >= 0xC0 && m <= 0xC2) {
            if (!r.has(q + 4, 4)) return std::nullopt;
            height = r.u16(q + 4);
            width = r.u16(q + 6);
        } else if (is_unusable_frame(m)) {
            return std::nullopt;
        } else if (m == 0xDA) {
            // Entropy-coded data: FF 00 is a stuffed byte, FF D0-D7 a restart
            // marker, FF FF fill; any other FF xx is the next marker.
            uint64_t p = next;
            for (;;) {
                const auto ff = r.find(0xFF, p);
                if (!ff) {
                    reached = n;
                    return std::nullopt;
                }
                p = *ff;
                reached = p;
                if (p + 1 >= n) return std::nullopt;
                const uint8_t b = r.u8(p + 1);
                if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
                    p += 2;
                } else if (b == 0xFF) {
                    p += 1;
                } else {
                    break;
                }
            }
            next = p;
        }
        pos = next;
    }
}

std::optional<ByteRange> largest_jpeg_in(BoundedReader& r) {
    const uint64_t n = r.size();
    if (n < 3) return std::nullopt;
    // A given-up candidate sends the search back to just after its start, so
    // a crafted file (segments chained through nested start markers) could
    // make every candidate walk to the end: quadratic time. Real files walk
    // each byte a few times at most; past this budget the search stops.
    const uint64_t budget = 16 * n + (uint64_t{1} << 24);
    uint64_t work = 0;
    std::optional<Candidate> best;
    uint64_t search = 0;
    while (search + 3 <= n) {
        const auto s = r.find_start_of_image(search);
        if (!s) break;
        uint64_t reached = *s;
        const auto candidate = walk_candidate(r, *s, reached);
        work += reached - *s;
        if (candidate) {
            if (!best || candidate->area > best->area) best = candidate;
            search = candidate->range.end;
        } else {
            search = *s + 2;
        }
        if (work > budget) {
            log::warn(log::target::preview, "embedded JPEG search stopped at offset {} of {} bytes: the file "
                      "sends the search back over the same bytes again and again", search, n);
            break;
        }
    }
    if (!best || best->range.size() <= kMinPreviewBytes) return std::nullopt;
    return best->range;
}

std::optional<uint16_t> orientation_in(BoundedReader file) {
    if (file.size() < 2) return std::nullopt;
    BoundedReader tiff = file;
    if (!file.equals(0, "II") && !file.equals(0, "MM")) {
        // ISO base media (CR3): the TIFF data of the CMT1 box carries IFD0.
        if (!file.has(0, 8) || !file.equals(4, "ftyp")) return std::nullopt;
        const auto cmt1 = file.find("CMT1", kCmt1SearchBytes);
        if (!cmt1 || !file.has(*cmt1 + 4, 2)) return std::nullopt;
        tiff = file.from(*cmt1 + 4);
    }
    const auto at = orientation_value_offset(tiff);
    if (!at) return std::nullopt;
    const uint16_t value = tiff.u16(*at);
    if (!tiff.ok() || value < 1 || value > 8) return std::nullopt;
    return value;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

Error not_previewable(std::string text) { return Error::io(IoError{"InvalidInput", 0, std::move(text)}); }

}  // namespace

std::optional<ByteRange> largest_embedded_jpeg(ByteView bytes) {
    ByteSource source(bytes);
    BoundedReader r(source);
    return largest_jpeg_in(r);
}

std::optional<uint16_t> raw_orientation(ByteView bytes) {
    ByteSource source(bytes);
    return orientation_in(BoundedReader(source));
}

Bytes with_orientation(Bytes jpeg, uint16_t orientation) {
    ByteSource source(jpeg);
    BoundedReader r(source);
    const uint64_t n = r.size();
    if (n > 2) {
        uint64_t e = 2;
        for (;;) {
            if (!r.has(e, 2) || r.u8(e) != 0xFF) break;
            const uint8_t m = r.u8(e + 1);
            if (m == 0xD9 || m == 0xDA || !r.has(e + 2, 2)) break;
            const uint64_t length = r.u16(e + 2);
            if (m == 0xE1 && r.equals(e + 4, std::string_view("Exif\0\0", 6))) {
                // Bounds inside the Exif data are those of the whole JPEG.
                BoundedReader tiff = r.from(e + 10);
                const auto at = orientation_value_offset(tiff);
                if (at) {
                    const uint64_t pos = e + 10 + *at;
                    const bool big = tiff.big_endian();
                    jpeg[pos] = static_cast<uint8_t>(big ? orientation >> 8 : orientation);
                    jpeg[pos + 1] = static_cast<uint8_t>(big ? orientation : orientation >> 8);
                    return jpeg;
                }
                break;  // the first Exif segment decides
            }
            const uint64_t next = e + 2 + length;
            if (next >= n) break;
            e = next;
        }
    }
    if (orientation == 1 || n < 2) return jpeg;
    const uint8_t segment[36] = {
        0xFF, 0xE1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0x00, 0x00,            // APP1, length 34, "Exif"
        'I', 'I', 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00,                      // little-endian TIFF, IFD0 at 8
        0x01, 0x00,                                                        // one entry
        0x12, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,                    // Orientation, SHORT, count 1
        static_cast<uint8_t>(orientation), static_cast<uint8_t>(orientation >> 8), 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00,                                            // no next IFD
    };
    jpeg.insert(jpeg.begin() + 2, std::begin(segment), std::end(segment));
    return jpeg;
}

std::optional<uint64_t> complete_jpeg_length(int fd, uint64_t size) {
    ByteSource source(fd, size, preview_detail::kWindowBytes);
    BoundedReader file(source);
    if (!file.equals(0, "\xFF\xD8\xFF")) return std::nullopt;
    uint64_t reached = 0;
    const auto walked = walk_candidate(file, 0, reached);
    if (!walked || source.failure()) return std::nullopt;
    return walked->range.end;
}

Result<std::optional<Bytes>> preview_for_file(const std::filesystem::path& path) {
    return preview_detail::preview_for_file(path, preview_detail::kWindowBytes);
}

namespace preview_detail {

Result<std::optional<Bytes>> preview_for_file(const std::filesystem::path& path, size_t window_bytes) {
    // Without O_NONBLOCK a FIFO would hold the bridge worker at open() until
    // some writer came; for a regular file the flag changes nothing.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return Error::io_errno(errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return Error::io_errno(errno);
    // Devices, FIFOs and sockets have no end to read to (/dev/zero) or no
    // bytes yet; only a file can hold a photo.
    if (!S_ISREG(st.st_mode)) return not_previewable("not a regular file");
    const auto size = static_cast<uint64_t>(st.st_size);
    if (size > kMaxFileBytes)
        return not_previewable(fmt::format("file of {} bytes is too large for a preview (at most {} bytes)", size,
                                           kMaxFileBytes));

    ByteSource source(fd.get(), size, std::max<size_t>(window_bytes, 16));
    BoundedReader file(source);
    if (file.equals(0, "\xFF\xD8\xFF")) {
        if (size > kMaxJpegFileBytes)
            return not_previewable(fmt::format("JPEG file of {} bytes is too large to show (at most {} bytes)", size,
                                               kMaxJpegFileBytes));
        Bytes whole = file.copy(0, file.size());
        if (source.failure()) return *source.failure();
        return std::optional<Bytes>(std::move(whole));
    }
    const auto range = largest_jpeg_in(file);
    if (source.failure()) return *source.failure();
    if (!range) return std::optional<Bytes>();
    Bytes jpeg = file.copy(range->start, range->end);
    const auto orientation = orientation_in(file);
    if (source.failure()) return *source.failure();
    if (jpeg.size() != range->size()) return std::optional<Bytes>();  // the file shrank meanwhile
    if (orientation) return std::optional<Bytes>(with_orientation(std::move(jpeg), *orientation));
    return std::optional<Bytes>(std::move(jpeg));
}

}  // namespace preview_detail

}  // namespace kiravo
