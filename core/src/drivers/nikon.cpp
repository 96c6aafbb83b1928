#include "drivers/nikon.h"

namespace kiravo::drivers {

DriverPtr make_nikon_driver(Clock&) { return nullptr; }

}  // namespace kiravo::drivers
