// Chooses, once per connection, the driver that speaks to the camera.
#pragma once

#include "clock.h"
#include "drivers/driver.h"
#include "ptp/types.h"

#include <optional>

namespace kiravo::drivers {

enum class DriverKind : uint8_t { CanonEos, Nikon, Sony, Generic };

// Which driver a camera gets and the brand it will report.
struct DriverChoice {
    DriverKind kind = DriverKind::Generic;
    Brand brand = Brand::Generic;
    bool operator==(const DriverChoice&) const = default;
};

// The decision alone: by the PTP vendor extension, else by the USB vendor id,
// else the generic driver. A Canon body without the EOS event operation gets
// the generic driver reporting Canon.
DriverChoice choose_driver(const ptp::DeviceInfo& info, std::optional<uint16_t> usb_vendor_id);

// A fresh driver of the chosen kind. Never fails: any camera gets at least the
// generic driver. The clock is borrowed for the driver's life.
DriverPtr select_driver(const ptp::DeviceInfo& info, std::optional<uint16_t> usb_vendor_id,
                        Clock& clock = Clock::system());

}  // namespace kiravo::drivers
