/*
 * Provides the one shared steady clock, built on first use; the command channel recognises it by
 * address.
 */
#include "clock.h"

#include <thread>

namespace kiravo {

namespace {
class SystemClock final : public Clock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    void sleep_for(duration d) override { std::this_thread::sleep_for(d); }
};
}  // namespace

Clock& Clock::system() {
    static SystemClock clock;
    return clock;
}

}  // namespace kiravo
