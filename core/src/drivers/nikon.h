#pragma once

#include "clock.h"
#include "drivers/driver.h"

namespace kiravo::drivers {

DriverPtr make_nikon_driver(Clock& clock);

}  // namespace kiravo::drivers
