/*
 * Checks which log records pass the filter and how Capture collects them. The filter is shared by
 * the whole process: configure and configure_from_env replace it, and a living Capture widens it
 * for a while. Each test therefore sets its own filter first, and the fixture puts the default
 * back afterwards.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kiravo::log {
namespace {

// Leaves the process-wide filter as the other tests expect it.
class LogFilter : public ::testing::Test {
protected:
    void TearDown() override { configure("info", "never"); }
};

TEST_F(LogFilter, FollowsTheFilterSyntax) {
    struct Case {
        const char* filter;
        std::string_view target;
        Level level;
        bool enabled;
    };
    // The longest matching target decides, wherever it stands in the list, and a target matches
    // itself and its sub-targets, not names that merely begin alike. If targets are given without
    // a default, the rest log errors only, whereas an empty filter means info.
    const Case cases[] = {
        {"warn", target::framing, Level::Warn, true},
        {"warn", target::framing, Level::Info, false},
        {"warn", target::ptp, Level::Error, true},
        {"WARN", target::ptp, Level::Warn, true},
        {"info", target::session, Level::Info, true},
        {"info", target::session, Level::Debug, false},
        {"info,kiravo_core::transport=trace", target::transport, Level::Trace, true},
        {"info,kiravo_core::transport=trace", target::framing, Level::Trace, true},  // sub-target
        {"info,kiravo_core::transport=trace", target::usb, Level::Trace, true},
        {"info,kiravo_core::transport=trace", target::ptp, Level::Trace, false},
        {"info,kiravo_core::transport=trace", target::ptp, Level::Info, true},
        {"info,kiravo_core::transport=trace", "kiravo_core::transporter", Level::Debug, false},  // not a sub-target
        {"trace,kiravo_core::transport=warn", target::framing, Level::Info, false},  // the longer prefix wins
        {"trace,kiravo_core::transport=warn", target::ptp, Level::Trace, true},
        {"kiravo_core::ptp=debug", target::ptp, Level::Debug, true},
        {"kiravo_core::ptp=debug", target::session, Level::Warn, false},  // no default given: errors only
        {"kiravo_core::ptp=debug", target::session, Level::Error, true},
        {"kiravo_core::ptp", target::ptp, Level::Trace, true},  // a bare target: everything of it
        {"off", target::ptp, Level::Error, false},
        {" debug , nonsense=loud ", target::drivers, Level::Debug, true},  // unknown parts are ignored
        {"", target::ptp, Level::Info, true},
        {"", target::ptp, Level::Debug, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "filter \"" << c.filter << "\" target " << c.target << " level "
                                          << int(c.level));
        // Each call replaces the whole filter, so no rule of an earlier case can affect a later
        // one.
        configure(c.filter, "never");
        EXPECT_EQ(enabled(c.target, c.level), c.enabled);
    }
}

TEST_F(LogFilter, CaptureKeepsRecordsWithTargetAndLevel) {
    configure("warn", "never");
    // The filter alone stops at warn; the debug record is kept because the capture asks for that
    // level, and the trace record lies below both.
    Capture capture(Level::Debug);
    warn(target::framing, "discarding response for transaction {} (expected {})", 3, 4);
    debug(target::ptp, "hello {}", "there");
    trace(target::ptp, "not kept");
    // An assertion that ends the test, since the next line reads the first record by index.
    ASSERT_EQ(capture.records().size(), 2u);
    EXPECT_EQ(capture.records()[0],
              (Record{Level::Warn, std::string(target::framing), "discarding response for transaction 3 (expected 4)"}));
    EXPECT_EQ(capture.records(target::ptp), (std::vector<Record>{{Level::Debug, std::string(target::ptp), "hello there"}}));
    capture.clear();
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(LogFilter, CaptureWidensTheFilterOnlyWhileItLives) {
    configure("error", "never");
    {
        Capture capture(Level::Trace);
        EXPECT_TRUE(enabled(target::ptp, Level::Trace));
    }
    EXPECT_FALSE(enabled(target::ptp, Level::Trace));
    EXPECT_FALSE(enabled(target::ptp, Level::Warn));
}

TEST_F(LogFilter, ReadsTheFilterFromTheEnvironment) {
    ::setenv("KIRAVO_LOG", "warn,kiravo_core::ptp=trace", 1);
    // The test calls this after each change of the variable, so that the new value is read. The
    // variable is removed again before the second call, which also keeps it from reaching later
    // tests in the process.
    configure_from_env();
    EXPECT_TRUE(enabled(target::ptp, Level::Trace));
    EXPECT_FALSE(enabled(target::framing, Level::Info));
    ::unsetenv("KIRAVO_LOG");
    configure_from_env();  // unset: info
    EXPECT_TRUE(enabled(target::framing, Level::Info));
    EXPECT_FALSE(enabled(target::framing, Level::Debug));
}

}  // namespace
}  // namespace kiravo::log
