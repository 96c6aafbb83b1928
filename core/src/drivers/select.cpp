#include "drivers/select.h"

#include "drivers/generic.h"

namespace kiravo::drivers {

DriverPtr select_driver(const ptp::DeviceInfo&, std::optional<uint16_t>, Clock& clock) {
    return make_generic_driver(clock, Brand::Generic);
}

}  // namespace kiravo::drivers
