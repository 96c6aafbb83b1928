// Chooses, once per connection, the driver that speaks to the camera.
#pragma once

#include "clock.h"
#include "drivers/driver.h"
#include "ptp/types.h"

#include <optional>

namespace kiravo::drivers {

// Never fails: any camera gets at least the generic driver.
DriverPtr select_driver(const ptp::DeviceInfo& info, std::optional<uint16_t> usb_vendor_id,
                        Clock& clock = Clock::system());

}  // namespace kiravo::drivers
