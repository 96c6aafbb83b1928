// Time as the drivers and the session see it. Production code uses the
// system's steady clock; tests pass a clock they advance themselves, so every
// time-out rule is checked at its boundary without waiting.
#pragma once

#include <chrono>

namespace kiravo {

class Clock {
public:
    using duration = std::chrono::steady_clock::duration;
    using time_point = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual time_point now() const = 0;
    virtual void sleep_for(duration d) = 0;

    // The steady clock of the system; lives for the whole process.
    static Clock& system();
};

}  // namespace kiravo
