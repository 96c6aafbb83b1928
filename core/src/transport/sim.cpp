#include "transport/sim.h"

namespace kiravo::transport {

std::vector<DeviceDescriptor> simulated_devices() {
    return {
        DeviceDescriptor{"sim:canon", "Simulated Canon EOS", true, Brand::Canon},
        DeviceDescriptor{"sim:generic", "Simulated PTP camera", true, Brand::Generic},
    };
}

Result<TransportPtr> open_simulator(SimKind) { return Error::unsupported("camera simulator"); }

}  // namespace kiravo::transport
