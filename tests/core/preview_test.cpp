#include "preview.h"

#include "alloc_limit.h"
#include "log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <new>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kiravo {
namespace {

namespace fs = std::filesystem;
using ptp::Bytes;

// --- fixture builders -----------------------------------------------------

void put16(Bytes& b, uint16_t v, bool big) {
    if (big) {
        b.push_back(static_cast<uint8_t>(v >> 8));
        b.push_back(static_cast<uint8_t>(v));
    } else {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
}
void put32(Bytes& b, uint32_t v, bool big) {
    put16(b, static_cast<uint16_t>(big ? v >> 16 : v), big);
    put16(b, static_cast<uint16_t>(big ? v : v >> 16), big);
}
void append(Bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// TIFF data with IFD0 at offset 8 holding a Make entry and, when given, an
// Orientation entry; `count` overrides the entry count written.
Bytes make_tiff(bool big, std::optional<uint16_t> orientation, std::optional<uint16_t> count = std::nullopt) {
    Bytes t;
    append(t, big ? "MM" : "II");
    put16(t, 42, big);
    put32(t, 8, big);
    const uint16_t entries = orientation ? 2 : 1;
    put16(t, count.value_or(entries), big);
    put16(t, 0x010F, big);  // Make, ASCII, 4 bytes inline
    put16(t, 2, big);
    put32(t, 4, big);
    append(t, std::string_view("Kir\0", 4));
    if (orientation) {
        put16(t, 0x0112, big);
        put16(t, 3, big);
        put32(t, 1, big);
        put16(t, *orientation, big);
        put16(t, 0, big);
    }
    put32(t, 0, big);  // no next IFD
    return t;
}

struct JpegShape {
    uint16_t width = 160;
    uint16_t height = 120;
    size_t size = 2048;  // total bytes, reached with a comment segment
    uint8_t frame = 0xC0;
    std::optional<uint16_t> exif_orientation = std::nullopt;  // an Exif segment with this Orientation
    bool exif_big_endian = false;
};

// A JPEG whose entropy data holds stuffed bytes, a restart marker and fill
// bytes before its end marker, as camera previews do.
Bytes make_jpeg(const JpegShape& shape) {
    Bytes head = {0xFF, 0xD8};
    if (shape.exif_orientation) {
        const Bytes tiff = make_tiff(shape.exif_big_endian, shape.exif_orientation);
        head.insert(head.end(), {0xFF, 0xE1});
        put16(head, static_cast<uint16_t>(2 + 6 + tiff.size()), true);
        append(head, std::string_view("Exif\0\0", 6));
        append(head, tiff);
    }
    head.insert(head.end(), {0xFF, 0xDB, 0x00, 0x43, 0x00});
    for (int i = 0; i < 64; ++i) head.push_back(static_cast<uint8_t>(1 + i));
    Bytes tail = {0xFF, shape.frame, 0x00, 0x11, 0x08};
    put16(tail, shape.height, true);
    put16(tail, shape.width, true);
    tail.insert(tail.end(), {0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01});
    tail.insert(tail.end(), {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00});
    tail.insert(tail.end(), {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD0, 0x78, 0x9A, 0xFF, 0xFF, 0xD9});
    const size_t fixed = head.size() + tail.size() + 4;
    if (shape.size < fixed) throw std::logic_error("JPEG fixture too small for its segments");
    head.insert(head.end(), {0xFF, 0xFE});
    put16(head, static_cast<uint16_t>(shape.size - fixed + 2), true);
    head.insert(head.end(), shape.size - fixed, 'k');
    append(head, tail);
    return head;
}

// Sensor-like bytes that hold no FF, so no marker can hide in them.
Bytes filler(size_t n, uint8_t seed = 0) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed) % 251);
    return b;
}

// A TIFF-based RAW: header and IFD0, then each blob after some sensor data.
Bytes make_tiff_raw(std::optional<uint16_t> orientation, const std::vector<Bytes>& blobs, bool big = false) {
    Bytes raw = make_tiff(big, orientation);
    for (const Bytes& blob : blobs) {
        append(raw, filler(300, static_cast<uint8_t>(raw.size())));
        append(raw, blob);
    }
    append(raw, filler(300));
    return raw;
}

// An ISO media RAW (CR3) with its CMT1 box at `cmt1_at`, then the blobs.
Bytes make_cr3(size_t cmt1_at, std::optional<uint16_t> orientation, const std::vector<Bytes>& blobs) {
    Bytes raw = {0x00, 0x00, 0x00, 0x18};
    append(raw, "ftypcrx ");
    append(raw, filler(cmt1_at - raw.size()));
    append(raw, "CMT1");
    append(raw, make_tiff(false, orientation));
    for (const Bytes& blob : blobs) {
        append(raw, filler(200));
        append(raw, blob);
    }
    return raw;
}

// Where `needle` first stands in `hay`.
size_t offset_of(const Bytes& hay, const Bytes& needle) {
    auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end());
    return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

// The frame size (width, height) of a JPEG, for checking results.
std::pair<int, int> frame_size(const Bytes& jpeg) {
    for (size_t i = 2; i + 9 <= jpeg.size();) {
        if (jpeg[i] != 0xFF) return {0, 0};
        const uint8_t m = jpeg[i + 1];
        if (m >= 0xC0 && m <= 0xC2) return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
        if (m == 0xDA) return {0, 0};
        i += 2 + (jpeg[i + 2] << 8 | jpeg[i + 3]);
    }
    return {0, 0};
}

// The Orientation in a JPEG's first Exif data (none without one).
std::optional<uint16_t> exif_orientation(const Bytes& jpeg) {
    const Bytes exif = {'E', 'x', 'i', 'f', 0, 0};
    const size_t at = offset_of(jpeg, exif);
    if (at == std::string::npos) return std::nullopt;
    return raw_orientation(ptp::ByteView(jpeg).subspan(at + 6));
}

class TempFile {
public:
    explicit TempFile(const Bytes& content) {
        std::string pattern = (fs::temp_directory_path() / "kiravo-preview-XXXXXX").string();
        const int fd = ::mkstemp(pattern.data());
        path_ = pattern;
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, content.data(), content.size());
            ::close(fd);
        }
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

Bytes preview_of(const Bytes& file) {
    TempFile temp(file);
    auto preview = preview_for_file(temp.path());
    if (!preview.ok()) {
        ADD_FAILURE() << preview.error().display();
        return {};
    }
    return preview->value_or(Bytes{});
}

// --- preview_for_file -----------------------------------------------------

TEST(PreviewForFile, JpegFileComesBackByteForByte) {
    const Bytes jpeg = make_jpeg({.exif_orientation = 3});
    EXPECT_EQ(preview_of(jpeg), jpeg);
}

TEST(PreviewForFile, StartMarkerAloneIsNotAJpeg) {
    TempFile temp(Bytes{0xFF, 0xD8});
    auto preview = preview_for_file(temp.path());
    ASSERT_TRUE(preview.ok());
    EXPECT_FALSE(preview->has_value());
}

TEST(PreviewForFile, MissingFileIsAnIoError) {
    auto preview = preview_for_file("/nonexistent/kiravo/IMG_0001.CR2");
    ASSERT_FALSE(preview.ok());
    EXPECT_EQ(preview.error().kind(), Error::Kind::Io);
    EXPECT_EQ(preview.error().io_error()->os_code, ENOENT);
}

// What has no end to read to (/dev/zero), no bytes until a writer comes (a
// FIFO, even one named like a photo) or is larger than any RAW is refused at
// once, without reading and without memory.
struct RefusedCase {
    const char* name;
    std::function<fs::path(const fs::path& dir)> make;
    std::string display;
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class PreviewRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PreviewRefuses, AtOnceWithAClearError) {
    std::string pattern = (fs::temp_directory_path() / "kiravo-preview-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path path = GetParam().make(dir);

    Result<std::optional<Bytes>> preview = Error::other("not run");
    size_t largest = 0;
    auto call = std::async(std::launch::async, [&] {
        testing::AllocLimit limit(64 << 20);  // a read that grew without end would stop here
        try {
            preview = preview_for_file(path);
        } catch (const std::bad_alloc&) {
            preview = Error::other("the read grew past 64 MiB");
        }
        largest = limit.largest();
    });
    if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "preview_for_file did not return";
        // Unblock a reader held at open() by a FIFO without a writer.
        if (const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
    }
    call.wait();
    std::error_code ec;
    fs::remove_all(dir, ec);

    ASSERT_FALSE(preview.ok());
    EXPECT_EQ(preview.error().kind(), Error::Kind::Io);
    EXPECT_EQ(preview.error().display(), GetParam().display);
    EXPECT_LT(largest, size_t(1) << 20) << "memory stays flat";
}

INSTANTIATE_TEST_SUITE_P(
    PreviewForFile, PreviewRefuses,
    ::testing::Values(
        RefusedCase{"DevZero", [](const fs::path&) { return fs::path("/dev/zero"); },
                    "I/O error: not a regular file"},
        RefusedCase{"FifoNamedLikeAPhoto",
                    [](const fs::path& dir) {
                        const fs::path fifo = dir / "x.jpg";
                        EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                        return fifo;
                    },
                    "I/O error: not a regular file"},
        RefusedCase{"Folder", [](const fs::path& dir) { return dir; }, "I/O error: not a regular file"},
        RefusedCase{"SparseFileOverOneGiB",
                    [](const fs::path& dir) {
                        const fs::path big = dir / "huge.CR3";
                        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
                        // 1 GiB and one byte, no blocks written.
                        EXPECT_EQ(::ftruncate(fd, off_t(preview_detail::kMaxFileBytes) + 1), 0);
                        ::close(fd);
                        return big;
                    },
                    "I/O error: file of 1073741825 bytes is too large for a preview (at most 1073741824 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The file is read in windows: wherever their edges fall (inside a start
// marker, a segment header, the CMT1 tag, the Orientation entry), the result
// is the one of the whole file in memory.
TEST(PreviewForFile, WindowEdgesChangeNothing) {
    const Bytes preview = make_jpeg({.width = 1620, .height = 1080, .size = 5000});
    const Bytes with_exif = make_jpeg({.width = 1620, .height = 1080, .size = 5000, .exif_orientation = 1});
    struct Fixture {
        const char* name;
        Bytes file;
    };
    std::vector<Fixture> fixtures = {
        {"Jpeg", make_jpeg({.size = 3000, .exif_orientation = 3})},
        {"TiffRawWithPreviewAndThumbnail", make_tiff_raw(6, {make_jpeg({.size = 1500}), preview})},
        {"BigEndianTiffRawWithExif", make_tiff_raw(8, {with_exif}, true)},
        {"Cr3", make_cr3(0x100, 6, {make_jpeg({.size = 1200}), preview})},
        {"NoPreview", make_tiff_raw(6, {make_jpeg({.size = 1000})})},
    };
    for (const char* real : {"exiv2_Canon-R6-pruned.CR3", "filetype_sony-zv-e10_truncated.arw"}) {
        std::ifstream in(fs::path(KIRAVO_TESTDATA_DIR) / "raw" / real, std::ios::binary);
        if (in) fixtures.push_back({real, Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
    }
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        TempFile temp(f.file);
        std::optional<Bytes> expected;
        if (f.file.size() >= 3 && f.file[0] == 0xFF && f.file[1] == 0xD8 && f.file[2] == 0xFF) {
            expected = f.file;
        } else if (const auto range = largest_embedded_jpeg(f.file)) {
            Bytes jpeg(f.file.begin() + ptrdiff_t(range->start), f.file.begin() + ptrdiff_t(range->end));
            const auto orientation = raw_orientation(f.file);
            expected = orientation ? with_orientation(std::move(jpeg), *orientation) : jpeg;
        }
        for (size_t window : {16, 17, 31, 100, 4096}) {
            SCOPED_TRACE(window);
            auto got = preview_detail::preview_for_file(temp.path(), window);
            ASSERT_TRUE(got.ok()) << got.error().display();
            EXPECT_EQ(*got, expected);
        }
    }
}

TEST(PreviewForFile, RawOrientationIsWrittenIntoThePreview) {
    struct Case {
        const char* label;
        JpegShape preview;
        bool raw_big_endian;
        uint16_t raw_orientation;
        size_t added_bytes;  // 36 when a new Exif segment had to be inserted
    } cases[] = {
        {"exif_entry_rewritten_little_endian", {.width = 1620, .height = 1080, .size = 5000, .exif_orientation = 1},
         false, 6, 0},
        {"exif_entry_rewritten_big_endian",
         {.width = 1620, .height = 1080, .size = 5000, .exif_orientation = 1, .exif_big_endian = true}, true, 8, 0},
        {"segment_inserted_without_exif", {.width = 1620, .height = 1080, .size = 5000}, false, 6, 36},
        {"orientation_1_without_exif_adds_nothing", {.width = 1620, .height = 1080, .size = 5000}, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes jpeg = make_jpeg(c.preview);
        const Bytes raw = make_tiff_raw(c.raw_orientation, {make_jpeg({.size = 1500}), jpeg}, c.raw_big_endian);
        const Bytes preview = preview_of(raw);
        EXPECT_EQ(preview.size(), jpeg.size() + c.added_bytes);
        EXPECT_EQ(frame_size(preview), std::make_pair(1620, 1080));
        EXPECT_EQ(exif_orientation(preview).value_or(1), c.raw_orientation);
    }
}

TEST(PreviewForFile, Cr3OrientationComesFromCmt1WithinFirst64KiB) {
    const Bytes jpeg = make_jpeg({.width = 1620, .height = 1080, .size = 3000});
    {
        SCOPED_TRACE("cmt1_near_start");
        const Bytes preview = preview_of(make_cr3(0x100, 6, {jpeg}));
        EXPECT_EQ(preview.size(), jpeg.size() + 36);
        EXPECT_EQ(exif_orientation(preview), std::optional<uint16_t>(6));
    }
    {
        SCOPED_TRACE("cmt1_beyond_64k_is_not_read");
        EXPECT_EQ(preview_of(make_cr3(70000, 6, {jpeg})), jpeg);
    }
}

// --- largest_embedded_jpeg ------------------------------------------------

TEST(LargestEmbeddedJpeg, LargestFrameWinsWhereverItLies) {
    const Bytes thumb = make_jpeg({.width = 160, .height = 120, .size = 3000});
    const Bytes large = make_jpeg({.width = 1620, .height = 1080, .size = 2000});
    const Bytes twin = make_jpeg({.width = 1620, .height = 1080, .size = 2500});
    struct Case {
        const char* label;
        std::vector<Bytes> blobs;
        size_t winner;  // index into blobs
    } cases[] = {
        {"thumbnail_first", {thumb, large}, 1},
        {"preview_first", {large, thumb}, 0},
        {"equal_area_keeps_first", {large, twin}, 0},
        {"equal_area_keeps_first_reversed", {twin, large}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes raw = make_tiff_raw(1, c.blobs);
        const auto range = largest_embedded_jpeg(raw);
        ASSERT_TRUE(range.has_value());
        const size_t start = offset_of(raw, c.blobs[c.winner]);
        EXPECT_EQ(*range, (ByteRange{start, start + c.blobs[c.winner].size()}));
    }
}

TEST(LargestEmbeddedJpeg, PreviewMustBeLongerThan1024Bytes) {
    struct Case {
        const char* label;
        std::vector<Bytes> blobs;
        bool found;
    } cases[] = {
        {"exactly_1024_is_too_small", {make_jpeg({.size = 1024})}, false},
        {"1025_is_taken", {make_jpeg({.size = 1025})}, true},
        {"largest_area_too_small_hides_longer_one",
         {make_jpeg({.width = 4000, .height = 3000, .size = 1000}), make_jpeg({.size = 9000})}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(largest_embedded_jpeg(make_tiff_raw(1, c.blobs)).has_value(), c.found);
    }
}

TEST(LargestEmbeddedJpeg, UnusableFrameTypesAreSkipped) {
    const Bytes baseline = make_jpeg({.width = 160, .height = 120, .size = 2000});
    for (uint8_t frame : {0xC3, 0xC5, 0xC9, 0xCF}) {
        SCOPED_TRACE(frame);
        const Bytes lossless = make_jpeg({.width = 6000, .height = 4000, .size = 4000, .frame = frame});
        const Bytes raw = make_tiff_raw(1, {lossless, baseline});
        const auto range = largest_embedded_jpeg(raw);
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(range->start, offset_of(raw, baseline));
    }
    for (uint8_t frame : {0xC1, 0xC2}) {
        SCOPED_TRACE(frame);
        const Bytes progressive = make_jpeg({.width = 6000, .height = 4000, .size = 4000, .frame = frame});
        const Bytes raw = make_tiff_raw(1, {progressive, baseline});
        EXPECT_EQ(largest_embedded_jpeg(raw)->start, offset_of(raw, progressive));
    }
}

// Small hostile inputs: each must give none (or the one sound JPEG) without
// reading outside the data.
struct HostileCase {
    const char* name;
    Bytes data;
    bool finds_inner = false;  // the fixture holds one sound JPEG, `inner`
};

const Bytes& inner_jpeg() {
    static const Bytes jpeg = make_jpeg({.width = 320, .height = 240, .size = 1500});
    return jpeg;
}

Bytes with_prefix(Bytes prefix, const Bytes& rest) {
    append(prefix, rest);
    return prefix;
}

Bytes truncated(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

std::vector<HostileCase> hostile_cases() {
    const Bytes good = make_jpeg({.size = 3000});
    // A broken JPEG whose APP1 segment carries the inner JPEG; after the
    // segment comes a byte that is no marker.
    Bytes broken_outer = {0xFF, 0xD8, 0xFF, 0xE1};
    put16(broken_outer, static_cast<uint16_t>(inner_jpeg().size() + 2), true);
    append(broken_outer, inner_jpeg());
    append(broken_outer, filler(64));
    return {
        {"segment_length_past_end", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xF0, 0x00, 0x00}},
        {"segment_length_below_two", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9}},
        {"length_bytes_cut_at_end", {0xFF, 0xD8, 0xFF, 0xE0, 0x00}},
        {"frame_header_cut_at_end", {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02}},
        {"fill_bytes_to_end", {0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"start_marker_at_end", {0x00, 0xFF, 0xD8, 0xFF}},
        {"scan_without_end", truncated(good, good.size() - 3)},
        {"scan_ending_in_ff", truncated(good, good.size() - 2)},
        {"end_marker_without_frame", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"zero_width_frame", make_jpeg({.width = 0, .height = 120, .size = 2000})},
        {"jpeg_nested_in_broken_one_is_found", broken_outer, true},
        {"jpeg_after_truncated_one_is_found", with_prefix(truncated(good, 200), inner_jpeg()), true},
    };
}

class HostileJpeg : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileJpeg, GivesNoneOrTheSoundJpeg) {
    const HostileCase& c = GetParam();
    const auto range = largest_embedded_jpeg(c.data);
    if (c.finds_inner) {
        ASSERT_TRUE(range.has_value());
        const size_t start = offset_of(c.data, inner_jpeg());
        EXPECT_EQ(*range, (ByteRange{start, start + inner_jpeg().size()}));
    } else {
        EXPECT_FALSE(range.has_value());
    }
    EXPECT_FALSE(raw_orientation(c.data).has_value());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileJpeg, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LargestEmbeddedJpeg, SearchEndsOnSegmentsChainedThroughStartMarkers) {
    // FF D8 FF E0 00 04 repeated: every start marker begins a walk that runs
    // through all later copies to the end. Without a bound on the work the
    // time grows with the square of the size: many minutes for these 2.4 MB.
    Bytes chain;
    for (int i = 0; i < 400000; ++i) chain.insert(chain.end(), {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04});
    chain.insert(chain.end(), {0xFF, 0xD9});
    log::Capture logs(log::Level::Warn);
    EXPECT_FALSE(largest_embedded_jpeg(chain).has_value());
    EXPECT_EQ(logs.records(log::target::preview).size(), 1u);
}

// --- raw_orientation ------------------------------------------------------

struct OrientationCase {
    const char* name;
    Bytes data;
    std::optional<uint16_t> expected;
};

Bytes patched32(Bytes b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    b[at + 2] = static_cast<uint8_t>(v >> 16);
    b[at + 3] = static_cast<uint8_t>(v >> 24);
    return b;
}

std::vector<OrientationCase> orientation_cases() {
    const Bytes le6 = make_tiff(false, 6);
    return {
        {"tiff_little_endian", le6, 6},
        {"tiff_big_endian", make_tiff(true, 8), 8},
        {"value_9_is_none", make_tiff(false, 9), std::nullopt},
        {"value_0_is_none", make_tiff(false, 0), std::nullopt},
        {"no_orientation_entry", make_tiff(false, std::nullopt), std::nullopt},
        {"zero_entries", make_tiff(false, 6, 0), std::nullopt},
        {"entry_count_beyond_data_still_finds_entry", make_tiff(false, 6, 60000), 6},
        {"ifd_offset_beyond_end", patched32(le6, 4, 0x10000), std::nullopt},
        {"ifd_offset_that_wraps_32_bits", patched32(le6, 4, 0xFFFFFFFE), std::nullopt},
        {"orientation_entry_cut_before_value", truncated(le6, 8 + 2 + 12 + 9), std::nullopt},
        {"header_only", truncated(le6, 7), std::nullopt},
        {"unknown_byte_order", with_prefix({'I', 'M'}, Bytes(le6.begin() + 2, le6.end())), std::nullopt},
        {"one_byte", {'I'}, std::nullopt},
        {"cr3_cmt1", make_cr3(0x40, 3, {}), 3},
        {"cr3_cmt1_beyond_64k", make_cr3(65536, 3, {}), std::nullopt},
        {"cr3_cmt1_ending_at_64k", make_cr3(65532, 3, {}), 3},
        {"cr3_cmt1_across_64k", make_cr3(65533, 3, {}), std::nullopt},
        {"cr3_cmt1_with_one_byte_after", truncated(make_cr3(0x40, 3, {}), 0x40 + 5), std::nullopt},
        {"ftyp_without_cmt1", truncated(make_cr3(0x40, 3, {}), 0x40), std::nullopt},
    };
}

class RawOrientation : public ::testing::TestWithParam<OrientationCase> {};

TEST_P(RawOrientation, ReadsIfd0Orientation) { EXPECT_EQ(raw_orientation(GetParam().data), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Fixtures, RawOrientation, ::testing::ValuesIn(orientation_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// --- with_orientation -----------------------------------------------------

TEST(WithOrientation, InsertedSegmentIsTheFixed36Bytes) {
    const Bytes jpeg = make_jpeg({});
    const Bytes out = with_orientation(jpeg, 6);
    const Bytes expected_segment = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0x00, 0x00, 'I',  'I',
                                    0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00,
                                    0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(out.size(), jpeg.size() + 36);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), Bytes(jpeg.begin(), jpeg.begin() + 2));
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 38), expected_segment);
    EXPECT_EQ(Bytes(out.begin() + 38, out.end()), Bytes(jpeg.begin() + 2, jpeg.end()));
}

TEST(WithOrientation, RewritesOrInsertsByWhatTheExifHolds) {
    // An Exif segment whose IFD0 offset points past the end of the JPEG.
    Bytes bad_ifd = make_jpeg({.exif_orientation = 3});
    {
        const size_t tiff = offset_of(bad_ifd, {'E', 'x', 'i', 'f', 0, 0}) + 6;
        bad_ifd = patched32(bad_ifd, tiff + 4, 0xFFFFFFF0);
    }
    // Exif data that runs into the end of the data right after its header.
    Bytes cut_exif = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A};
    // An Exif segment that only follows the scan is not looked at.
    Bytes after_scan = make_jpeg({});
    {
        const Bytes exif = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
        after_scan.insert(after_scan.end() - 2, exif.begin(), exif.end());
    }
    struct Case {
        const char* label;
        Bytes jpeg;
        uint16_t orientation;
        size_t added_bytes;
        std::optional<uint16_t> read_back;  // orientation in the first Exif data afterwards
    } cases[] = {
        {"entry_rewritten_little_endian", make_jpeg({.exif_orientation = 1}), 6, 0, 6},
        {"entry_rewritten_big_endian", make_jpeg({.exif_orientation = 1, .exif_big_endian = true}), 5, 0, 5},
        {"orientation_1_is_written_too", make_jpeg({.exif_orientation = 6}), 1, 0, 1},
        {"exif_without_entry_gets_new_segment", make_jpeg({.exif_orientation = std::nullopt}), 6, 36, 6},
        {"hostile_ifd_offset_gets_new_segment", bad_ifd, 8, 36, 8},
        {"cut_exif_gets_new_segment", cut_exif, 6, 36, 6},
        {"exif_after_scan_is_not_used", after_scan, 7, 36, 7},
        {"no_exif_orientation_1_unchanged", make_jpeg({}), 1, 0, std::nullopt},
        {"start_marker_only", {0xFF, 0xD8}, 6, 36, 6},
        {"one_byte_unchanged", {0xFF}, 6, 0, std::nullopt},
        {"empty_unchanged", {}, 6, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const Bytes out = with_orientation(c.jpeg, c.orientation);
        EXPECT_EQ(out.size(), c.jpeg.size() + c.added_bytes);
        EXPECT_EQ(exif_orientation(out), c.read_back);
        if (c.added_bytes == 36) {
            EXPECT_EQ(Bytes(out.begin() + 38, out.end()), Bytes(c.jpeg.begin() + 2, c.jpeg.end()));
        }
    }
}

// --- real RAW files -------------------------------------------------------

struct RealFile {
    const char* file;
    size_t preview_bytes;  // 0: no preview
    std::pair<int, int> frame;
    std::optional<uint16_t> raw_orientation;
    bool whole_file;  // a JPEG under a RAW name
};

class RealRawFiles : public ::testing::TestWithParam<RealFile> {};

TEST_P(RealRawFiles, GiveTheExpectedPreview) {
    const RealFile& c = GetParam();
    const fs::path path = fs::path(KIRAVO_TESTDATA_DIR) / "raw" / c.file;
    if (!fs::exists(path)) GTEST_SKIP() << "test file " << path << " is not here";
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    EXPECT_EQ(raw_orientation(bytes), c.raw_orientation);
    auto preview = preview_for_file(path);
    ASSERT_TRUE(preview.ok()) << preview.error().display();
    if (c.preview_bytes == 0) {
        EXPECT_FALSE(preview->has_value());
        return;
    }
    ASSERT_TRUE(preview->has_value());
    const Bytes& jpeg = **preview;
    EXPECT_EQ(frame_size(jpeg), c.frame);
    if (c.whole_file) {
        EXPECT_EQ(jpeg, bytes);
        return;
    }
    const auto range = largest_embedded_jpeg(bytes);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->size(), c.preview_bytes);
    const uint16_t orientation = c.raw_orientation.value_or(1);
    // Orientation 1 adds nothing to a preview without Exif; others add the segment.
    const bool inserted = orientation != 1 && exif_orientation(Bytes(bytes.begin() + range->start,
                                                                     bytes.begin() + range->end)) == std::nullopt;
    EXPECT_EQ(jpeg.size(), c.preview_bytes + (inserted ? 36 : 0));
    if (c.raw_orientation) {
        EXPECT_EQ(exif_orientation(jpeg).value_or(1), orientation);
    }
}

INSTANTIATE_TEST_SUITE_P(
    TestData, RealRawFiles,
    ::testing::Values(
        RealFile{"exiv2_Canon-R6-pruned.CR3", 389450, {1620, 1080}, 1, false},
        RealFile{"filetype_sony-zv-e10_truncated.arw", 9461, {160, 120}, 6, false},
        RealFile{"filetype_Leica-M10_truncated.dng", 14282, {160, 120}, 6, false},
        RealFile{"exiv2_IMG_1361.dng", 0, {}, 6, false},
        RealFile{"mei_Issue247-1.nef", 382419, {2000, 3008}, std::nullopt, true},
        RealFile{"mei_Issue247-3.nef", 397437, {2000, 3008}, std::nullopt, true},
        RealFile{"exiftool_CanonRaw.cr2", 0, {}, 1, false},
        RealFile{"exiftool_CanonRaw.cr3", 0, {}, 1, false},
        RealFile{"exiftool_DNG.dng", 0, {}, 1, false},
        RealFile{"exiftool_Nikon.nef", 0, {}, 1, false},
        RealFile{"exiftool_FujiFilm.raf", 12167, {8, 8}, std::nullopt, false},
        RealFile{"exiftool_Panasonic.rw2", 10717, {8, 8}, 1, false}),
    [](const auto& info) {
        std::string name = info.param.file;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace
}  // namespace kiravo
