// The simulated cameras' picture side: captures and their objects, the
// Canon EOS records, live view, and how the settings change the image.
#include "sim_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <set>
#include <cmath>
#include <numbers>
#include <regex>

namespace kiravo::testing {
namespace {

using namespace std::chrono_literals;

// ---------------------------------------------------------------------------
// The whole capture road through Ptp

TEST(SimCaptureRoad, GenericCameraCapturesAnnouncesAndServesTheJpeg) {
    // Passing false picks the generic camera, which takes pictures with the standard
    // InitiateCapture operation and announces them through the event queue.
    SimLink link(false);
    ASSERT_TRUE(link.ptp);
    // The date is read on both sides of the capture, so the capture date can be checked as a
    // range. An equality check would fail whenever the second changed in between.
    std::string before = transport::sim::local_capture_date();
    ASSERT_TRUE(link.ptp->request(ptp::op::InitiateCapture, {0, 0}).ok());
    std::string after = transport::sim::local_capture_date();

    // Events come out in the order they were queued: ObjectAdded with the new handle first, then
    // CaptureComplete without parameters. Each poll takes one event off the queue.
    auto added = link.ptp->transport().poll_event(80ms);
    ASSERT_TRUE(added.ok() && added->has_value());
    EXPECT_EQ(**added, (ptp::Response{0x4002, {0x1000}}));
    auto complete = link.ptp->transport().poll_event(80ms);
    ASSERT_TRUE(complete.ok() && complete->has_value());
    EXPECT_EQ(**complete, (ptp::Response{0x400D, {}}));
    // An empty queue is a successful poll without a value, not an error, so ok() and has_value()
    // are checked separately.
    auto none = link.ptp->transport().poll_event(80ms);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value());

    auto info = link.ptp->get_object_info(0x1000);
    ASSERT_TRUE(info.ok()) << info.error().display();
    EXPECT_EQ(info->filename, "DSC00001.JPG");
    EXPECT_EQ(info->storage_id, 0x00010001u);
    EXPECT_EQ(info->object_format, 0x3801);
    EXPECT_EQ(info->image_width, 1800u);
    EXPECT_EQ(info->image_height, 1200u);
    EXPECT_EQ(info->image_bit_depth, 24u);
    EXPECT_EQ(info->thumb_format, 0);
    EXPECT_EQ(info->modification_date, "");
    EXPECT_EQ(info->keywords, "");
    EXPECT_TRUE(std::regex_match(info->capture_date, std::regex("[0-9]{8}T[0-9]{6}"))) << info->capture_date;
    // Fixed-width digits: the text order is the time order.
    EXPECT_LE(before, info->capture_date);
    EXPECT_LE(info->capture_date, after);

    // The size promised in the object info must equal the bytes really sent, because the chunked
    // read below uses that figure as its total.
    auto object = link.ptp->request_in(ptp::op::GetObject, {0x1000});
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object->data.size(), info->compressed_size);
    EXPECT_EQ(jpeg_size(object->data), (JpegSize{1800, 1200}));

    // The same picture is fetched again through the chunked road and compared byte for byte with
    // the single transfer, so a lost or repeated piece at a chunk boundary would show.
    auto chunked = link.ptp->get_object_chunked(0x1000, info->compressed_size);
    ASSERT_TRUE(chunked.ok());
    EXPECT_EQ(*chunked, object->data);

    // The generic camera keeps its pictures; the next one is the next handle.
    ASSERT_TRUE(link.ptp->request(ptp::op::InitiateCapture, {}).ok());
    EXPECT_EQ(link.ptp->get_object_info(0x1001)->filename, "DSC00002.JPG");
    EXPECT_TRUE(link.ptp->get_object_info(0x1000).ok());

    EXPECT_TRUE(link.ptp->request(ptp::op::CloseSession, {}).ok());
}

// Decoded fields of one 0xC181 record. The handle fetches the picture afterwards, and the name is
// kept without its closing zero byte.
struct EosObjectAdded {
    uint32_t handle = 0, storage = 0, size = 0;
    uint16_t format = 0;
    std::string name;
};

// The first object-added record of an event fetch, checked against its layout.
std::optional<EosObjectAdded> first_object_added(const ptp::Bytes& records) {
    // Walks the records from the front. Each starts with two 32-bit words, size and type, and the
    // size counts those eight bytes too. Records of other types are skipped by their size.
    ptp::Reader r(records);
    while (r.remaining() >= 8) {
        // The start is remembered before the header is read, because the size is counted from here
        // and not from the position after the header.
        size_t at = r.position();
        uint32_t size = r.u32().value(), type = r.u32().value();
        // Type 0 is the terminator. A size below 8 could not even cover the header, and size - 8
        // further down would wrap to a huge skip.
        if (type == 0 || size < 8) return std::nullopt;
        if (type == 0xC181) {
            // The second reader sees exactly this record, so rest() below ends at the name's zero
            // byte and cannot run into the next record.
            ptp::Reader rec(ptp::ByteView(records).subspan(at, size));
            EosObjectAdded o;
            (void)rec.skip(8);
            o.handle = rec.u32().value();
            o.storage = rec.u32().value();
            o.format = rec.u16().value();
            // These ten zero bytes fill offsets 18 to 27, between the 16-bit format and the object
            // size at 28.
            auto zeros = rec.bytes(10).value();
            EXPECT_TRUE(std::all_of(zeros.begin(), zeros.end(), [](uint8_t b) { return b == 0; }));
            o.size = rec.u32().value();
            EXPECT_EQ(rec.u64().value(), 0u);
            auto name = rec.rest();
            // The closing zero byte belongs to the record but not to the name, hence end() - 1 in
            // the assignment that follows.
            EXPECT_EQ(name.back(), 0);
            o.name.assign(name.begin(), name.end() - 1);
            // The fixed part is 8 + 4 + 4 + 2 + 10 + 4 + 8 = 40 bytes, and the terminating zero
            // makes 41. With the 12 characters of IMG_0001.JPG the record is 53 bytes long.
            EXPECT_EQ(size, 41 + o.name.size());
            return o;
        }
        (void)r.skip(size - 8);
    }
    return std::nullopt;
}

TEST(SimCaptureRoad, CanonCameraReleasesReportsAndForgetsTheDownloadedObject) {
    SimLink link(true);
    ASSERT_TRUE(link.ptp);
    // What the Canon EOS driver sends to shoot: press fully, then let go.
    ASSERT_TRUE(link.ptp->request(0x9128, {3, 0}).ok());
    // The press alone takes nothing; the picture is made when the button is let go.
    EXPECT_TRUE(link.camera().objects.empty());
    ASSERT_TRUE(link.ptp->request(0x9129, {3}).ok());

    // Canon events are not polled from the interrupt side here. The host fetches all waiting
    // records in one data phase, and the fetch empties the queue.
    auto events = link.ptp->request_in(0x9116, {});
    ASSERT_TRUE(events.ok());
    auto added = first_object_added(events->data);
    ASSERT_TRUE(added);
    EXPECT_EQ(added->handle, 0x1000u);
    EXPECT_EQ(added->storage, 0x00010001u);
    EXPECT_EQ(added->format, 0x3801);
    EXPECT_EQ(added->name, "IMG_0001.JPG");
    // 41 + 12 bytes, then the terminator.
    EXPECT_EQ(events->data.size(), 53u + 8);

    // The handle is known only from the record, so reading the object through it proves that
    // record and stored object belong together.
    auto info = link.ptp->get_object_info(added->handle);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(info->filename, "IMG_0001.JPG");
    EXPECT_EQ(info->compressed_size, added->size);
    auto object = link.ptp->request_in(ptp::op::GetObject, {added->handle});
    ASSERT_TRUE(object.ok());
    EXPECT_EQ(object->data.size(), added->size);
    EXPECT_EQ(jpeg_size(object->data), (JpegSize{1800, 1200}));

    // 0x9117 tells the camera that the download is finished, and it drops the object. Afterwards
    // the handle is answered with 0x2009, the PTP code for an invalid object handle.
    ASSERT_TRUE(link.ptp->request(0x9117, {added->handle}).ok());
    auto gone = link.ptp->get_object_info(added->handle);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error().code(), 0x2009);

    // The one-step release shoots too.
    ASSERT_TRUE(link.ptp->request(0x910F, {}).ok());
    auto next = first_object_added(link.ptp->request_in(0x9116, {})->data);
    ASSERT_TRUE(next);
    // The number of the dropped object is not used again: handles and picture numbers both go on
    // counting.
    EXPECT_EQ(next->handle, 0x1001u);
    EXPECT_EQ(next->name, "IMG_0002.JPG");

    EXPECT_TRUE(link.ptp->request(ptp::op::CloseSession, {}).ok());
    EXPECT_FALSE(link.camera().session_open);
}

// One row of the release table: the mode sent with the press, the mode sent when letting go, and
// the state the camera must be in afterwards.
struct Release {
    const char* name;
    uint32_t press;
    std::optional<uint32_t> let_go;  // none: let go without a parameter
    // Zero or one here. It is checked against the stored objects, the shot counter and, as a yes
    // or no, the waiting Canon records.
    size_t pictures;
    bool still_pressed;
};

class SimCanonRelease : public ::testing::TestWithParam<Release> {};

// Sends one press and one let-go, then reads the camera's own state instead of fetching events, so
// a picture, a counter step or a record without the other two is noticed.
TEST_P(SimCanonRelease, ShootsOnlyWhenAFullPressIsLetGoFully) {
    const Release& c = GetParam();
    SimLink link(true);
    ASSERT_TRUE(link.ptp);
    ASSERT_TRUE(link.ptp->request(0x9128, {c.press}).ok());
    // Without a value the list stays empty. That is a different request from letting go with mode
    // 0, and the camera must cope with the missing parameter.
    std::vector<uint32_t> params;
    if (c.let_go) params.push_back(*c.let_go);
    ASSERT_TRUE(link.ptp->request(0x9129, params).ok());
    EXPECT_EQ(link.camera().objects.size(), c.pictures);
    EXPECT_EQ(link.camera().shots, c.pictures);
    EXPECT_EQ(link.camera().release_pressed, c.still_pressed);
    // Both sides are booleans: the record queue is empty exactly when no picture was taken.
    EXPECT_EQ(link.camera().canon_events.empty(), c.pictures == 0);
}

// Bit 1, worth 2, makes a full press. Mode 3 contains it and mode 1 does not, so pressing 3 and
// letting go 1 leaves the button held, while pressing 1 and letting go 3 finds no full press to
// end. The lambda turns the row's name into the test name.
INSTANTIATE_TEST_SUITE_P(Modes, SimCanonRelease,
                         ::testing::Values(Release{"half_press_takes_none", 1, 3, 0, false},
                                           Release{"full_press_and_let_go_takes_one", 3, 3, 1, false},
                                           Release{"half_let_go_keeps_the_press", 3, 1, 0, true},
                                           Release{"let_go_without_mode_keeps_the_press", 3, std::nullopt, 0, true},
                                           Release{"bit_one_alone_is_a_full_press", 2, 2, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimCaptureRoad, CanonLiveViewServesViewfinderRecordsThatMove) {
    SimLink link(true);
    ASSERT_TRUE(link.ptp);
    // A Canon property set carries three 32-bit words as data: the total length 12, the property
    // code and the value. Live view has to be switched on this way before 0x9153 delivers frames.
    ptp::Bytes on = u32s({12, 0xD1B0, 2});
    ASSERT_EQ(link.raw(0x9110, {}, &on).response.code, 0x2001);

    // Moves the clock to an absolute time after the camera's start, by advancing only what is
    // still missing, and returns the JPEG of that moment. Times must be asked for in rising order,
    // or the step would be negative.
    auto frame_at = [&](Clock::duration since_start) {
        link.clock.advance(since_start - (link.clock.now() - link.camera().started));
        auto reply = link.ptp->request_in(0x9153, {0x00200000});
        // EXPECT is used throughout because the ASSERT macros return without a value, which does
        // not compile in a lambda that returns bytes.
        EXPECT_TRUE(reply.ok());
        ptp::Bytes data = reply.ok() ? reply->data : ptp::Bytes{};
        EXPECT_GE(data.size(), 8u);
        // Without eight bytes there is no record header, and the reads and the begin() + 8 below
        // would go past the end.
        if (data.size() < 8) return ptp::Bytes{};
        // The record's own length includes its eight-byte header, so it equals the whole reply.
        // The JPEG is what follows the length and the type 1.
        EXPECT_EQ(u32_at(data, 0), data.size());
        EXPECT_EQ(u32_at(data, 4), 1u);
        return ptp::Bytes(data.begin() + 8, data.end());
    };
    ptp::Bytes first = frame_at(0s);
    EXPECT_EQ(jpeg_size(first), (JpegSize{640, 427}));
    // A quarter period on: disc 1 has moved right by 0.08 of the width.
    auto quarter = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::numbers::pi / 3.0));
    ptp::Bytes moved = frame_at(quarter);
    EXPECT_EQ(jpeg_size(moved), (JpegSize{640, 427}));
    // Decoded pixels are compared, not file bytes. The size checks before it matter, since
    // jpeg_pixels returns an empty list for data that does not decode.
    EXPECT_NE(jpeg_pixels(first), jpeg_pixels(moved));
    // Live view takes no picture.
    EXPECT_TRUE(link.camera().objects.empty());
    EXPECT_EQ(link.camera().shots, 0u);
}

// ---------------------------------------------------------------------------
// Objects and records

TEST(SimCapture, NamesHandlesAndCaptionsCount) {
    // The camera is used directly here, without pipe or session, so its counters can be set by
    // hand to reach the large numbers quickly.
    TestClock clock;
    SimCamera canon(true, clock);
    auto h = canon.capture();
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(*h, 0x1000u);
    // The counter is raised before the name is built: with no shots so far the first picture is
    // number 1, padded to four digits.
    EXPECT_EQ(canon.objects.at(0x1000).info.filename, "IMG_0001.JPG");
    EXPECT_EQ(canon.next_handle, 0x1001u);

    // Past four digits the number is written in full.
    canon.shots = 9999;
    h = canon.capture();
    ASSERT_TRUE(h.ok());
    // The handle follows its own counter. Setting shots to 9999 changes the file name but not the
    // handle, which is still the next one.
    EXPECT_EQ(*h, 0x1001u);
    EXPECT_EQ(canon.objects.at(0x1001).info.filename, "IMG_10000.JPG");

    // A second camera starts with counters of its own. Generic names are padded to five digits, so
    // the step from 99999 to 100000 is the one that outgrows the padding.
    SimCamera generic(false, clock);
    h = generic.capture();
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(generic.objects.at(*h).info.filename, "DSC00001.JPG");
    generic.shots = 99999;
    h = generic.capture();
    EXPECT_EQ(generic.objects.at(*h).info.filename, "DSC100000.JPG");
    // The generic capture leaves no Canon record.
    EXPECT_TRUE(generic.canon_events.empty());
}

TEST(SimCapture, ObjectAddedRecordLayout) {
    TestClock clock;
    SimCamera canon(true, clock);
    // capture_canon takes the picture and queues its record as well; the assertions below read
    // that record at fixed offsets.
    ASSERT_TRUE(canon.capture_canon().ok());
    const ptp::Bytes& r = canon.canon_events;
    // This has to be an ASSERT, because the reads below index up to offset 52 without further
    // checks.
    ASSERT_EQ(r.size(), 53u);
    const SimObject& object = canon.objects.at(0x1000);
    EXPECT_EQ(u32_at(r, 0), 53u);
    EXPECT_EQ(u32_at(r, 4), 0xC181u);
    EXPECT_EQ(u32_at(r, 8), 0x1000u);
    EXPECT_EQ(u32_at(r, 12), 0x00010001u);
    // Puts the 16-bit format together from its low byte at 16 and its high byte at 17; the shift
    // binds tighter than the bitwise or.
    EXPECT_EQ(r[16] | r[17] << 8, 0x3801);
    EXPECT_EQ(u32_at(r, 28), object.data.size());
    EXPECT_EQ(std::string(r.begin() + 40, r.begin() + 52), "IMG_0001.JPG");
    // Samples the zero areas at their edges: 18, 22 and 27 in the ten-byte gap, 32 and 39 at the
    // ends of the eight-byte field, and 52 for the name's terminator.
    for (size_t i : {18, 22, 27, 32, 39, 52}) EXPECT_EQ(r[i], 0) << "offset " << i;
}

TEST(SimCapture, CanonPropertyRecordsWithAndWithoutList) {
    TestClock clock;
    SimCamera canon(true, clock);
    canon.queue_canon_prop(0xD103, false);
    // A value record is four words: size 16, type 0xC189, property code, value.
    EXPECT_EQ(canon.canon_events, u32s({16, 0xC189, 0xD103, 0x48}));
    // Records are appended to what is already queued, so the queue is cleared before each new
    // comparison.
    canon.canon_events.clear();
    canon.queue_canon_prop(0xD105, true);
    // The list record comes first: size 24, type 0xC18A, code, the constant 3, the number of
    // values, then the values. One value gives 5 + 1 words, or 24 bytes. The value record follows
    // it directly.
    EXPECT_EQ(canon.canon_events, u32s({24, 0xC18A, 0xD105, 3, 1, 0x03, 16, 0xC189, 0xD105, 0x03}));
    canon.canon_events.clear();
    // No list to give: the value record alone; unknown codes give nothing.
    canon.queue_canon_prop(0xD111, true);
    EXPECT_EQ(canon.canon_events, u32s({16, 0xC189, 0xD111, 3}));
    canon.canon_events.clear();
    canon.queue_canon_prop(0xD1FF, true);
    EXPECT_TRUE(canon.canon_events.empty());
    // Values are cut to their low 32 bits.
    canon.props.at(0xD11C).value = 0x1'0000'0005;
    // The stored value is 64 bits wide but the record has room for 32, so 0x1'0000'0005 is
    // reported as 5.
    canon.queue_canon_prop(0xD11C, false);
    EXPECT_EQ(canon.canon_events, u32s({16, 0xC189, 0xD11C, 5}));
}

// ---------------------------------------------------------------------------
// Partial reads: the host's offset and count are clamped to the object

struct Partial {
    const char* name;
    // Offsets and counts relative to the object size S where marked.
    std::vector<uint32_t> params;  // after the handle
    // The JPEG's size is not known when the table is written, so rows near the end give their
    // offset as a distance from the end. The test turns it into a real offset.
    bool offset_from_end;          // params[0] is S - params[0]
    uint64_t expected_start;       // from the end when offset_from_end; unused when nothing is read
    // The sentinel stands for size - start and, like the offsets from the end, is resolved only
    // once the picture exists.
    uint64_t expected_count;       // UINT64_MAX: to the end of the object
};

class SimPartialObject : public ::testing::TestWithParam<Partial> {};

// Takes one picture, asks for a range of it and compares the answer with the bytes the camera
// holds. Out-of-range requests must still succeed, with fewer bytes or none.
TEST_P(SimPartialObject, ReturnsTheClampedRangeAndItsLength) {
    const Partial& c = GetParam();
    SimLink link(false);
    ASSERT_TRUE(link.ptp);
    ASSERT_TRUE(link.ptp->request(ptp::op::InitiateCapture, {}).ok());
    // A reference is enough: the requests below only read the object, and the generic camera keeps
    // it.
    const ptp::Bytes& whole = link.camera().objects.at(0x1000).data;
    const uint64_t size = whole.size();

    std::vector<uint32_t> params{0x1000};
    params.insert(params.end(), c.params.begin(), c.params.end());
    // Index 1 is the offset, because the handle occupies index 0. A row with {10, 100} therefore
    // asks for 100 bytes from S - 10 and can get only 10.
    if (c.offset_from_end) params[1] = uint32_t(size - c.params[0]);
    uint64_t start = c.offset_from_end ? size - c.expected_start : c.expected_start;
    uint64_t count = c.expected_count == UINT64_MAX ? size - start : c.expected_count;

    // raw is used because the response parameter, the number of bytes sent, is part of what is
    // tested.
    auto reply = link.raw(ptp::op::GetPartialObject, params);
    EXPECT_EQ(reply.response.code, 0x2001);
    ASSERT_EQ(reply.response.params.size(), 1u);
    EXPECT_EQ(reply.response.params[0], count);
    // The length has to be settled before std::equal runs, since its range on the camera's side is
    // as long as the reply.
    ASSERT_EQ(reply.data.size(), count);
    EXPECT_TRUE(std::equal(reply.data.begin(), reply.data.end(), whole.begin() + ptrdiff_t(start)));
}

// In 32 bits 16 + 0xFFFFFFFF is 15, an end before the start, so the sum has to be formed in a
// wider type or avoided. Offsets at or past the end give an empty but successful reply, and a
// missing offset or count works as zero.
INSTANTIATE_TEST_SUITE_P(
    Ranges, SimPartialObject,
    ::testing::Values(
        Partial{"inside_the_object", {100, 50}, false, 100, 50},
        Partial{"count_past_the_end", {10, 100}, true, 10, 10},
        Partial{"whole_object_in_one", {0, 0xFFFFFFFF}, false, 0, UINT64_MAX},
        // start + count would wrap around in 32 bits and read before start.
        Partial{"count_that_wraps_32_bits", {16, 0xFFFFFFFF}, false, 16, UINT64_MAX},
        Partial{"offset_at_the_end", {0, 10}, true, 0, 0},
        Partial{"offset_past_the_end", {0x7FFFFFFF, 10}, false, 0, 0},
        Partial{"offset_and_count_near_4_gib", {0xFFFFFFF0, 0xFFFFFFFF}, false, 0, 0},
        Partial{"zero_count", {5, 0}, false, 5, 0},
        Partial{"no_count_reads_nothing", {16}, false, 16, 0},
        Partial{"handle_alone_reads_nothing", {}, false, 0, 0},
        Partial{"extra_parameters_are_ignored", {4, 8, 99, 99}, false, 4, 8}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Exposure and white balance

struct Exposure {
    const char* name;
    bool canon;
    // Written straight into the property table, past the set operation with its lists and write
    // protection, so values a host could not set can be tested too.
    std::vector<std::pair<uint16_t, uint64_t>> set;  // raw values
    // These properties are erased altogether, which shows what the exposure calculation falls back
    // to when a setting is missing.
    std::vector<uint16_t> remove;
    double gain;
};

class SimExposure : public ::testing::TestWithParam<Exposure> {};

// Builds a camera, changes its table and reads the gain from a still scene; no image is drawn.
TEST_P(SimExposure, GainFollowsTheSettings) {
    const Exposure& c = GetParam();
    TestClock clock;
    SimCamera cam(c.canon, clock);
    // at() throws for a code the camera does not have, so a wrong code in a row fails the test
    // instead of silently adding a property.
    for (auto [code, value] : c.set) cam.props.at(code).value = value;
    for (uint16_t code : c.remove) cam.props.erase(code);
    // The tolerance is relative: a gain of 50 may be off by 0.0005, one of 0.02 only by 0.0000002.
    EXPECT_NEAR(cam.scene(false).gain, c.gain, c.gain * 1e-5);
}

// Negative settings are stored sign-extended to 64 bits: -2000 becomes 0xFFFFFFFFFFFFF830.
uint64_t neg(int64_t v) { return uint64_t(v); }

// Eight Canon steps make one stop: shutter 0x50 is 32 below 0x70, so four stops brighter, and 0x73
// is a third of a stop darker. The -0.0634 in each unclamped Canon row is log2(125/128) +
// 2·log2(5.6/5.657). Gains are held between 0.02 and 50, so ISO 6400, 64 times ISO 100, ends at
// 50.
INSTANTIATE_TEST_SUITE_P(
    Settings, SimExposure,
    ::testing::Values(
        Exposure{"generic_defaults_are_neutral", false, {}, {}, 1.0},
        // 0x70 is 1/128 s, a little shorter than 1/125 s at f/5.66.
        Exposure{"canon_defaults_are_almost_neutral", true, {}, {}, std::exp2(-0.06336206099743)},
        Exposure{"generic_half_the_time_halves", false, {{0x500D, 40}}, {}, 0.5},
        Exposure{"generic_iso_6400_is_limited_to_50", false, {{0x500F, 6400}}, {}, 50.0},
        Exposure{"generic_minus_two_stops_quarters", false, {{0x5010, neg(-2000)}}, {}, 0.25},
        Exposure{"generic_f4_almost_doubles", false, {{0x5007, 400}}, {}, std::exp2(2 * std::log2(5.6 / 4.0))},
        Exposure{"generic_without_iso_is_darkest", false, {}, {0x500F}, 0.02},
        Exposure{"canon_compensation_does_not_change_it", true, {{0xD104, 0x10}}, {}, std::exp2(-0.06336206099743)},
        Exposure{"canon_two_stops_wider", true, {{0xD101, 0x20}}, {}, std::exp2(2 - 0.06336206099743)},
        Exposure{"canon_eighth_second", true, {{0xD102, 0x50}}, {}, std::exp2(4 - 0.06336206099743)},
        Exposure{"canon_one_third_stop_faster", true, {{0xD102, 0x73}}, {}, std::exp2(-1.0 / 3 - 0.06336206099743)},
        Exposure{"canon_iso_200", true, {{0xD103, 0x50}}, {}, std::exp2(1 - 0.06336206099743)},
        Exposure{"canon_iso_auto_counts_as_100", true, {{0xD103, 0x00}}, {}, std::exp2(-0.06336206099743)},
        // f/0.71 at 1/128 s is 6 stops over: limited.
        Exposure{"canon_without_aperture_is_limited", true, {}, {0xD101}, 50.0},
        // 1/8192 s at f/22.6, ISO 100: far under, limited below.
        Exposure{"canon_darkest_is_limited", true, {{0xD101, 0x50}, {0xD102, 0xA0}}, {}, 0.02}),
    [](const auto& info) { return std::string(info.param.name); });

// One white balance setting and the tint expected for it. The number's meaning depends on the
// camera, so canon belongs to the key as much as value does.
struct Balance {
    const char* name;
    bool canon;
    uint64_t value;
    std::array<float, 3> rgb;
};

class SimWhiteBalance : public ::testing::TestWithParam<Balance> {};

TEST_P(SimWhiteBalance, TintFollowsTheSetting) {
    const Balance& c = GetParam();
    TestClock clock;
    SimCamera cam(c.canon, clock);
    // The two cameras keep white balance under different property codes.
    cam.props.at(c.canon ? 0xD109 : 0x5005).value = c.value;
    // The floats are compared exactly. That works only while the camera uses the same factors as
    // the constants below; even a tiny change in one must be made in both places.
    EXPECT_EQ(cam.scene(false).white_balance, c.rgb);
}

// The factors are in the order red, green, blue. Cloudy and shade raise red and lower blue,
// tungsten does the reverse.
constexpr std::array<float, 3> kNeutral{1.0f, 1.0f, 1.0f};
constexpr std::array<float, 3> kCloudy{1.12f, 1.0f, 0.85f};
constexpr std::array<float, 3> kTungsten{0.75f, 0.9f, 1.25f};
constexpr std::array<float, 3> kShade{1.2f, 1.0f, 0.78f};

// The same number can differ between the cameras: 2 is cloudy on the Canon but auto on the generic
// one, and 4 is fluorescent on one and daylight on the other. The rows named as neutral show
// settings that leave the tint at 1.
INSTANTIATE_TEST_SUITE_P(Settings, SimWhiteBalance,
                         ::testing::Values(Balance{"canon_auto", true, 0, kNeutral},
                                           Balance{"canon_cloudy", true, 2, kCloudy},
                                           Balance{"canon_tungsten", true, 3, kTungsten},
                                           Balance{"canon_shade", true, 8, kShade},
                                           Balance{"canon_fluorescent_is_neutral", true, 4, kNeutral},
                                           Balance{"canon_white_priority_is_neutral", true, 23, kNeutral},
                                           Balance{"generic_auto", false, 2, kNeutral},
                                           Balance{"generic_cloudy", false, 0x8010, kCloudy},
                                           Balance{"generic_shade", false, 0x8011, kShade},
                                           Balance{"generic_tungsten", false, 6, kTungsten},
                                           Balance{"generic_daylight_is_neutral", false, 4, kNeutral}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SimPicture, SettingsVisiblyChangeTheNextCapture) {
    SimLink link(false);
    ASSERT_TRUE(link.ptp);
    // Takes a picture through the session and decodes it. next_handle already points past the new
    // picture, so its handle is one less. A failed fetch gives an empty list.
    auto shoot = [&] {
        EXPECT_TRUE(link.ptp->request(ptp::op::InitiateCapture, {}).ok());
        uint32_t handle = link.camera().next_handle - 1;
        auto object = link.ptp->request_in(ptp::op::GetObject, {handle});
        return jpeg_pixels(object.ok() ? object->data : ptp::Bytes{});
    };
    std::vector<uint8_t> normal = shoot();
    // Later checks compare against this picture; an empty one would give means of 0 and a
    // meaningless blue to red ratio.
    ASSERT_FALSE(normal.empty());

    ASSERT_TRUE(link.ptp->set_prop_value(0x500D, 0x0006, ptp::PropValue::from_uint(20)).ok());  // two stops less
    std::vector<uint8_t> darker = shoot();
    // The brightness does not fall in step with the light: a quarter raised to the gamma exponent
    // of 0.714 is about 0.37. The limit of 0.75 leaves ample room for parts that were clipped in
    // the normal picture.
    EXPECT_LT(channel_mean(darker, 1), channel_mean(normal, 1) * 0.75);

    // The exposure goes back to 80 first, so that the next picture differs from the normal one in
    // white balance only.
    ASSERT_TRUE(link.ptp->set_prop_value(0x500D, 0x0006, ptp::PropValue::from_uint(80)).ok());
    ASSERT_TRUE(link.ptp->set_prop_value(0x5005, 0x0004, ptp::PropValue::from_uint(6)).ok());  // tungsten
    std::vector<uint8_t> blue = shoot();
    // The ratio of blue to red is used because overall brightness cancels out of it. Tungsten
    // multiplies blue by 1.25 and red by 0.75, a shift of about 1.67 before gamma, well above the
    // 1.2 asked for.
    EXPECT_GT(channel_mean(blue, 2) / channel_mean(blue, 0), channel_mean(normal, 2) / channel_mean(normal, 0) * 1.2);
}

TEST(SimPicture, TwoStillsDifferOnlyInTheirCaptions) {
    TestClock clock;
    SimCamera cam(false, clock);
    ASSERT_TRUE(cam.capture().ok());
    clock.advance(3s);  // stills are not animated
    ASSERT_TRUE(cam.capture().ok());
    std::vector<uint8_t> a = jpeg_pixels(cam.objects.at(0x1000).data);
    std::vector<uint8_t> b = jpeg_pixels(cam.objects.at(0x1001).data);
    // Equal sizes are needed for the std::equal below, which walks the second list by the length
    // of the first.
    ASSERT_EQ(a.size(), b.size());
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    // The caption sits in rows 40 to 104; the 16-row blocks of the JPEG
    // below it, and the chroma they share with their neighbours, are the same.
    const size_t row = 1800 * 3;
    // Row 104 lies in the block of rows 96 to 111. Starting at 128 leaves out that block and the
    // next one too, which covers the chroma spreading into the neighbour.
    EXPECT_TRUE(std::equal(a.begin() + 128 * row, a.end(), b.begin() + 128 * row));
}

TEST(SimPicture, LiveViewAnimationFollowsTheClock) {
    TestClock clock;
    SimCamera cam(true, clock);
    EXPECT_EQ(cam.scene(true).offset, 0.0f);
    // The movement is a sine at 1.5 radians per second. After π/3 seconds its phase is π/2, the
    // peak, so the offset is the full 0.08 of the width.
    clock.advance(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::numbers::pi / 3.0)));
    EXPECT_NEAR(cam.scene(true).offset, 0.08f, 1e-6);
    // At the same moment a still has no offset, which is why pictures taken at different times
    // show the discs in the same place.
    EXPECT_EQ(cam.scene(false).offset, 0.0f);
    // One period (2π/1.5 s) later it is back.
    clock.advance(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(4.0 * std::numbers::pi / 3.0)));
    EXPECT_NEAR(cam.scene(true).offset, 0.08f, 1e-5);
}

TEST(SimPicture, GammaTableMatchesThePowerFunction) {
    // The reference calculation: clamp to 0 to 1, raise to the power, scale to 255 and cut off the
    // fraction. For 0.5 that is 0.6095 · 255 = 155.4, so 155. The table must match it exactly, not
    // just closely.
    auto exact = [](float value) {
        float v = std::clamp(value, 0.0f, 1.0f);
        v = std::pow(v, 0.71428573f) * 255.0f;
        return uint8_t(std::clamp(v, 0.0f, 255.0f));
    };
    // A dense sweep of the floats from 0 to 1 by their bit patterns.
    const uint32_t one = std::bit_cast<uint32_t>(1.0f);
    size_t mismatches = 0;
    // Bit patterns of positive floats rise with their values, so this visits about four million
    // values from 0 to 1, with tiny ones covered as densely as large ones. Trying every pattern
    // would take 257 times as long.
    for (uint32_t bits = 0; bits <= one; bits += 257) {
        float v = std::bit_cast<float>(bits);
        // The counter rises only on a mismatch, and only the first four are reported, so a broken
        // table does not flood the output with messages.
        if (transport::sim::gamma_byte(v) != exact(v) && ++mismatches < 5) ADD_FAILURE() << "at " << v;
    }
    EXPECT_EQ(mismatches, 0u);
    // Values outside 0 to 1 must be clamped before any table lookup, and values just past 1 or far
    // beyond it must give 255.
    for (float v : {-1.0f, -0.0f, 0.0f, 1e-30f, 0.5f, 1.0f, 1.0000001f, 7.0f, 1e30f}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(transport::sim::gamma_byte(v), exact(v));
    }
    // Every level is reached.
    std::set<uint8_t> levels;
    // The loop includes 100000 itself, because the fraction is cut off and level 255 is therefore
    // reached only at the very top of the range.
    for (int i = 0; i <= 100000; ++i) levels.insert(transport::sim::gamma_byte(float(i) / 100000.0f));
    EXPECT_EQ(levels.size(), 256u);
}

TEST(SimPicture, SceneLayout) {
    transport::sim::Scene neutral;
    transport::sim::RgbImage image = transport::sim::draw_scene(900, 600, neutral);
    ASSERT_EQ(image.pixels.size(), 900u * 600 * 3);
    // Each sample lies well inside its area, and below only the order of the channels is compared,
    // so shading may change without breaking the test.
    auto [gr, gg, gb] = image.at(450, 590);   // ground
    auto [sr, sg, sb] = image.at(450, 20);    // sky near the top
    auto [rr, rg, rb] = image.at(270, 348);   // centre of disc 1, red
    auto [yr, yg, yb] = image.at(468, 300);   // centre of disc 2, yellow
    auto [br, bg, bbl] = image.at(666, 360);  // centre of disc 3, blue
    EXPECT_TRUE(gr > gg && gg > gb);
    EXPECT_TRUE(sb > sg && sg > sr);
    EXPECT_TRUE(rr > rg && rr > rb);
    EXPECT_TRUE(yr > yg && yg > yb);
    EXPECT_TRUE(bbl > bg && bg > br);
    // The vignette darkens the corners.
    EXPECT_LT(image.at(0, 599)[0], image.at(450, 599)[0]);
    // The highlight sits toward the upper left of a disc.
    EXPECT_GT(image.at(250, 328)[0], image.at(290, 368)[0]);
    // Disc 1 moves right with the animation: near its left edge (96 pixels
    // from its centre, the radius is 102) the sky shows again.
    transport::sim::Scene moved;
    // 0.08 of 900 pixels is 72, which puts the disc's centre at 342 instead of 270. Column 174 is
    // then 168 pixels away, outside the radius of 102.
    moved.offset = 0.08f;
    transport::sim::RgbImage shifted = transport::sim::draw_scene(900, 600, moved);
    EXPECT_GT(image.at(174, 348)[0], image.at(174, 348)[2]);
    EXPECT_GT(shifted.at(174, 348)[2], shifted.at(174, 348)[0]);
    // Stills and frames are the same but for the moved discs.
    EXPECT_EQ(shifted.at(666, 360), image.at(666, 360));
}

TEST(SimPicture, CaptionBlockFont) {
    using transport::sim::RgbImage;
    // Starts all black, so every white pixel found later was drawn by draw_caption.
    auto blank = [](uint32_t w, uint32_t h) { return RgbImage{w, h, std::vector<uint8_t>(size_t(w) * h * 3)}; };
    auto white = [](const RgbImage& img, uint32_t x, uint32_t y) {
        return img.at(x, y) == std::array<uint8_t, 3>{255, 255, 255};
    };

    // 1800 x 1200: blocks of 13, from row 40 and column 45.
    RgbImage capture = blank(1800, 1200);
    // Glyphs are 3 blocks wide and 5 high, and each character takes 4 blocks: 4 · 13 = 52 columns
    // here. The digits in the comments below are a glyph row, 1 for a drawn block.
    transport::sim::draw_caption(capture, "#0001");
    EXPECT_TRUE(white(capture, 45, 40));          // '#' row 1: 101
    EXPECT_TRUE(white(capture, 45 + 12, 40 + 12));
    EXPECT_FALSE(white(capture, 45 + 13, 40));
    EXPECT_FALSE(white(capture, 44, 40));
    EXPECT_FALSE(white(capture, 45, 39));
    EXPECT_TRUE(white(capture, 45 + 13, 40 + 13));  // '#' row 2: 111
    EXPECT_TRUE(white(capture, 45 + 52, 40));       // '0' starts four blocks on
    EXPECT_FALSE(white(capture, 45 + 52 + 13, 40 + 13));  // '0' row 2: 101
    EXPECT_TRUE(white(capture, 45 + 4 * 52 + 13, 40));    // '1' row 1: 010
    EXPECT_FALSE(white(capture, 45 + 4 * 52, 40));
    EXPECT_TRUE(white(capture, 45 + 4 * 52, 40 + 4 * 13));  // '1' row 5: 111
    // Five rows of 13 pixels cover rows 40 to 104, so row 105 is the first one free. The test on
    // two stills relies on this extent.
    EXPECT_FALSE(white(capture, 45, 40 + 5 * 13));          // below the glyphs

    // 640 x 427: blocks of 4, from row 14 and column 16; "LIVE".
    RgbImage live = blank(640, 427);
    // The origin scales with the image: 45 of 1800 and 16 of 640 are both a fortieth of the width.
    // At blocks of 4 the next letter starts 16 columns on.
    transport::sim::draw_caption(live, "LIVE");
    EXPECT_TRUE(white(live, 16, 14));
    EXPECT_FALSE(white(live, 16 + 4, 14));
    EXPECT_TRUE(white(live, 16 + 8, 14 + 16));  // 'L' row 5: 111
    EXPECT_TRUE(white(live, 16 + 16 + 4, 14));  // 'I' row 1: 111

    // A character without a glyph is blank but keeps its place.
    RgbImage odd = blank(1800, 1200);
    transport::sim::draw_caption(odd, "?1");
    // The bottom left block of the first place stays black, while the '1' after it appears one
    // full character width further right.
    EXPECT_FALSE(white(odd, 45, 40 + 4 * 13));
    EXPECT_TRUE(white(odd, 45 + 52 + 13, 40));

    // Glyphs past the image edge are cut off without writing outside it.
    RgbImage tiny = blank(50, 95);
    transport::sim::draw_caption(tiny, "#8888888888888888");
    EXPECT_TRUE(white(tiny, 1, 3));
    // The buffer must not have grown; the glyphs beyond column 49 are simply left out.
    EXPECT_EQ(tiny.pixels.size(), 50u * 95 * 3);
    RgbImage too_small = blank(10, 10);
    transport::sim::draw_caption(too_small, "#1");
    // An image this small gets no caption at all, and drawing on it must still be harmless.
    EXPECT_TRUE(std::all_of(too_small.pixels.begin(), too_small.pixels.end(), [](uint8_t b) { return b == 0; }));
}

TEST(SimPicture, RenderSizesDecode) {
    TestClock clock;
    SimCamera cam(true, clock);
    // Both sizes go through the real decoder. 427 is not a multiple of the JPEG block size, so the
    // file has to state the true height and not the padded one.
    auto still = cam.render(1800, 1200, false, 88);
    ASSERT_TRUE(still.ok());
    EXPECT_EQ(jpeg_size(*still), (JpegSize{1800, 1200}));
    auto live = cam.render(640, 427, true, 70);
    ASSERT_TRUE(live.ok());
    EXPECT_EQ(jpeg_size(*live), (JpegSize{640, 427}));
}

}  // namespace
}  // namespace kiravo::testing
