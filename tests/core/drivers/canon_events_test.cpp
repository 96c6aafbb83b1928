/*
 * Feeds hand-built byte batches to the two readers of EOS record streams. One,
 * apply_event_records, walks the records, updates an EosState and returns how many it visited; the
 * other, viewfinder_jpeg, searches a similar stream for the JPEG payload. The helpers at the top
 * build records with correct sizes, and the tests then bend single bytes or counts to reach the
 * edge cases. State that gets checked is the queue of pending objects, the property map and its
 * change flag, and in some tests also the log lines.
 */
#include "drivers/canon_events.h"

#include "log.h"
#include "ptp/data.h"

#include <gtest/gtest.h>

#include <string>

namespace kiravo::drivers::canon {
namespace {

using ptp::Bytes;

// One EOS event record: size, type, then the payload.
Bytes rec(uint32_t type, const Bytes& payload) {
    ptp::Writer w;
    // The size includes the eight bytes of header, so a payload of one word gives a record of 12
    // bytes.
    w.u32(uint32_t(8 + payload.size())).u32(type).bytes(payload);
    return w.take();
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Eight bytes, with size 8 and type 0. It is the type that ends the walk, as the size alone is
// valid.
Bytes terminator() { return rec(0, {}); }

Bytes object_added(uint32_t handle, uint16_t format, uint32_t size, const std::string& name) {
    ptp::Writer w;
    // Counted from the start of the record, the handle is at 8, the format at 16, the size at 28
    // and the name at 40. The zero bytes only hold those offsets in place, so changing their
    // number moves every later field.
    w.u32(handle).u32(0x00010001).u16(format).bytes(Bytes(10, 0)).u32(size).bytes(Bytes(8, 0));
    w.bytes(ptp::ByteView(reinterpret_cast<const uint8_t*>(name.data()), name.size())).u8(0);
    return rec(record::ObjectAdded, w.take());
}

Bytes object_added64(uint32_t handle, uint16_t format, uint64_t size, const std::string& name) {
    ptp::Writer w;
    // Same layout up to offset 28, but the size takes eight bytes there, which moves the name from
    // 40 to 44.
    w.u32(handle).u32(0x00010001).u16(format).bytes(Bytes(10, 0)).u64(size).bytes(Bytes(8, 0));
    w.bytes(ptp::ByteView(reinterpret_cast<const uint8_t*>(name.data()), name.size())).u8(0);
    return rec(record::ObjectAdded64, w.take());
}

Bytes prop_value(uint32_t code, uint32_t value) {
    ptp::Writer w;
    w.u32(code).u32(value);
    return rec(record::PropValue, w.take());
}

// The count is passed apart from the values so that a test can claim more entries than the record
// holds.
Bytes allowed(uint32_t code, uint32_t count, std::vector<uint32_t> values) {
    ptp::Writer w;
    w.u32(code).u32(0x0006).u32(count);
    for (uint32_t v : values) w.u32(v);
    return rec(record::AllowedValues, w.take());
}

Bytes u32s(std::initializer_list<uint32_t> values) {
    ptp::Writer w;
    for (uint32_t v : values) w.u32(v);
    return w.take();
}

NewObject object(uint32_t handle, std::optional<std::string> name, std::optional<uint64_t> size,
                 std::optional<uint16_t> format) {
    return NewObject{handle, std::move(name), size, format};
}

struct ObjectCase {
    const char* name;
    Bytes data;
    // Expected queue in order, including duplicates; empty means that the batch must announce
    // nothing.
    std::vector<NewObject> pending;
};

class EosObjectRecords : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(EosObjectRecords, QueueWhatTheyAnnounce) {
    EosState state;
    apply_event_records(GetParam().data, state);
    EXPECT_EQ(std::vector<NewObject>(state.pending.begin(), state.pending.end()), GetParam().pending);
}

// Format 0x3001 marks a folder and is dropped in both record forms. A name may end at a NUL or at
// the end of the record, and a byte that is not valid UTF-8 becomes U+FFFD. The record without a
// name is 32 bytes long, so it ends before offset 40. Transfer requests are dropped when their
// handle is already pending, but object-added records are not compared with the queue, so the same
// object announced twice appears twice.
INSTANTIATE_TEST_SUITE_P(
    Canon, EosObjectRecords,
    ::testing::Values(
        ObjectCase{"NamedJpeg", object_added(0x91A, 0x3801, 123456, "IMG_0001.JPG"),
                   {object(0x91A, "IMG_0001.JPG", 123456, 0x3801)}},
        ObjectCase{"FolderQueuesNothing", object_added(0x90000001, 0x3001, 0, "DCIM"), {}},
        ObjectCase{"EmptyNameIsNoName", object_added(7, 0xB108, 99, ""), {object(7, std::nullopt, 99, 0xB108)}},
        ObjectCase{"NameEndsWithTheRecord",
                   rec(record::ObjectAdded, cat({u32s({5, 1}), Bytes{0x01, 0x38}, Bytes(10, 0), u32s({10, 0, 0}),
                                                 Bytes{'A', 'B'}})),
                   {object(5, "AB", 10, 0x3801)}},
        ObjectCase{"InvalidUtf8NameIsReplaced",
                   rec(record::ObjectAdded, cat({u32s({5, 1}), Bytes{0x01, 0x38}, Bytes(10, 0), u32s({10, 0, 0}),
                                                 Bytes{'A', 0xFF, 'B', 0}})),
                   {object(5, "A\xEF\xBF\xBD" "B", 10, 0x3801)}},
        ObjectCase{"NoNameBelowFortyBytes",
                   rec(record::ObjectAdded, cat({u32s({5, 1}), Bytes{0x01, 0x38}, Bytes(10, 0), u32s({10})})),
                   {object(5, std::nullopt, 10, 0x3801)}},
        ObjectCase{"SixtyFourBitSizeAndNameAt44", object_added64(8, 0xB108, 0x1'2345'6789ull, "IMG_0002.CR3"),
                   {object(8, "IMG_0002.CR3", 0x1'2345'6789ull, 0xB108)}},
        ObjectCase{"ShortFormHasNoName",
                   rec(record::ObjectAddedShort, cat({u32s({0x33}), u32s({0x3801}), u32s({0xAAAA}), u32s({4096})})),
                   {object(0x33, std::nullopt, 4096, 0x3801)}},
        ObjectCase{"ShortFormFolderQueuesNothing",
                   rec(record::ObjectAddedShort, cat({u32s({0x33}), u32s({0x3001}), u32s({0}), u32s({0})})), {}},
        ObjectCase{"TransferRequestsOfOneHandleQueueOnce",
                   cat({rec(record::TransferRequest, u32s({0x44})), rec(record::TransferRequest2, u32s({0x44}))}),
                   {object(0x44, std::nullopt, std::nullopt, std::nullopt)}},
        ObjectCase{"TransferRequestForAnnouncedObjectQueuesNothing",
                   cat({object_added(0x44, 0x3801, 1, "A.JPG"), rec(record::TransferRequest, u32s({0x44}))}),
                   {object(0x44, "A.JPG", 1, 0x3801)}},
        ObjectCase{"OneObjectAnnouncedTwiceIsQueuedTwice",
                   cat({object_added(0x44, 0x3801, 1, "A.JPG"), object_added(0x44, 0x3801, 1, "A.JPG")}),
                   {object(0x44, "A.JPG", 1, 0x3801), object(0x44, "A.JPG", 1, 0x3801)}}),
    [](const auto& info) { return std::string(info.param.name); });

// One damaged record must not cost the rest of the batch. Its length field is sound, so the walk
// can step over it and still queue handle 9 from the next record.
TEST(EosEventRecords, ObjectRecordShorterThanItsSizeFieldIsLoggedAndSkipped) {
    log::Capture capture(log::Level::Debug);
    EosState state;
    // The payload is 4 + 4 + 2 + 2 = 12 bytes, which makes a record of 20. Reaching the size field
    // takes 28 bytes, and the logged message shows exactly these two numbers.
    Bytes data = cat({rec(record::ObjectAdded, cat({u32s({5, 1}), Bytes{0x01, 0x38}, Bytes(2, 0)})),
                      rec(record::TransferRequest, u32s({9}))});
    // The result is 2 because the count covers records visited, not records applied.
    EXPECT_EQ(apply_event_records(data, state), 2u);
    ASSERT_EQ(state.pending.size(), 1u);
    EXPECT_EQ(state.pending[0].handle, 9u);
    auto records = capture.records(log::target::canon);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text,
              "EOS event 0xc181: protocol error: dataset truncated: need 28 bytes at offset 0, have 20");
}

TEST(EosEventRecords, PropertyValuesAndAllowedLists) {
    log::Capture capture(log::Level::Debug);
    struct Case {
        const char* name;
        Bytes data;
        // Keys are the low 16 bits of the code, so 0x0001D102 is stored under 0xD102. Each state
        // pairs an optional value with the allowed list, and either may arrive without the other.
        std::map<uint16_t, PropState> props;
        bool changed;
        size_t log_lines;
    };
    // An allowed list sets the change flag just as a value does. A claimed count is only an upper
    // limit: with 1000000 announced and two present, two are kept, and a partial value at the end
    // is dropped. A newer list replaces the older one but leaves the current value alone. A record
    // with a code but no value passes silently, while one too short for its code or count is
    // logged.
    const Case cases[] = {
        {"ShownValueSetsTheFlag", prop_value(0xD101, 0x30), {{0xD101, {0x30, {}}}}, true, 0},
        {"CodeKeyIsTheLowSixteenBits", prop_value(0x0001D102, 0x60), {{0xD102, {0x60, {}}}}, true, 0},
        {"OtherCodeIsKeptWithoutFlag", prop_value(0xD1B0, 2), {{0xD1B0, {2, {}}}}, false, 0},
        {"CodeOnlyRecordIsSkippedSilently", rec(record::PropValue, u32s({0xD101})), {}, false, 0},
        {"RecordWithoutCodeIsLogged", rec(record::PropValue, Bytes{1, 2}), {}, false, 1},
        {"AllowedListKeepsValueUnset", allowed(0xD103, 3, {0x48, 0x50, 0x58}), {{0xD103, {std::nullopt, {0x48, 0x50, 0x58}}}},
         true, 0},
        {"AllowedListShorterThanItsCount", allowed(0xD103, 1000000, {0x48, 0x50}),
         {{0xD103, {std::nullopt, {0x48, 0x50}}}}, true, 0},
        {"AllowedListTrailingBytesIgnored", rec(record::AllowedValues, cat({u32s({0xD103, 6, 2, 0x48}), Bytes{1, 2}})),
         {{0xD103, {std::nullopt, {0x48}}}}, true, 0},
        {"AllowedListWithoutCountIsLogged", rec(record::AllowedValues, u32s({0xD103, 6})), {}, false, 1},
        {"LaterAllowedListReplacesTheOld",
         cat({prop_value(0xD105, 3), allowed(0xD105, 2, {1, 2}), allowed(0xD105, 1, {3})}),
         {{0xD105, {3, {3}}}}, true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The log capture is shared by all cases, so lines from the case before would otherwise be
        // counted again.
        capture.clear();
        EosState state;
        apply_event_records(c.data, state);
        EXPECT_EQ(state.props, c.props);
        EXPECT_EQ(state.props_changed, c.changed);
        EXPECT_EQ(capture.records(log::target::canon).size(), c.log_lines);
    }
}

// Sizes come from the camera, so the walk must end at one it cannot follow. A size of zero would
// never move it forward, a size under eight would land inside the current header, and one past the
// end of the batch would read beyond the data.
TEST(EosEventRecords, WalkStopsAtTerminatorAndBadLengths) {
    struct Case {
        const char* name;
        Bytes data;
        size_t visited;
    };
    Bytes one = prop_value(0xD101, 1);
    Bytes after = prop_value(0xD102, 2);
    Bytes overlong = one;
    overlong[0] = 0xFF;  // claims 255 bytes
    Bytes huge = one;
    // Byte 3 is the highest byte of the little-endian size, so 16 becomes 0xFF000010 while the
    // whole batch holds only 32 bytes.
    huge[3] = 0xFF;  // claims more than 4 GB
    Bytes short_size = one;
    short_size[0] = 7;
    // Two endings look alike but differ: a type of zero stops the walk even when its size is valid
    // and a good record follows. An unknown type does not stop it; the record is passed by its
    // size and still counted.
    const Case cases[] = {
        {"TerminatorFirst", cat({terminator(), one}), 0},
        {"TypeZeroEndsEvenWithPayload", cat({one, rec(0, u32s({1, 2})), after}), 1},
        {"SizeZeroEnds", cat({one, Bytes(8, 0), after}), 1},
        {"SizeBelowHeaderEnds", cat({short_size, after}), 0},
        {"OverlongRecordEnds", cat({one, overlong}), 1},
        {"SizeBeyondFourGigabytesEnds", cat({huge, after}), 0},
        {"TrailingPartialHeaderIgnored", cat({one, Bytes{1, 2, 3}}), 1},
        {"UnknownTypesAreSkippedBySize", cat({rec(0xC18B, u32s({1, 2, 3})), one, after}), 3},
        {"Empty", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EosState state;
        EXPECT_EQ(apply_event_records(c.data, state), c.visited);
    }
    EosState state;
    // The count alone would not show a record that was applied but not counted, so the property
    // map is checked too.
    apply_event_records(cat({one, Bytes(8, 0), after}), state);
    EXPECT_FALSE(state.props.count(0xD102)) << "records after the end must not be applied";
}

// Types 0x01, 0x0B and 0x11 all carry a JPEG, and records of other types before it are passed
// over. A JPEG record without payload gives empty bytes, whereas a stream without such a record
// gives no value.
TEST(EosViewfinder, FindsTheJpegRecord) {
    Bytes jpeg{0xFF, 0xD8, 0xFF, 0xE0, 1, 2, 3};
    struct Case {
        const char* name;
        Bytes data;
        std::optional<Bytes> frame;
    };
    Bytes overlong = rec(0x01, jpeg);
    // The record is 8 + 7 = 15 bytes long but now claims 64, so no frame may be returned, not even
    // the part that is present.
    overlong[0] = 0x40;
    // In the case with a size of 4, the search ends at that first record although a complete JPEG
    // follows, because the start of the next record can no longer be known.
    const Case cases[] = {
        {"Type01", rec(0x01, jpeg), jpeg},
        {"Type0BOfLaterBodies", rec(0x0B, jpeg), jpeg},
        {"Type11", rec(0x11, jpeg), jpeg},
        {"AfterOtherRecords", cat({rec(0x02, u32s({1, 2})), rec(0x04, {}), rec(0x0B, jpeg)}), jpeg},
        {"EmptyJpegRecord", rec(0x11, {}), Bytes{}},
        {"NoJpegRecord", cat({rec(0x02, u32s({1})), rec(0x03, {})}), std::nullopt},
        {"OverlongRecord", overlong, std::nullopt},
        {"SizeBelowHeader", cat({Bytes{4, 0, 0, 0, 1, 0, 0, 0}, rec(0x01, jpeg)}), std::nullopt},
        {"TooShort", Bytes{1, 2, 3}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(viewfinder_jpeg(c.data), c.frame);
    }
}

}  // namespace
}  // namespace kiravo::drivers::canon
