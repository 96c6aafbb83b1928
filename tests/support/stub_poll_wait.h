// The session's poll wait as a driver sees it, for driver tests: a command
// is reported queued from a chosen check on; waits sleep the clock unless
// one is queued.
#pragma once

#include "clock.h"
#include "drivers/driver.h"

#include <vector>

namespace kiravo::testing {

class StubPollWait final : public drivers::PollWait {
public:
    // A command is queued from the `command_at`-th look on (0: from the start).
    StubPollWait(Clock& clock, int command_at) : clock_(clock), command_at_(command_at) {}

    bool wait(Clock::duration d) override {
        waits.push_back(d);
        if (command_waiting()) return true;
        clock_.sleep_for(d);
        return false;
    }
    bool command_waiting() const override { return looks_++ >= command_at_; }

    std::vector<Clock::duration> waits;

private:
    Clock& clock_;
    int command_at_;
    mutable int looks_ = 0;
};

}  // namespace kiravo::testing
