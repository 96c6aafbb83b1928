#include "drivers/sony.h"

namespace kiravo::drivers {

DriverPtr make_sony_driver(Clock&) { return nullptr; }

}  // namespace kiravo::drivers
