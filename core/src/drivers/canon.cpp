#include "drivers/canon.h"

namespace kiravo::drivers {

DriverPtr make_canon_driver(Clock&) { return nullptr; }

}  // namespace kiravo::drivers
