#include "transport/discovery.h"

#include "transport/sim.h"

#include <fmt/format.h>

namespace kiravo::transport {

std::vector<DeviceDescriptor> list_devices(bool include_simulated) {
    return include_simulated ? simulated_devices() : std::vector<DeviceDescriptor>{};
}

Result<TransportPtr> open_device(std::string_view id) {
    if (id == "sim:canon") return open_simulator(SimKind::Canon);
    if (id == "sim:generic") return open_simulator(SimKind::Generic);
    return Error::other(fmt::format("unknown device id '{}'", id));
}

}  // namespace kiravo::transport
