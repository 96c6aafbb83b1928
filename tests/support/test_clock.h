// A clock that only moves when told to: sleep_for advances it at once.
#pragma once

#include "clock.h"

#include <atomic>
#include <vector>

namespace kiravo::testing {

class TestClock final : public Clock {
public:
    time_point now() const override { return time_point(duration(now_.load())); }
    void sleep_for(duration d) override {
        sleeps_.push_back(d);
        advance(d);
    }
    void advance(duration d) { now_ += d.count(); }
    const std::vector<duration>& sleeps() const { return sleeps_; }

private:
    std::atomic<duration::rep> now_{duration(std::chrono::hours(1)).count()};
    std::vector<duration> sleeps_;
};

}  // namespace kiravo::testing
