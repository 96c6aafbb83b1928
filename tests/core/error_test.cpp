/*
 * Pins down the texts and fields of Error and the way the KIRAVO_TRY and KIRAVO_CHECK macros pass
 * errors on. A table of cases compares what display() shows for each kind, and single tests cover
 * the hint, the stored fields, the cause and the debug dump. The helpers half, quarter and even
 * exist to run the macros inside functions that return early. The expected I/O texts are the
 * system's own English messages with Linux error numbers.
 */
#include "error.h"

#include <gtest/gtest.h>

#include <ostream>

#include <cerrno>

namespace kiravo {
namespace {

struct DisplayCase {
    const char* name;
    Error error;
    std::string display;
    // GoogleTest finds this by argument-dependent lookup and prints the case name in a failure,
    // instead of a dump of the bytes.
    friend void PrintTo(const DisplayCase& c, std::ostream* os) { *os << c.name; }
};

class ErrorDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ErrorDisplay, ShowsThePrefixAndTheMessage) { EXPECT_EQ(GetParam().error.display(), GetParam().display); }

// The hint follows the response code, not the operation: 0x200F gets it for both 0x1002 and
// 0x9128, while 0x2019 does not. Codes are padded to four digits, so 0x00AB shows as 0x00ab. The
// case names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Variants, ErrorDisplay,
    ::testing::Values(
        DisplayCase{"usb", Error::usb("pipe stalled"), "USB error: pipe stalled"},
        DisplayCase{"protocol", Error::protocol("bad"), "protocol error: bad"},
        DisplayCase{"timeout", Error::timeout("bulk IN read"), "timed out: bulk IN read"},
        DisplayCase{"unsupported", Error::unsupported("live view"), "not supported: live view"},
        DisplayCase{"disconnected", Error::disconnected(), "camera disconnected"},
        DisplayCase{"other_message_alone", Error::other("no camera connected"), "no camera connected"},
        DisplayCase{"other_empty_stays_empty", Error::other(""), ""},
        DisplayCase{"io_os_text", Error::io_errno(ENOENT), "I/O error: No such file or directory (os error 2)"},
        DisplayCase{"ptp_access_denied_gets_hint", ptp_error(0x1002, 0x200F),
                    "camera answered \"Access denied\" (0x200f) to operation 0x1002. Wake the camera and leave "
                    "playback or menus"},
        DisplayCase{"ptp_hint_for_any_operation", ptp_error(0x9128, 0x200F),
                    "camera answered \"Access denied\" (0x200f) to operation 0x9128. Wake the camera and leave "
                    "playback or menus"},
        DisplayCase{"ptp_busy_no_hint", ptp_error(0x1002, 0x2019),
                    "camera answered \"Device busy\" (0x2019) to operation 0x1002"},
        DisplayCase{"ptp_unknown_code", ptp_error(0x1016, 0x2011),
                    "camera answered \"Unknown response\" (0x2011) to operation 0x1016"},
        DisplayCase{"ptp_zero_padded_lower_case_hex", ptp_error(0x000A, 0x00AB),
                    "camera answered \"Unknown response\" (0x00ab) to operation 0x000a"},
        DisplayCase{"ptp_vendor_name", ptp_error(0x9116, 0xA102),
                    "camera answered \"Not ready (Canon)\" (0xa102) to operation 0x9116"}),
    [](const auto& info) { return std::string(info.param.name); });

// The 45 characters include the full stop and space that join the hint to the message. The base is
// checked first, since the subtraction means nothing unless the text starts with it.
TEST(ErrorHint, IsExactlyTheWakeHintOf45Characters) {
    std::string text = ptp_error(0x1001, 0x200F).display();
    std::string base = "camera answered \"Access denied\" (0x200f) to operation 0x1001";
    ASSERT_EQ(text.substr(0, base.size()), base);
    EXPECT_EQ(text.size() - base.size(), 45u);
}

TEST(ErrorPtp, KeepsItsFields) {
    Error e = ptp_error(0x9128, 0x2019);
    EXPECT_TRUE(e.is(Error::Kind::Ptp));
    EXPECT_EQ(e.op(), 0x9128);
    EXPECT_EQ(e.code(), 0x2019);
    EXPECT_EQ(e.name(), "Device busy");
}

// The cause is the system's text without the prefix that display() puts before it, so a caller
// showing both would repeat the message.
TEST(ErrorCause, OnlyIoHasOneAndItIsTheOsText) {
    Error io = Error::io_errno(EACCES);
    ASSERT_TRUE(io.cause().has_value());
    EXPECT_EQ(*io.cause(), "Permission denied (os error 13)");
    EXPECT_EQ(io.display(), "I/O error: " + *io.cause());
    ASSERT_NE(io.io_error(), nullptr);
    EXPECT_EQ(io.io_error()->os_code, EACCES);
    EXPECT_EQ(io.io_error()->kind, "PermissionDenied");

    // The other kinds have neither a cause nor I/O details, so callers must check before
    // dereferencing.
    for (const Error& e : {Error::usb("x"), Error::protocol("x"), ptp_error(1, 0x2002), Error::timeout("x"),
                           Error::unsupported("x"), Error::disconnected(), Error::other("x")}) {
        SCOPED_TRACE(e.display());
        EXPECT_FALSE(e.cause().has_value());
        EXPECT_EQ(e.io_error(), nullptr);
    }
}

// The dump escapes quotes inside strings and prints codes in decimal: 0x1002 appears as 4098 and
// 0x2019 as 8217.
TEST(ErrorDebug, IsTheStructuralDump) {
    EXPECT_EQ(Error::usb("a \"b\"").debug(), "Usb(\"a \\\"b\\\"\")");
    EXPECT_EQ(Error::protocol("x").debug(), "Protocol(\"x\")");
    EXPECT_EQ(ptp_error(0x1002, 0x2019).debug(), "Ptp { op: 4098, code: 8217, name: \"Device busy\" }");
    EXPECT_EQ(Error::disconnected().debug(), "Disconnected");
    EXPECT_EQ(Error::other("").debug(), "Other(\"\")");
    EXPECT_EQ(Error::io_errno(ENOENT).debug(), "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
}

Result<int> half(int v) {
    if (v % 2) return Error::other("odd");
    return v / 2;
}

// KIRAVO_TRY declares the variable and returns from the function on an error. For 6, the first
// half gives 3 and the second fails on it, so q is never used; for 8 the steps give 4 and then 2.
Result<int> quarter(int v) {
    KIRAVO_TRY(int h, half(v));
    KIRAVO_TRY(int q, half(h));
    return q;
}

// KIRAVO_CHECK drops the value and passes on only the error, which lets a function returning
// Status call one that returns a Result.
Status even(int v) {
    KIRAVO_CHECK(half(v));
    return {};
}

TEST(ErrorMacros, PassTheFirstErrorOnAndBindValues) {
    EXPECT_EQ(*quarter(8), 2);
    ASSERT_FALSE(quarter(6).ok());
    EXPECT_EQ(quarter(6).error().display(), "odd");
    EXPECT_TRUE(even(4).ok());
    EXPECT_EQ(even(3).error(), Error::other("odd"));
}

}  // namespace
}  // namespace kiravo
