#pragma once

#include "clock.h"
#include "drivers/driver.h"

namespace kiravo::drivers {

DriverPtr make_generic_driver(Clock& clock, Brand brand);

}  // namespace kiravo::drivers
