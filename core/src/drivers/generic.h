// The driver for any camera that speaks plain PTP and has no driver of its
// own, and for Canon bodies without the EOS event operation: the standard
// exposure properties, InitiateCapture, the ObjectAdded and DevicePropChanged
// events and the standard download. It offers no live view.
#pragma once

#include "clock.h"
#include "drivers/driver.h"

namespace kiravo::drivers {

// A fresh generic driver reporting `brand` (Canon or Generic), with no
// property descriptions read yet. The clock is borrowed for the driver's life.
DriverPtr make_generic_driver(Clock& clock, Brand brand);

}  // namespace kiravo::drivers
