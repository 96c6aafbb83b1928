#include "drivers/generic.h"

namespace kiravo::drivers {

DriverPtr make_generic_driver(Clock&, Brand) { return nullptr; }

}  // namespace kiravo::drivers
