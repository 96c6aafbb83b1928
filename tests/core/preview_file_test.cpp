// Preview extraction from files: what may be read and how, the orientation
// written into the preview, and the real RAW files of the shared test data.
#include "preview_fixtures.h"

#include "alloc_limit.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kiravo {
namespace {

using namespace testing::preview_files;

// --- preview_for_file -----------------------------------------------------

TEST(PreviewForFile, JpegFileComesBackByteForByte) {
    // The fixture carries Orientation 3 in its own Exif, and even so a file that is itself a JPEG
    // must come back unedited.
    const Bytes jpeg = make_jpeg({.exif_orientation = 3});
    EXPECT_EQ(preview_of(jpeg), jpeg);
}

// Two bytes lack the third FF that marks a file as a JPEG. The result is a success with an empty
// optional, which keeps "no preview" apart from a failed read.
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
    // Runs inside the test body: it creates what the case needs in the test's own folder and
    // returns the path to open.
    std::function<fs::path(const fs::path& dir)> make;
    std::string display;
    friend void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }
};

class PreviewRefuses : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(PreviewRefuses, AtOnceWithAClearError) {
    // mkdtemp overwrites the six X in place, so it needs a writable string, and the folder path is
    // taken from it after the call.
    std::string pattern = (fs::temp_directory_path() / "kiravo-preview-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const fs::path path = GetParam().make(dir);

    // Starts as an error whose text fits no case, so a task that left it unset would fail the text
    // check below.
    Result<std::optional<Bytes>> preview = Error::other("not run");
    size_t largest = 0;
    // The call runs on its own thread so that one blocked in open() or in an endless read shows up
    // as a timeout.
    auto call = std::async(std::launch::async, [&] {
        testing::AllocLimit limit(64 << 20);  // a read that grew without end would stop here
        try {
            preview = preview_for_file(path);
        } catch (const std::bad_alloc&) {
            // wait() does not rethrow what a task threw, so the exception is turned into an error
            // here. Its text matches no case, and the failed comparison then shows the reason.
            preview = Error::other("the read grew past 64 MiB");
        }
        largest = limit.largest();
    });
    // A timeout is recorded without leaving the test, because the thread still has to be released
    // and joined. Opening the FIFO for writing lets a reader stuck in open() go on, and closing it
    // gives that reader end of file. O_NONBLOCK makes this open fail rather than block when nobody
    // is reading.
    if (call.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "preview_for_file did not return";
        // Unblock a reader held at open() by a FIFO without a writer.
        if (const int writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0) ::close(writer);
    }
    // The task writes preview and largest through references, so it must have finished before they
    // are read and before its files are removed.
    call.wait();
    // Cleanup comes before the ASSERT below, which would return early and leave the folder behind.
    // It removes the test's folder, not the returned path, so /dev/zero is not touched.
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
                        // EXPECT rather than ASSERT, since a failing ASSERT returns without a
                        // value and does not compile in a lambda that returns a path.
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
                    "I/O error: file of 1073741825 bytes is too large for a preview (at most 1073741824 bytes)"},
        // Under the RAW bound, but a JPEG is handed back whole.
        RefusedCase{"SparseJpegOverItsBoundNamedLikeARaw",
                    [](const fs::path& dir) {
                        // The name says RAW but the first bytes say JPEG, and the expected text
                        // shows that the content picks the bound: 134217729 bytes is one over 128
                        // MiB, yet far below the 1 GiB allowed for a RAW.
                        const fs::path big = dir / "huge.CR3";
                        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
                        EXPECT_EQ(::write(fd, "\xFF\xD8\xFF\xE0", 4), 4);
                        // Sets the total length, the four bytes already written included, so the
                        // file is exactly one byte over the bound.
                        EXPECT_EQ(::ftruncate(fd, off_t(preview_detail::kMaxJpegFileBytes) + 1), 0);
                        ::close(fd);
                        return big;
                    },
                    "I/O error: JPEG file of 134217729 bytes is too large to show (at most 134217728 bytes)"}),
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
    // Together these take the different ways to a result: a JPEG returned whole, a segment
    // inserted (no Exif in the preview), an entry rewritten from 1 to 8 in place, a CMT1
    // orientation, and no preview because the 1000-byte JPEG is too short.
    std::vector<Fixture> fixtures = {
        {"Jpeg", make_jpeg({.size = 3000, .exif_orientation = 3})},
        {"TiffRawWithPreviewAndThumbnail", make_tiff_raw(6, {make_jpeg({.size = 1500}), preview})},
        {"BigEndianTiffRawWithExif", make_tiff_raw(8, {with_exif}, true)},
        {"Cr3", make_cr3(0x100, 6, {make_jpeg({.size = 1200}), preview})},
        {"NoPreview", make_tiff_raw(6, {make_jpeg({.size = 1000})})},
    };
    // A real file that is not there is left out of the list, and the built fixtures still run.
    for (const char* real : {"exiv2_Canon-R6-pruned.CR3", "filetype_sony-zv-e10_truncated.arw"}) {
        std::ifstream in(fs::path(KIRAVO_TESTDATA_DIR) / "raw" / real, std::ios::binary);
        if (in) fixtures.push_back({real, Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
    }
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        TempFile temp(f.file);
        // The expected result is put together from the in-memory functions, which see the whole
        // file at once. It stays empty when the data is no JPEG and the search finds none.
        std::optional<Bytes> expected;
        if (f.file.size() >= 3 && f.file[0] == 0xFF && f.file[1] == 0xD8 && f.file[2] == 0xFF) {
            expected = f.file;
        } else if (const auto range = largest_embedded_jpeg(f.file)) {
            Bytes jpeg(f.file.begin() + ptrdiff_t(range->start), f.file.begin() + ptrdiff_t(range->end));
            const auto orientation = raw_orientation(f.file);
            expected = orientation ? with_orientation(std::move(jpeg), *orientation) : jpeg;
        }
        // The smallest windows are shorter than a single Exif segment, so structures must span
        // several of them, while 4096 holds the 3000-byte JPEG fixture whole.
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
        // The smaller JPEG stands first, so the frame size check below also shows that the larger
        // one was picked.
        const Bytes raw = make_tiff_raw(c.raw_orientation, {make_jpeg({.size = 1500}), jpeg}, c.raw_big_endian);
        const Bytes preview = preview_of(raw);
        EXPECT_EQ(preview.size(), jpeg.size() + c.added_bytes);
        EXPECT_EQ(frame_size(preview), std::make_pair(1620, 1080));
        // A preview without Exif counts as orientation 1, which is why the last case passes with
        // nothing written.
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
        // The box holds Orientation 6, but at offset 70000 it lies past the first 65536 bytes, so
        // the JPEG comes out unchanged, without the 36-byte segment.
        EXPECT_EQ(preview_of(make_cr3(70000, 6, {jpeg})), jpeg);
    }
}

// --- real RAW files -------------------------------------------------------

struct RealFile {
    const char* file;
    size_t preview_bytes;  // 0: no preview
    // Width and height of the expected preview. An empty pair goes with preview_bytes 0, where the
    // test returns before comparing it.
    std::pair<int, int> frame;
    std::optional<uint16_t> raw_orientation;
    bool whole_file;  // a JPEG under a RAW name
};

class RealRawFiles : public ::testing::TestWithParam<RealFile> {};

TEST_P(RealRawFiles, GiveTheExpectedPreview) {
    const RealFile& c = GetParam();
    const fs::path path = fs::path(KIRAVO_TESTDATA_DIR) / "raw" / c.file;
    // Missing test data skips the case instead of failing it.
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
    // The size is checked on the range found in memory, before any orientation is written, because
    // an inserted segment would make the returned preview longer than preview_bytes.
    const auto range = largest_embedded_jpeg(bytes);
    ASSERT_TRUE(range.has_value());
    EXPECT_EQ(range->size(), c.preview_bytes);
    const uint16_t orientation = c.raw_orientation.value_or(1);
    // Orientation 1 adds nothing to a preview without Exif; others add the segment.
    const bool inserted = orientation != 1 && exif_orientation(Bytes(bytes.begin() + range->start,
                                                                     bytes.begin() + range->end)) == std::nullopt;
    EXPECT_EQ(jpeg.size(), c.preview_bytes + (inserted ? 36 : 0));
    // When the RAW states no orientation, nothing is asserted about the one the preview carries
    // itself.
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
        // GoogleTest accepts letters, digits and underscores in these names, so
        // "exiftool_CanonRaw.cr2" becomes "exiftool_CanonRaw_cr2". Keeping the extension keeps it
        // distinct from the cr3 file of the same name.
        std::string name = info.param.file;
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

}  // namespace
}  // namespace kiravo
