/*
 * Pins down how single PTP values turn into bytes and back, with a 16-bit type code choosing the
 * layout. The tables feed hand-written bytes to a Reader, or a value to a Writer, and compare the
 * result; the reading side also checks how far the position moved. Failures are compared by their
 * full message, so a change of wording breaks these tests. One test joins both directions by
 * reading back what was written, and the last ones cover the 64-bit pattern of a value and the
 * conversion between UTF-8 and UTF-16.
 */
#include "ptp/data.h"

#include "alloc_limit.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cstring>

namespace kiravo::ptp {
namespace {

struct ReadCase {
    const char* name;
    uint16_t type;
    Bytes bytes;
    PropValue expected;
    size_t consumed;
    friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderValue : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReaderValue, DecodesByTheDataType) {
    const ReadCase& c = GetParam();
    Bytes bytes = c.bytes;
    bytes.push_back(0xEE);  // a byte of the next field must stay unread
    Reader r(bytes);
    auto v = r.value(c.type);
    ASSERT_TRUE(v.ok()) << v.error().display();
    EXPECT_EQ(*v, c.expected) << v->debug();
    EXPECT_EQ(r.position(), c.consumed);
}

constexpr uint64_t kAllOnes = ~uint64_t(0);

// A 128-bit value uses up 16 bytes but keeps just the low 8, as an unsigned value even for the
// signed type. A string is one count byte and that many 16-bit units, so count 3 consumes 1 + 3 *
// 2 = 7 bytes. Signed array elements are kept as sign-extended 64-bit patterns: 0xFD is -3, which
// equals kAllOnes - 2. An array with count 0 does not fail on its element type, so 0x400B and
// 0x4000 succeed after the 4 count bytes.
INSTANTIATE_TEST_SUITE_P(
    Types, ReaderValue,
    ::testing::Values(
        ReadCase{"int8_sign_extends", 0x0001, {0xFF}, PropValue::from_int(-1), 1},
        ReadCase{"uint8_stays_unsigned", 0x0002, {0xFF}, PropValue::from_uint(255), 1},
        ReadCase{"int16_little_endian", 0x0003, {0x00, 0x80}, PropValue::from_int(-32768), 2},
        ReadCase{"uint16_little_endian", 0x0004, {0x34, 0x12}, PropValue::from_uint(0x1234), 2},
        ReadCase{"int32", 0x0005, {0xFE, 0xFF, 0xFF, 0xFF}, PropValue::from_int(-2), 4},
        ReadCase{"uint32", 0x0006, {0x78, 0x56, 0x34, 0x12}, PropValue::from_uint(0x12345678), 4},
        ReadCase{"int64", 0x0007, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, PropValue::from_int(-1), 8},
        ReadCase{"uint64", 0x0008, {1, 2, 3, 4, 5, 6, 7, 8}, PropValue::from_uint(0x0807060504030201), 8},
        ReadCase{"int128_low_half_as_uint", 0x0009, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 9, 9, 9, 9, 9, 9, 9, 9},
                 PropValue::from_uint(kAllOnes), 16},
        ReadCase{"uint128_low_half", 0x000A, {5, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1}, PropValue::from_uint(5), 16},
        ReadCase{"string", 0xFFFF, {3, 'O', 0, 'K', 0, 0, 0}, PropValue::from_str("OK"), 7},
        ReadCase{"array_uint16", 0x4004, {2, 0, 0, 0, 0x10, 0, 0x20, 0}, PropValue::from_array({0x10, 0x20}), 8},
        ReadCase{"array_int8_patterns", 0x4001, {2, 0, 0, 0, 0xFD, 3}, PropValue::from_array({kAllOnes - 2, 3}), 6},
        ReadCase{"array_uint128_low_halves", 0x400A, {1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1},
                 PropValue::from_array({7}), 20},
        ReadCase{"array_empty_of_non_integer_type", 0x400B, {0, 0, 0, 0}, PropValue::from_array({}), 4},
        ReadCase{"array_empty_of_type_zero", 0x4000, {0, 0, 0, 0}, PropValue::from_array({}), 4}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReadErrorCase {
    const char* name;
    uint16_t type;
    Bytes bytes;
    std::string display;
    friend void PrintTo(const ReadErrorCase& c, std::ostream* os) { *os << c.name; }
};

class ReaderValueError : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReaderValueError, FailsWithAProtocolError) {
    const ReadErrorCase& c = GetParam();
    Reader r(c.bytes);
    // A placeholder declared out here lets the result outlive the limit's scope, so the assertions
    // on it below can allocate freely.
    Result<PropValue> v = PropValue();
    {
        // Nothing is sized from a count before the count is checked.
        testing::AllocLimit limit(4096);
        v = r.value(c.type);
        EXPECT_EQ(limit.refused(), 0u);
    }
    ASSERT_FALSE(v.ok());
    EXPECT_TRUE(v.error().is(Error::Kind::Protocol));
    EXPECT_EQ(v.error().display(), c.display);
}

// The offsets show how a value is read. A 128-bit value is taken as two halves of 8 bytes, so 12
// bytes satisfy the first half and fail at offset 8 with 4 left. The string's count byte is
// already consumed when its units are found missing, hence offset 1. One element of type 0x400B
// passes the count check and fails on the type instead, unlike the empty array of that type, which
// is accepted.
INSTANTIATE_TEST_SUITE_P(
    Types, ReaderValueError,
    ::testing::Values(
        ReadErrorCase{"uint8_empty", 0x0002, {}, "protocol error: dataset truncated: need 1 bytes at offset 0, have 0"},
        ReadErrorCase{"uint32_short", 0x0006, {1, 2, 3}, "protocol error: dataset truncated: need 4 bytes at offset 0, have 3"},
        ReadErrorCase{"int128_needs_the_high_half", 0x0009, Bytes(12, 0),
                      "protocol error: dataset truncated: need 8 bytes at offset 8, have 4"},
        ReadErrorCase{"uint128_needs_the_low_half", 0x000A, Bytes(7, 0),
                      "protocol error: dataset truncated: need 8 bytes at offset 0, have 7"},
        ReadErrorCase{"type_0x000b", 0x000B, {1, 2, 3, 4}, "protocol error: unsupported data type 0x000b"},
        ReadErrorCase{"type_zero", 0x0000, {1}, "protocol error: unsupported data type 0x0000"},
        ReadErrorCase{"type_0xbfff", 0xBFFF, {1}, "protocol error: unsupported data type 0xbfff"},
        ReadErrorCase{"array_count_missing", 0x4006, {1, 0}, "protocol error: dataset truncated: need 4 bytes at offset 0, have 2"},
        ReadErrorCase{"array_of_10_uint32_in_20_bytes", 0x4006, [] {
                          // Ten elements of 4 bytes need 40, but only 24 - 4 = 20 follow the
                          // count.
                          Bytes b = {10, 0, 0, 0};
                          b.resize(24);
                          return b;
                      }(),
                      "protocol error: array of 10 elements exceeds dataset"},
        ReadErrorCase{"array_count_beyond_any_memory", 0x4008, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3},
                      "protocol error: array of 4294967295 elements exceeds dataset"},
        ReadErrorCase{"array_uint128_checked_at_16_bytes", 0x400A, [] {
                          // Two elements of 16 bytes need 32, and 31 follow the count. Checking
                          // against the 8 bytes that are kept of each element would wrongly let
                          // this pass.
                          Bytes b = {2, 0, 0, 0};
                          b.resize(4 + 31);
                          return b;
                      }(),
                      "protocol error: array of 2 elements exceeds dataset"},
        ReadErrorCase{"array_of_non_integer_type_fails_at_first_element", 0x400B, {1, 0, 0, 0, 0},
                      "protocol error: unsupported data type 0x000b"},
        ReadErrorCase{"string_units_missing", 0xFFFF, {2, 'A', 0},
                      "protocol error: dataset truncated: need 4 bytes at offset 1, have 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, TruncationNamesOffsetAndWhatIsLeft) {
    Bytes twelve(12);
    Reader r(twelve);
    ASSERT_TRUE(r.skip(10).ok());
    auto v = r.u32();
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().display(), "protocol error: dataset truncated: need 4 bytes at offset 10, have 2");
    EXPECT_EQ(r.position(), 10u);  // a failed read does not move
    // The two bytes left are still readable, because the failed four-byte read consumed nothing.
    EXPECT_EQ(*r.u16(), 0);
}

TEST(Reader, StringStopsAtTheFirstNulAndConsumesAllUnits) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string text;
        size_t consumed;
    };
    // The position always moves by 1 + 2 * count, even when the text ends earlier at a NUL, so the
    // next field is found in the right place. The units 0xD83D and 0xDE00 join to 0x10000 + 0x3D *
    // 0x400 + 0x200 = U+1F600, four bytes in UTF-8. A surrogate without its partner becomes
    // U+FFFD, and the unit after it is kept, as the 'x' shows.
    const Case cases[] = {
        {"count_zero_is_empty", {0, 'X', 0}, "", 1},
        {"units_after_nul_ignored", {3, 'A', 0, 0, 0, 'B', 0}, "A", 7},
        {"no_nul_uses_all_units", {2, 'h', 0, 'i', 0}, "hi", 5},
        {"non_ascii", {3, 0xE9, 0x00, 0xAC, 0x20, 0, 0}, "\xC3\xA9\xE2\x82\xAC", 7},
        {"surrogate_pair", {3, 0x3D, 0xD8, 0x00, 0xDE, 0, 0}, "\xF0\x9F\x98\x80", 7},
        {"unpaired_high_surrogate", {3, 0x3D, 0xD8, 'x', 0, 0, 0}, "\xEF\xBF\xBDx", 7},
        {"unpaired_low_surrogate", {2, 0x00, 0xDE, 0, 0}, "\xEF\xBF\xBD", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(c.bytes);
        auto s = r.string();
        ASSERT_TRUE(s.ok()) << s.error().display();
        EXPECT_EQ(*s, c.text);
        EXPECT_EQ(r.position(), c.consumed);
    }
}

TEST(Reader, U16ArrayChecksTheCountAgainstTheBytesFirst) {
    // Four count bytes and three elements of 2 bytes make 10; the 0xAA behind them belongs to the
    // next field.
    Bytes ok = {3, 0, 0, 0, 1, 0, 2, 0, 3, 0, 0xAA};
    Reader r(ok);
    EXPECT_EQ(*r.u16_array(), (std::vector<uint16_t>{1, 2, 3}));
    EXPECT_EQ(r.position(), 10u);

    // A count near 2^32 would ask for 8 GiB if it were reserved before the check.
    Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 1, 0};
    Reader h(huge);
    Result<std::vector<uint16_t>> a = std::vector<uint16_t>();
    {
        testing::AllocLimit limit(4096);
        a = h.u16_array();
        EXPECT_EQ(limit.refused(), 0u);
    }
    ASSERT_FALSE(a.ok());
    EXPECT_EQ(a.error().display(), "protocol error: array of 4294967295 elements exceeds dataset");

    // The second element has one of its two bytes. The error is about the count, not a truncated
    // read at that element, because the 3 bytes left are compared with the 4 needed before any
    // element is read.
    Bytes short_by_one = {2, 0, 0, 0, 1, 0, 2};
    Reader s(short_by_one);
    EXPECT_EQ(s.u16_array().error().display(), "protocol error: array of 2 elements exceeds dataset");
}

struct WriteCase {
    const char* name;
    uint16_t type;
    PropValue value;
    Bytes bytes;
    friend void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }
};

class WriterValue : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriterValue, EncodesTheLowBytesOfTheType) {
    Writer w;
    Status s = w.value(GetParam().type, GetParam().value);
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_EQ(w.data(), GetParam().bytes);
}

// Integers are cut to the width of the type without a range check, low byte first: 0x12345 as a
// 16-bit value drops the 1 and gives 0x45, 0x23. The sign does not matter either, so -1 fits a
// UINT8 as 0xFF. A string's count includes the terminating NUL, which is why "A" starts with 2,
// while an empty string is the count byte 0 alone.
INSTANTIATE_TEST_SUITE_P(
    Types, WriterValue,
    ::testing::Values(WriteCase{"minus_one_as_uint8_is_ff", 0x0002, PropValue::from_int(-1), {0xFF}},
                      WriteCase{"int8", 0x0001, PropValue::from_int(-3), {0xFD}},
                      WriteCase{"uint_cut_to_int16", 0x0003, PropValue::from_uint(0x12345), {0x45, 0x23}},
                      WriteCase{"uint16", 0x0004, PropValue::from_uint(400), {0x90, 0x01}},
                      WriteCase{"int32", 0x0005, PropValue::from_int(-2), {0xFE, 0xFF, 0xFF, 0xFF}},
                      WriteCase{"uint32", 0x0006, PropValue::from_uint(0x01020304), {4, 3, 2, 1}},
                      WriteCase{"int64", 0x0007, PropValue::from_int(-1), Bytes(8, 0xFF)},
                      WriteCase{"uint64", 0x0008, PropValue::from_uint(0x0102030405060708), {8, 7, 6, 5, 4, 3, 2, 1}},
                      WriteCase{"string", 0xFFFF, PropValue::from_str("A"), {2, 'A', 0, 0, 0}},
                      WriteCase{"empty_string", 0xFFFF, PropValue::from_str(""), {0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The kind of the value is judged first: an array value fails as "expected integer value" even
// when the type is an array. An integer gets past that check and then fails on the type code.
// Arrays and 128-bit integers can thus be read but not written.
TEST(Writer, ValueChecksKindBeforeType) {
    struct Case {
        const char* name;
        uint16_t type;
        PropValue value;
        const char* display;
    };
    const Case cases[] = {
        {"string_for_uint32", 0x0006, PropValue::from_str("5"), "protocol error: expected integer value"},
        {"array_for_uint16", 0x0004, PropValue::from_array({1}), "protocol error: expected integer value"},
        {"array_for_array_type", 0x4004, PropValue::from_array({1}), "protocol error: expected integer value"},
        {"uint_for_string", 0xFFFF, PropValue::from_uint(5), "protocol error: expected string value"},
        {"uint_for_array_type", 0x4006, PropValue::from_uint(5), "protocol error: cannot encode data type 0x4006"},
        {"uint_for_int128", 0x0009, PropValue::from_uint(5), "protocol error: cannot encode data type 0x0009"},
        {"int_for_type_zero", 0x0000, PropValue::from_int(1), "protocol error: cannot encode data type 0x0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        Status s = w.value(c.type, c.value);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().display(), c.display);
        // A refused value leaves the writer as it was, with no partial bytes that a caller would
        // have to remove.
        EXPECT_EQ(w.size(), 0u);
    }
}

// The count is a single byte and includes the terminator, so 255 leaves room for 254 units of
// text. The size is 1 + 254 * 2 + 2 = 511, and the terminator sits at bytes 509 and 510.
TEST(Writer, StringKeepsAtMost254Units) {
    Writer w;
    w.string(std::string(300, 'a'));
    ASSERT_EQ(w.size(), 511u);
    EXPECT_EQ(w.data()[0], 255);
    EXPECT_EQ(w.data()[1], 'a');
    EXPECT_EQ(w.data()[509], 0);
    EXPECT_EQ(w.data()[510], 0);

    // The cut falls after the 254th unit even inside a surrogate pair.
    Writer pair;
    // The text is 253 + 2 = 255 units, one too many. Unit 254 is the high surrogate 0xD83D, stored
    // at offset 1 + 253 * 2 = 507; its low half is dropped and the terminator follows.
    pair.string(std::string(253, 'a') + "\xF0\x9F\x98\x80");
    ASSERT_EQ(pair.size(), 1u + 254 * 2 + 2);
    EXPECT_EQ(pair.data()[0], 255);
    EXPECT_EQ(pair.data()[1 + 253 * 2], 0x3D);
    EXPECT_EQ(pair.data()[2 + 253 * 2], 0xD8);
}

TEST(Writer, StringReadsBackThroughTheReader) {
    for (std::string text : {std::string(), std::string("IMG_0001.CR3"), std::string("caf\xC3\xA9 \xF0\x9F\x93\xB7"), std::string(254, 'z')}) {
        SCOPED_TRACE(text);
        Writer w;
        // The 0x55 marks the end of the string. Reading it back proves that reader and writer
        // agree on the length as well as on the text. The last text has 254 units, the longest
        // that comes back uncut.
        w.string(text).u8(0x55);
        Reader r(w.data());
        EXPECT_EQ(*r.string(), text);
        EXPECT_EQ(*r.u8(), 0x55);
    }
}

TEST(PropValue, AsRawIsTheTwosComplementPattern) {
    // The sign fills all 64 bits whatever width the value had on the wire. Strings and arrays have
    // no such pattern and give an empty optional.
    EXPECT_EQ(PropValue::from_int(-1).as_raw(), ~uint64_t(0));
    EXPECT_EQ(PropValue::from_uint(255).as_raw(), 255u);
    EXPECT_FALSE(PropValue::from_str("x").as_raw().has_value());
    EXPECT_FALSE(PropValue::from_array({1}).as_raw().has_value());
}

TEST(Utf, BadUtf8BecomesReplacementAndLosesNothingAfterIt) {
    // The literals are split because a \x escape takes every hex digit that follows: without the
    // split, the 'A' here and the 'b' below would become part of the escape.
    EXPECT_EQ(utf8_to_utf16("\xE2" "A"), u"\uFFFDA");  // a sequence cut by the end of the text
    EXPECT_EQ(utf8_to_utf16("a\xFF" "b"), u"a\uFFFDb");
    EXPECT_EQ(utf8_to_utf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    EXPECT_EQ(utf16_to_utf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace kiravo::ptp
