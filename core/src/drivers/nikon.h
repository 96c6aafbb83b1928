// The Nikon driver: the standard exposure properties (shutter speed from
// Nikon's own property when offered), capture into the camera's memory,
// new images from the interrupt pipe, the event lists and an SDRAM probe,
// and live view with its orientation.
#pragma once

#include "clock.h"
#include "drivers/driver.h"

#include <cstdint>
#include <deque>
#include <string>
#include <utility>

namespace kiravo::drivers {

// A fresh driver for one connection; waits go through `clock`.
DriverPtr make_nikon_driver(Clock& clock);

// The label of Nikon's shutter speed (0xD100): a fraction of seconds with
// the numerator in the high and the denominator in the low 16 bits.
std::string nikon_shutter(const ptp::PropValue& value);

// The handles delivered in the last 10 s, so one image announced by two
// sources (or twice by one) is reported once.
class RecentHandles {
public:
    // True when the handle is to be delivered now; it is then recorded.
    // The camera-memory handle 0xFFFF0001 is never suppressed.
    bool first_time(uint32_t handle, Clock::time_point now);

private:
    std::deque<std::pair<uint32_t, Clock::time_point>> entries_;
};

}  // namespace kiravo::drivers
