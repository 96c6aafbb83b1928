// The error report text of a failed call, and panic texts.
#include "report.h"

#include <gtest/gtest.h>

namespace kiravo::bridge {
namespace {

TEST(ErrorReportText, DisplayCausesAndTrace) {
    struct Case {
        const char* name;
        ErrorReport report;
        std::string expected;
    };
    // A single cause is indented by four spaces and not numbered; several are numbered from 0.
    // Further lines of a cause line up with its text: "at block 7" gets seven spaces, four of
    // indent and three for the width of "1: ". Setting the trace explicitly keeps the results
    // independent of the backtrace switch.
    const Case cases[] = {
        {"bare_message", ErrorReport::message("no camera connected").with_backtrace(std::nullopt),
         "no camera connected"},
        {"io_error_lists_its_cause", ErrorReport::from(Error::io_errno(2)).with_backtrace(std::nullopt),
         "I/O error: No such file or directory (os error 2)\n\nCaused by:\n    No such file or directory (os error 2)"},
        {"trace_trimmed_at_the_end",
         ErrorReport::message("camera session has ended").with_backtrace("   0: a\n   1: b \n\n"),
         "camera session has ended\n\nStack backtrace:\n   0: a\n   1: b"},
        {"several_causes_are_numbered",
         ErrorReport::chain("could not save", {"disk full", "write failed\nat block 7"}).with_backtrace(std::nullopt),
         "could not save\n\nCaused by:\n    0: disk full\n    1: write failed\n       at block 7"},
        {"one_multi_line_cause_is_indented",
         ErrorReport::chain("top", {"first\nsecond"}).with_backtrace(std::nullopt),
         "top\n\nCaused by:\n    first\n    second"},
        {"ptp_error_has_no_cause", ErrorReport::from(ptp_error(0x1002, 0x2019)).with_backtrace(std::nullopt),
         "camera answered \"Device busy\" (0x2019) to operation 0x1002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.report.text(), c.expected);
    }
}

TEST(ErrorReportText, StackTraceIsCapturedOnlyWhenSwitchedOn) {
    // The switch outlives a test, so its old value is put back at the end.
    bool was = backtraces_enabled();
    set_backtraces_enabled(false);
    EXPECT_FALSE(ErrorReport::message("x").backtrace().has_value());
    EXPECT_FALSE(Panic("y").backtrace().has_value());
    set_backtraces_enabled(true);
    // The trace is taken when the report is made, so the switch must be on before this line.
    auto report = ErrorReport::message("x");
    ASSERT_TRUE(report.backtrace().has_value());
    EXPECT_NE(report.text().find("\n\nStack backtrace:\n   0: "), std::string::npos);
    set_backtraces_enabled(was);
}

TEST(PanicText, MessageThenTraceOrPlaceholder) {
    bool was = backtraces_enabled();
    set_backtraces_enabled(false);
    EXPECT_EQ(panic_text(std::make_exception_ptr(Panic("fd != -1"))), "fd != -1");
    EXPECT_EQ(panic_text(std::make_exception_ptr(std::runtime_error("spawn camera thread"))), "spawn camera thread");
    // A thrown int is no std::exception and has no text to show, so it gets the placeholder, as
    // does a Panic whose message is empty.
    EXPECT_EQ(panic_text(std::make_exception_ptr(42)), "panic without a message");
    EXPECT_EQ(panic_text(std::make_exception_ptr(Panic(""))), "panic without a message");
    set_backtraces_enabled(true);
    std::string traced = panic_text(std::make_exception_ptr(Panic("boom")));
    // A panic's trace follows its message on the next line, without the blank line and "Stack
    // backtrace:" heading that an error report puts between them.
    EXPECT_EQ(traced.rfind("boom\n   0: ", 0), 0u) << traced;
    set_backtraces_enabled(was);
}

}  // namespace
}  // namespace kiravo::bridge
