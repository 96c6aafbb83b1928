// The camera simulator: a simulated Canon EOS and a simulated generic PTP
// camera, spoken to through the same framing code as real cameras.
#pragma once

#include "transport/transport.h"

#include <vector>

namespace kiravo::transport {

enum class SimKind : uint8_t { Canon, Generic };

// The simulator's two cameras, as discovery lists them.
std::vector<DeviceDescriptor> simulated_devices();
// A fresh simulated camera behind PtpUsb over SimPipe.
Result<TransportPtr> open_simulator(SimKind kind);

}  // namespace kiravo::transport
