// The cameras the user can choose, and opening one by its identifier.
#pragma once

#include "transport/transport.h"

#include <string_view>
#include <vector>

namespace kiravo::transport {

// USB cameras first, in enumeration order, then (when asked) the simulated
// ones. Never fails: a failed USB enumeration is logged and skipped.
std::vector<DeviceDescriptor> list_devices(bool include_simulated);
// "sim:..." opens the simulator, "usb:..." a USB camera.
Result<TransportPtr> open_device(std::string_view id);

}  // namespace kiravo::transport
