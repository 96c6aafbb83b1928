#include "preview.h"

#include "log.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kiravo {

namespace {

using ptp::ByteView;
using ptp::Bytes;

// Every byte of a file is read through this view. Offsets and counts are
// 64-bit and unsigned so no sum of file values can wrap; a read outside the
// view gives 0 and a failure that stays, so a run of reads is checked once.
// TIFF data comes in either byte order, JPEG segments are big-endian.
class BoundedReader {
public:
    explicit BoundedReader(ByteView data, bool big_endian = true) : data_(data), big_(big_endian) {}

    uint64_t size() const { return data_.size(); }
    bool ok() const { return !failed_; }
    bool big_endian() const { return big_; }
    void set_big_endian(bool big) { big_ = big; }

    // Whether `count` bytes stand at `offset`.
    bool has(uint64_t offset, uint64_t count) const { return offset <= size() && count <= size() - offset; }

    uint8_t u8(uint64_t offset) {
        if (!has(offset, 1)) return fail();
        return data_[offset];
    }
    uint16_t u16(uint64_t offset) {
        if (!has(offset, 2)) return fail();
        const uint16_t a = data_[offset];
        const uint16_t b = data_[offset + 1];
        return big_ ? static_cast<uint16_t>(a << 8 | b) : static_cast<uint16_t>(b << 8 | a);
    }
    uint32_t u32(uint64_t offset) {
        if (!has(offset, 4)) return fail();
        const uint32_t hi = u16(offset);
        const uint32_t lo = u16(offset + 2);
        return big_ ? hi << 16 | lo : lo << 16 | hi;
    }
    bool equals(uint64_t offset, std::string_view text) const {
        return has(offset, text.size()) && std::memcmp(data_.data() + offset, text.data(), text.size()) == 0;
    }
    // The first index at or after `from` holding `byte`, at memory speed.
    std::optional<uint64_t> find(uint8_t byte, uint64_t from) const {
        if (from >= size()) return std::nullopt;
        const void* hit = std::memchr(data_.data() + from, byte, size() - from);
        if (hit == nullptr) return std::nullopt;
        return static_cast<uint64_t>(static_cast<const uint8_t*>(hit) - data_.data());
    }
    // The first index of `text` that lies wholly within the first `limit` bytes.
    std::optional<uint64_t> find(std::string_view text, uint64_t limit) const {
        const std::string_view window(reinterpret_cast<const char*>(data_.data()), std::min(limit, size()));
        const size_t at = window.find(text);
        if (at == std::string_view::npos) return std::nullopt;
        return at;
    }
    // The bytes from `offset` to the end, same byte order (empty and failed
    // when the offset lies beyond the end).
    BoundedReader from(uint64_t offset) const {
        if (offset > size()) {
            BoundedReader empty(ByteView(), big_);
            empty.failed_ = true;
            return empty;
        }
        return BoundedReader(data_.subspan(offset), big_);
    }

private:
    uint8_t fail() {
        failed_ = true;
        return 0;
    }

    ByteView data_;
    bool big_;
    bool failed_ = false;
};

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

std::optional<uint64_t> find_start_of_image(const BoundedReader& r, uint64_t from) {
    while (from + 3 <= r.size()) {
        const auto ff = r.find(0xFF, from);
        if (!ff || *ff + 3 > r.size()) return std::nullopt;
        if (r.equals(*ff, "\xFF\xD8\xFF")) return *ff;
        from = *ff + 1;
    }
    return std::nullopt;
}

Result<Bytes> read_file(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Error::io_errno(errno);
    struct stat st {};
    Bytes bytes;
    // The size is the local file system's, not the file's content, so it may
    // size the buffer; a file that grows meanwhile is read to its end anyway.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        bytes.resize(static_cast<size_t>(st.st_size));
    size_t filled = 0;
    for (;;) {
        // Once the expected size is in, the end is checked with a small
        // buffer, so the full one is not grown (and copied) only to see EOF.
        uint8_t probe[16 * 1024];
        const bool full = filled == bytes.size();
        const ssize_t got = full ? ::read(fd, probe, sizeof probe)
                                 : ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return Error::io_errno(err);
        }
        if (got == 0) break;
        if (full) {
            bytes.insert(bytes.end(), probe, probe + got);
        }
        filled += static_cast<size_t>(got);
    }
    ::close(fd);
    bytes.resize(filled);
    return bytes;
}

}  // namespace

std::optional<ByteRange> largest_embedded_jpeg(ByteView bytes) {
    BoundedReader r(bytes);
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
        const auto s = find_start_of_image(r, search);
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

std::optional<uint16_t> raw_orientation(ByteView bytes) {
    BoundedReader file(bytes);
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

Bytes with_orientation(Bytes jpeg, uint16_t orientation) {
    BoundedReader r(jpeg);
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

Result<std::optional<Bytes>> preview_for_file(const std::filesystem::path& path) {
    KIRAVO_TRY(Bytes bytes, read_file(path));
    if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF)
        return std::optional<Bytes>(std::move(bytes));
    const auto range = largest_embedded_jpeg(bytes);
    if (!range) return std::optional<Bytes>();
    // Room for an inserted Exif segment, so writing the orientation never
    // moves the preview to a new buffer.
    Bytes jpeg;
    jpeg.reserve(range->size() + 36);
    jpeg.assign(bytes.begin() + static_cast<ptrdiff_t>(range->start), bytes.begin() + static_cast<ptrdiff_t>(range->end));
    if (const auto orientation = raw_orientation(bytes))
        return std::optional<Bytes>(with_orientation(std::move(jpeg), *orientation));
    return std::optional<Bytes>(std::move(jpeg));
}

}  // namespace kiravo
