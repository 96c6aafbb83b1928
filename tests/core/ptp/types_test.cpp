/*
 * Checks the PTP datasets that describe a device, a property and an object, from bytes to fields
 * and back. The input is put together by a small builder in wire order, and several tests then
 * encode the parsed result and compare it with the same bytes. How strict the parsers are differs:
 * device info and property descriptions fail on any missing field, while object info needs just
 * its fixed part and reads cut strings as empty. For properties, a further table checks how a
 * range or an enumeration turns into the list of allowed values.
 */
#include "ptp/types.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <cstring>

namespace kiravo::ptp {
namespace {

// Hand-built PTP bytes, so the tests do not decode with the encoder under test.
struct Bytes_ {
    Bytes b;
    // Each method returns the builder itself, so that a dataset is written as one chain. The chain
    // often starts from a temporary, which lives until the end of the full expression; take a copy
    // of b there and do not keep a reference.
    Bytes_& u8(uint8_t v) { b.push_back(v); return *this; }
    // Low byte first: 0x1001 becomes 0x01, 0x10. u32 builds on this and writes the low half first.
    Bytes_& u16(uint16_t v) { return u8(uint8_t(v)).u8(uint8_t(v >> 8)); }
    Bytes_& u32(uint32_t v) { return u16(uint16_t(v)).u16(uint16_t(v >> 16)); }
    // The count includes the terminator: "EOS ext" has 7 characters, so the count is 8 and the
    // string takes 1 + 8 * 2 = 17 bytes. An empty string is a lone 0 without a terminator. Each
    // char becomes one unit, so the text must be ASCII and at most 254 long for the count to fit
    // its byte.
    Bytes_& str(const char* ascii) {
        size_t n = std::strlen(ascii);
        if (n == 0) return u8(0);
        u8(uint8_t(n + 1));
        for (size_t i = 0; i < n; ++i) u16(uint8_t(ascii[i]));
        return u16(0);
    }
    // Unlike a string, an array has a 32-bit count, and an empty one still takes those 4 bytes.
    Bytes_& arr(std::initializer_list<uint16_t> v) {
        u32(uint32_t(v.size()));
        for (uint16_t x : v) u16(x);
        return *this;
    }
};

// The order of the calls is the wire order that the parser relies on. The empty array stands for
// the capture formats, so a parser that swapped two neighbouring arrays would be noticed.
Bytes canon_device_info() {
    return Bytes_{}
        .u16(100)
        .u32(0x0000000B)
        .u16(200)
        .str("EOS ext")
        .u16(1)
        .arr({0x1001, 0x1002, 0x9101})
        .arr({0x4002})
        .arr({0x5001, 0xD101})
        .arr({})
        .arr({0x3801, 0xB103})
        .str("Canon Inc.")
        .str("Canon EOS R6")
        .str("3-1.5.0")
        .str("0123456789")
        .b;
}

TEST(DeviceInfo, ParsesEveryFieldInWireOrder) {
    Bytes bytes = canon_device_info();
    bytes.push_back(0x77);  // trailing bytes are ignored
    auto info = DeviceInfo::parse(bytes);
    ASSERT_TRUE(info.ok()) << info.error().display();
    EXPECT_EQ(info->standard_version, 100);
    EXPECT_EQ(info->vendor_extension_id, 0x0Bu);
    EXPECT_EQ(info->vendor_extension_version, 200);
    EXPECT_EQ(info->vendor_extension_desc, "EOS ext");
    EXPECT_EQ(info->functional_mode, 1);
    EXPECT_EQ(info->operations_supported, (std::vector<uint16_t>{0x1001, 0x1002, 0x9101}));
    EXPECT_EQ(info->events_supported, (std::vector<uint16_t>{0x4002}));
    EXPECT_EQ(info->device_properties_supported, (std::vector<uint16_t>{0x5001, 0xD101}));
    EXPECT_TRUE(info->capture_formats.empty());
    EXPECT_EQ(info->image_formats, (std::vector<uint16_t>{0x3801, 0xB103}));
    EXPECT_EQ(info->manufacturer, "Canon Inc.");
    EXPECT_EQ(info->model, "Canon EOS R6");
    EXPECT_EQ(info->device_version, "3-1.5.0");
    EXPECT_EQ(info->serial_number, "0123456789");
    EXPECT_TRUE(info->supports_operation(0x9101));
    EXPECT_FALSE(info->supports_operation(0x1003));
    EXPECT_TRUE(info->supports_property(0xD101));

    // Compared with a fresh dataset rather than with the local bytes, which have the extra 0x77 at
    // the end.
    EXPECT_EQ(info->encode(), canon_device_info());
}

TEST(DeviceInfo, EveryFieldIsRequired) {
    Bytes full = canon_device_info();
    // Tries every proper prefix, so a cut inside any count, array or string has to be reported, as
    // well as a cut between two fields.
    for (size_t n = 0; n < full.size(); ++n) {
        SCOPED_TRACE(n);
        auto info = DeviceInfo::parse(ByteView(full).first(n));
        ASSERT_FALSE(info.ok());
        EXPECT_TRUE(info.error().is(Error::Kind::Protocol));
    }
    // The version and the vendor extension id take 2 + 4 = 6 bytes, so the next 2-byte field
    // starts at offset 6 with one byte left.
    EXPECT_EQ(DeviceInfo::parse(ByteView(full).first(7)).error().display(),
              "protocol error: dataset truncated: need 2 bytes at offset 6, have 1");
}

TEST(DeviceInfo, EmptyFieldsEncodeTo35BytesAndBack) {
    DeviceInfo empty;
    Bytes bytes = empty.encode();
    // The numbers take 2 + 4 + 2 + 2 = 10 bytes, five empty arrays 5 * 4 = 20 and five empty
    // strings 5 * 1 = 5.
    EXPECT_EQ(bytes.size(), 35u);
    EXPECT_EQ(*DeviceInfo::parse(bytes), empty);
}

TEST(DeviceInfo, ArrayCountBeyondTheDataFailsWithoutReserving) {
    // The huge count belongs to the first array, the supported operations, and is followed by only
    // 2 bytes.
    Bytes bytes = Bytes_{}.u16(100).u32(0).u16(0).str("").u16(0).u32(0x7FFFFFFF).u16(1).b;
    EXPECT_EQ(DeviceInfo::parse(bytes).error().display(), "protocol error: array of 2147483647 elements exceeds dataset");
}

TEST(DevicePropDesc, ReadsAStandardEnumerationDescription) {
    // After the form flag 2 comes a 16-bit count and then the members, each in the type of the
    // property. The final 0x99 is not part of the description and must stay unread.
    Bytes bytes = Bytes_{}.u16(0x5005).u16(0x0004).u8(1).u16(2).u16(4).u8(2).u16(3).u16(2).u16(4).u16(0x8001).u8(0x99).b;
    Reader r(bytes);
    auto d = DevicePropDesc::read(r, false);
    ASSERT_TRUE(d.ok()) << d.error().display();
    EXPECT_EQ(d->code, 0x5005);
    EXPECT_EQ(d->datatype, 0x0004);
    EXPECT_TRUE(d->writable);
    EXPECT_EQ(d->factory, PropValue::from_uint(2));
    EXPECT_EQ(d->current, PropValue::from_uint(4));
    ASSERT_NE(d->form.enumeration(), nullptr);
    EXPECT_EQ(d->allowed_values(), (std::vector<uint64_t>{2, 4, 0x8001}));
    EXPECT_EQ(r.position(), bytes.size() - 1);
}

TEST(DevicePropDesc, WritableNeedsGetSetOneAndEnabled) {
    struct Case {
        const char* name;
        uint8_t getset;
        bool extended;
        uint8_t enabled;
        bool writable;
    };
    // In the standard rows the enabled value is not written at all. The extended rows show that
    // both conditions have to hold: access byte exactly 1, and an enabled byte other than 0.
    const Case cases[] = {
        {"standard_getset_1", 1, false, 0, true},
        {"standard_getset_0", 0, false, 0, false},
        {"standard_getset_2", 2, false, 0, false},
        {"standard_getset_255", 255, false, 0, false},
        {"extended_enabled", 1, true, 1, true},
        {"extended_enabled_any_nonzero", 1, true, 0x80, true},
        {"extended_disabled", 1, true, 0, false},
        {"extended_read_only", 0, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes_ b;
        b.u16(0x5007).u16(0x0002).u8(c.getset);
        // The extended layout has this one extra byte right after the access byte. If a disabled
        // row were read in the standard layout, the 0 would be taken as the default and the
        // current value would come out as 1 instead of 2.
        if (c.extended) b.u8(c.enabled);
        b.u8(1).u8(2).u8(0);
        Reader r(b.b);
        auto d = DevicePropDesc::read(r, c.extended);
        ASSERT_TRUE(d.ok()) << d.error().display();
        EXPECT_EQ(d->writable, c.writable);
        EXPECT_EQ(d->current, PropValue::from_uint(2));
        EXPECT_TRUE(r.at_end());
    }
}

TEST(DevicePropDesc, FormFlagOtherThanOneOrTwoReadsNothingMore) {
    // With an unknown flag the length of what follows is unknown too, so the reader stays right
    // behind the flag and leaves 0xBEEF alone.
    for (uint8_t flag : {0, 3, 255}) {
        // Cast to int because a uint8_t would be streamed as a character.
        SCOPED_TRACE(int(flag));
        Bytes bytes = Bytes_{}.u16(0x500E).u16(0x0004).u8(0).u16(1).u16(2).u8(flag).u16(0xBEEF).b;
        Reader r(bytes);
        auto d = DevicePropDesc::read(r, false);
        ASSERT_TRUE(d.ok());
        EXPECT_TRUE(d->form.is_none());
        EXPECT_EQ(r.position(), 10u);  // right after the flag byte
        EXPECT_TRUE(d->allowed_values().empty());
    }
}

TEST(DevicePropDesc, ExtendedDescriptionsReadInARow) {
    Bytes_ b;
    b.u16(0x5004).u16(0x0002).u8(1).u8(1).u8(3).u8(4).u8(1).u8(1).u8(9).u8(2);   // UINT8 range 1..9 step 2
    b.u16(0xD20D).u16(0xFFFF).u8(1).u8(0).str("").str("Av").u8(2).u16(0);      // string, empty enumeration
    b.u16(0x5010).u16(0x0003).u8(0).u8(1).u16(0).u16(0xFFFD).u8(0);             // INT16 -3, no form
    // One reader goes through all three. Nothing in the data says how long a description is, so
    // each has to consume exactly its own bytes or the next one starts in the wrong place.
    Reader r(b.b);
    auto first = DevicePropDesc::read(r, true);
    auto second = DevicePropDesc::read(r, true);
    auto third = DevicePropDesc::read(r, true);
    ASSERT_TRUE(first.ok() && second.ok() && third.ok());
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(first->allowed_values(), (std::vector<uint64_t>{1, 3, 5, 7, 9}));
    // Its access byte is 1 but its enabled byte is 0.
    EXPECT_FALSE(second->writable);
    EXPECT_EQ(second->current, PropValue::from_str("Av"));
    // An enumeration without members is still an enumeration and differs from having no form, for
    // which is_none() holds.
    ASSERT_NE(second->form.enumeration(), nullptr);
    EXPECT_TRUE(second->form.enumeration()->values.empty());
    EXPECT_EQ(third->current, PropValue::from_int(-3));
}

TEST(DevicePropDesc, AFailingFieldFailsTheWholeDescription) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string display;
    };
    // Each offset is the sum of the fields before it: the missing enumeration member is due at 2 +
    // 2 + 1 + 2 + 2 + 1 + 2 + 2 = 14. The count of 65535 members is not rejected up front, as an
    // array count would be. Reading starts, the first member is fine, and the second fails at
    // offset 20.
    const Case cases[] = {
        {"unsupported_type", Bytes_{}.u16(0x5001).u16(0x000B).u8(1).u8(0).b,
         "protocol error: unsupported data type 0x000b"},
        {"enum_member_missing", Bytes_{}.u16(0x5001).u16(0x0004).u8(1).u16(1).u16(1).u8(2).u16(2).u16(1).b,
         "protocol error: dataset truncated: need 2 bytes at offset 14, have 0"},
        {"range_step_missing", Bytes_{}.u16(0x5001).u16(0x0002).u8(1).u8(1).u8(1).u8(1).u8(0).u8(9).b,
         "protocol error: dataset truncated: need 1 bytes at offset 10, have 0"},
        {"enum_count_beyond_data", Bytes_{}.u16(0x5001).u16(0x0006).u8(1).u32(1).u32(1).u8(2).u16(0xFFFF).u32(7).b,
         "protocol error: dataset truncated: need 4 bytes at offset 20, have 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.bytes);
        auto d = DevicePropDesc::read(r, false);
        ASSERT_FALSE(d.ok());
        EXPECT_EQ(d.error().display(), c.display);
    }
}

PropForm range_of(PropValue min, PropValue max, PropValue step) {
    return PropForm{PropForm::Range{std::move(min), std::move(max), std::move(step)}};
}

struct AllowedCase {
    const char* name;
    PropForm form;
    std::vector<uint64_t> values;
    friend void PrintTo(const AllowedCase& c, std::ostream* os) { *os << c.name; }
};

class AllowedValues : public ::testing::TestWithParam<AllowedCase> {};

TEST_P(AllowedValues, FollowTheForm) {
    // Just the form is set; the other fields keep their defaults, so the expected values follow
    // from the form alone.
    DevicePropDesc d;
    d.form = GetParam().form;
    EXPECT_EQ(d.allowed_values(), GetParam().values);
}

// Gives count values in a row, starting at from: iota(0, 513) ends at 512.
std::vector<uint64_t> iota(uint64_t from, uint64_t count) {
    std::vector<uint64_t> v;
    for (uint64_t i = 0; i < count; ++i) v.push_back(from + i);
    return v;
}

auto U = PropValue::from_uint;
auto I = PropValue::from_int;

// A range lists min, min + step and so on up to max, but gives an empty list when it has more than
// 512 steps; 512 steps make 513 values because both ends count. Bounds are compared as signed:
// INT64_MAX - INT64_MIN wraps to -1 and is treated like a max below min. Negative values appear as
// 64-bit patterns, so -3 is ~0 - 2. A string bound empties a range, whereas an enumeration leaves
// out just the members that are not integers and keeps the wire order of the rest.
INSTANTIATE_TEST_SUITE_P(
    Forms, AllowedValues,
    ::testing::Values(
        AllowedCase{"none_is_empty", PropForm{}, {}},
        AllowedCase{"range_on_grid_includes_max", range_of(U(100), U(200), U(25)), {100, 125, 150, 175, 200}},
        AllowedCase{"range_off_grid_stops_below_max", range_of(U(0), U(10), U(3)), {0, 3, 6, 9}},
        AllowedCase{"range_of_1000_steps_is_empty", range_of(U(0), U(1000), U(1)), {}},
        AllowedCase{"range_of_512_steps_gives_513", range_of(U(0), U(512), U(1)), iota(0, 513)},
        AllowedCase{"range_of_513_steps_is_empty", range_of(U(0), U(513), U(1)), {}},
        AllowedCase{"step_zero_is_empty", range_of(U(0), U(10), U(0)), {}},
        AllowedCase{"negative_step_is_empty", range_of(I(0), I(10), I(-1)), {}},
        AllowedCase{"max_below_min_is_empty", range_of(U(10), U(0), U(1)), {}},
        AllowedCase{"single_value_range", range_of(U(7), U(7), U(1)), {7}},
        AllowedCase{"int8_range_gives_patterns", range_of(I(-3), I(3), I(1)),
                    {~uint64_t(0) - 2, ~uint64_t(0) - 1, ~uint64_t(0), 0, 1, 2, 3}},
        AllowedCase{"wrapping_difference_is_negative", range_of(I(INT64_MIN), I(INT64_MAX), I(1)), {}},
        AllowedCase{"string_bound_is_empty", range_of(U(0), PropValue::from_str("9"), U(1)), {}},
        AllowedCase{"enum_in_wire_order", PropForm{PropForm::Enum{{U(300), U(100), U(200)}}}, {300, 100, 200}},
        AllowedCase{"enum_of_strings_is_empty",
                    PropForm{PropForm::Enum{{PropValue::from_str("a"), PropValue::from_str("b")}}}, {}},
        AllowedCase{"enum_leaves_out_arrays", PropForm{PropForm::Enum{{PropValue::from_array({1}), I(-1)}}},
                    {~uint64_t(0)}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DevicePropDesc, EncodesTheStandardFormAndReadsBack) {
    DevicePropDesc d;
    d.code = 0x5007;
    d.datatype = 0x0004;
    d.writable = true;
    d.factory = U(280);
    d.current = U(400);
    d.form = PropForm{PropForm::Enum{{U(280), U(400), U(560)}}};
    auto bytes = d.encode();
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(*bytes, Bytes_{}.u16(0x5007).u16(4).u8(1).u16(280).u16(400).u8(2).u16(3).u16(280).u16(400).u16(560).b);
    Reader r(*bytes);
    // Read with extended off, because encode() writes no enabled byte after the access byte.
    EXPECT_EQ(*DevicePropDesc::read(r, false), d);

    DevicePropDesc range = d;
    range.datatype = 0x0001;
    range.writable = false;
    range.factory = I(0);
    range.current = I(-2);
    range.form = range_of(I(-3), I(3), I(1));
    auto range_bytes = range.encode();
    ASSERT_TRUE(range_bytes.ok()) << range_bytes.error().display();
    Reader rr(*range_bytes);
    EXPECT_EQ(*DevicePropDesc::read(rr, false), range);
}

TEST(DevicePropDesc, EncodeStopsAtTheFirstValueThatCannotBeWritten) {
    DevicePropDesc d;
    d.datatype = 0x0004;
    // The first member can be written as a UINT16 and the second cannot. The whole encoding fails
    // then, so a caller does not get a description with a shortened enumeration.
    d.form = PropForm{PropForm::Enum{{U(1), PropValue::from_str("x")}}};
    EXPECT_EQ(d.encode().error().display(), "protocol error: expected integer value");
    // The form is cleared below, so the failure has to come from the default or current value.
    // Their preset passes the check for an integer, and the message is therefore about the type
    // code.
    d.datatype = 0x4004;
    d.form = PropForm{};
    EXPECT_EQ(d.encode().error().display(), "protocol error: cannot encode data type 0x4004");
}

// The part with a fixed size: eleven 4-byte and four 2-byte fields, 52 bytes in all. The sequence
// number, 42, is the last field and starts at offset 48.
Bytes object_fixed_part() {
    return Bytes_{}
        .u32(0x00010001)
        .u16(0x3801)
        .u16(0)
        .u32(5242880)
        .u16(0x3808)
        .u32(8192)
        .u32(160)
        .u32(120)
        .u32(6000)
        .u32(4000)
        .u32(24)
        .u32(0)
        .u16(0)
        .u32(0)
        .u32(42)
        .b;
}

TEST(ObjectInfo, ParsesTheFixedPartAndTheStrings) {
    Bytes bytes = object_fixed_part();
    ASSERT_EQ(bytes.size(), 52u);
    // Starts the builder with the fixed part already in it, so the four strings are added right
    // behind: file name, capture date, modification date and keywords.
    Bytes_ tail{bytes};
    tail.str("IMG_0042.JPG").str("20261215T101500").str("").str("kw");
    auto o = ObjectInfo::parse(tail.b);
    ASSERT_TRUE(o.ok()) << o.error().display();
    EXPECT_EQ(o->storage_id, 0x00010001u);
    EXPECT_EQ(o->object_format, 0x3801);
    EXPECT_EQ(o->compressed_size, 5242880u);
    EXPECT_EQ(o->thumb_format, 0x3808);
    EXPECT_EQ(o->thumb_compressed_size, 8192u);
    EXPECT_EQ(o->thumb_width, 160u);
    EXPECT_EQ(o->thumb_height, 120u);
    EXPECT_EQ(o->image_width, 6000u);
    EXPECT_EQ(o->image_height, 4000u);
    EXPECT_EQ(o->image_bit_depth, 24u);
    EXPECT_EQ(o->sequence_number, 42u);
    EXPECT_EQ(o->filename, "IMG_0042.JPG");
    EXPECT_EQ(o->capture_date, "20261215T101500");
    EXPECT_EQ(o->modification_date, "");
    EXPECT_EQ(o->keywords, "kw");
    EXPECT_EQ(o->encode(), tail.b);
}

TEST(ObjectInfo, OnlyTheFixedPartIsRequired) {
    Bytes fixed = object_fixed_part();
    // With no byte left for any string, parsing still succeeds and the strings are empty, while a
    // single byte less in the fixed part is an error.
    auto exact = ObjectInfo::parse(fixed);
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->filename, "");
    EXPECT_EQ(exact->keywords, "");

    // 51 bytes leave 3 for the sequence number at offset 48.
    EXPECT_EQ(ObjectInfo::parse(ByteView(fixed).first(51)).error().display(),
              "protocol error: dataset truncated: need 4 bytes at offset 48, have 3");
    EXPECT_EQ(ObjectInfo::parse(ByteView(fixed).first(3)).error().display(),
              "protocol error: dataset truncated: need 4 bytes at offset 0, have 3");
}

TEST(ObjectInfo, ACutStringReadsAsEmptyAndReadingGoesOn) {
    // The file name is whole; the capture date claims 3 units but has one; the
    // reader goes on after its count byte, so its unit bytes 'A', 0 are read as
    // a count byte of 65 (cut again) and a count byte of 0.
    Bytes_ b{object_fixed_part()};
    // The modification date gets the count 65 and is cut, and the keywords get the count 0. The
    // file name in front is not affected by the damage behind it.
    b.str("A.JPG").u8(3).u16('A');
    auto o = ObjectInfo::parse(b.b);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->filename, "A.JPG");
    EXPECT_EQ(o->capture_date, "");
    EXPECT_EQ(o->modification_date, "");
    EXPECT_EQ(o->keywords, "");
}

TEST(ObjectInfo, RoundTripsThroughTheEncoder) {
    ObjectInfo o;
    o.storage_id = 0x00020001;
    o.object_format = 0xB103;
    // This size and the parent below have the top bit set, so a detour through a signed 32-bit
    // value would be likely to show.
    o.compressed_size = 0xFFFFFFFE;
    o.association_type = 1;
    o.parent_object = 0x90000000;
    o.filename = "DSC_\xC3\xA9.NEF";
    // 254 units is the longest text a PTP string can hold next to its terminator. One more
    // character would be cut while encoding, and the comparison would fail.
    o.keywords = std::string(254, 'k');
    EXPECT_EQ(*ObjectInfo::parse(o.encode()), o);
}

}  // namespace
}  // namespace kiravo::ptp
