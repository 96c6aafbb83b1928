// Preview extraction on bytes: the embedded JPEG search, the RAW orientation
// and the orientation writer.
#include "preview_fixtures.h"

#include "log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kiravo {
namespace {

using namespace testing::preview_files;

// --- largest_embedded_jpeg ------------------------------------------------

TEST(LargestEmbeddedJpeg, LargestFrameWinsWhereverItLies) {
    // The thumbnail is longer in bytes (3000 against 2000) but smaller in area (19200 against
    // 1749600 pixels), so a search that ranked by length would pick the wrong one. The twin has
    // the same area as the large JPEG and 500 bytes more; testing both orders shows that position,
    // not length, settles a tie.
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
        // The range is half-open: its end is one past the last byte of the end marker.
        EXPECT_EQ(*range, (ByteRange{start, start + c.blobs[c.winner].size()}));
    }
}

TEST(LargestEmbeddedJpeg, PreviewMustBeLongerThan1024Bytes) {
    // The length is checked after the largest area has been chosen, with no second choice. In the
    // last case the 4000 x 3000 frame wins, fails with its 1000 bytes, and the 9000-byte JPEG is
    // not taken in its place.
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
    // C3 is the lossless type that RAW formats use for sensor data. At 6000 x 4000 these frames
    // would beat the 160 x 120 baseline one if they were counted, so finding the baseline proves
    // they were passed over.
    for (uint8_t frame : {0xC3, 0xC5, 0xC9, 0xCF}) {
        SCOPED_TRACE(frame);
        const Bytes lossless = make_jpeg({.width = 6000, .height = 4000, .size = 4000, .frame = frame});
        const Bytes raw = make_tiff_raw(1, {lossless, baseline});
        const auto range = largest_embedded_jpeg(raw);
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(range->start, offset_of(raw, baseline));
    }
    // Extended sequential (C1) and progressive (C2) frames do count, and here the larger area wins
    // again.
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

// Built once on first use, so the fixtures and the test that looks for it share the same bytes.
// Its 1500 bytes put it over the 1024-byte minimum.
const Bytes& inner_jpeg() {
    static const Bytes jpeg = make_jpeg({.width = 320, .height = 240, .size = 1500});
    return jpeg;
}

Bytes with_prefix(Bytes prefix, const Bytes& rest) {
    append(prefix, rest);
    return prefix;
}

// Expects n to be at most the current size; a larger n would pad with zeros instead of cutting.
Bytes truncated(Bytes b, size_t n) {
    b.resize(n);
    return b;
}

std::vector<HostileCase> hostile_cases() {
    const Bytes good = make_jpeg({.size = 3000});
    // A broken JPEG whose APP1 segment carries the inner JPEG; after the
    // segment comes a byte that is no marker.
    Bytes broken_outer = {0xFF, 0xD8, 0xFF, 0xE1};
    // A segment length counts its own two bytes, so 1500 bytes of payload are written as 1502.
    put16(broken_outer, static_cast<uint16_t>(inner_jpeg().size() + 2), true);
    append(broken_outer, inner_jpeg());
    // The filler starts with 00 where the next marker should stand. The outer walk fails there,
    // and the search has to look again inside the segment it had stepped over.
    append(broken_outer, filler(64));
    // The scan cases cut the closing FF FF D9: three bytes less leaves no marker, two less leaves
    // a lone FF. In the last case the cut at 200 falls inside the comment segment, whose stated
    // length runs past the joined 1700 bytes, so the outer JPEG fails and the inner one must still
    // be found.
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
    // None of the fixtures starts with a TIFF header or has an ftyp box, so no orientation may be
    // read from them.
    EXPECT_FALSE(raw_orientation(c.data).has_value());
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HostileJpeg, ::testing::ValuesIn(hostile_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LargestEmbeddedJpeg, SearchEndsOnSegmentsChainedThroughStartMarkers) {
    // FF D8 FF E0 00 04 repeated: every start marker begins a walk that runs
    // through all later copies to the end. Without a bound on the work the
    // time grows with the square of the size: many minutes for these 2.4 MB.
    Bytes chain;
    // Length 4 covers its own two bytes and the FF D8 of the next copy, so a walk lands on the
    // following FF E0 and goes on. Walking from each of the 400000 start markers would take about
    // 80 billion steps.
    for (int i = 0; i < 400000; ++i) chain.insert(chain.end(), {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04});
    chain.insert(chain.end(), {0xFF, 0xD9});
    // The capture has to exist before the search runs. Exactly one warning is expected for the
    // whole search, not one for each start marker.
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

// Writes v in little-endian order, so it suits "II" data; all four bytes from at onwards must
// exist.
Bytes patched32(Bytes b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
    b[at + 2] = static_cast<uint8_t>(v >> 16);
    b[at + 3] = static_cast<uint8_t>(v >> 24);
    return b;
}

std::vector<OrientationCase> orientation_cases() {
    // 38 bytes: the header, the entry count at 8, Make at 10, Orientation at 22 with its value at
    // 30, then the next-IFD offset. Cutting at 8 + 2 + 12 + 9 = 31 therefore leaves one of the
    // value's two bytes.
    const Bytes le6 = make_tiff(false, 6);
    // An IFD offset of FFFFFFFE plus the two count bytes wraps to 0 in 32 bits and must not pass a
    // bounds check. For CR3 the four CMT1 letters must end within 65536 bytes: at 65532 they just
    // fit, although the TIFF data follows beyond that point, and at 65533 they do not.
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
    // The length 0x22 is 34, the 36 bytes less the marker. After the Exif header comes
    // little-endian TIFF data with IFD0 at 8 and a single entry: tag 0x0112, type 3, count 1,
    // value 6. The final zeros pad the value and say that no further IFD follows.
    const Bytes expected_segment = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0x00, 0x00, 'I',  'I',
                                    0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00,
                                    0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(out.size(), jpeg.size() + 36);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), Bytes(jpeg.begin(), jpeg.begin() + 2));
    EXPECT_EQ(Bytes(out.begin() + 2, out.begin() + 38), expected_segment);
    // The original data from offset 2 moves to offset 38, directly behind the new segment.
    EXPECT_EQ(Bytes(out.begin() + 38, out.end()), Bytes(jpeg.begin() + 2, jpeg.end()));
}

TEST(WithOrientation, RewritesOrInsertsByWhatTheExifHolds) {
    // An Exif segment whose IFD0 offset points past the end of the JPEG.
    Bytes bad_ifd = make_jpeg({.exif_orientation = 3});
    {
        // TIFF data starts right after the six bytes of the Exif header, and its IFD0 offset
        // stands four bytes into it.
        const size_t tiff = offset_of(bad_ifd, {'E', 'x', 'i', 'f', 0, 0}) + 6;
        bad_ifd = patched32(bad_ifd, tiff + 4, 0xFFFFFFF0);
    }
    // Exif data that runs into the end of the data right after its header.
    Bytes cut_exif = {0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x40, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A};
    // An Exif segment that only follows the scan is not looked at.
    Bytes after_scan = make_jpeg({});
    {
        const Bytes exif = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0};
        // Placed just before the two-byte end marker, so a walk that stops at the scan does not
        // reach it.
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
        // This reads the first Exif header in the data. An inserted segment sits right after the
        // start marker, so it is found ahead of an older, unusable one.
        EXPECT_EQ(exif_orientation(out), c.read_back);
        // Inserting must leave the rest untouched, a broken Exif segment included. For the bare
        // start marker both sides are empty.
        if (c.added_bytes == 36) {
            EXPECT_EQ(Bytes(out.begin() + 38, out.end()), Bytes(c.jpeg.begin() + 2, c.jpeg.end()));
        }
    }
}

}  // namespace
}  // namespace kiravo
