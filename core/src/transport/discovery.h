// The cameras the user can choose, and opening one by its identifier.
#pragma once

#include "transport/transport.h"

#include <string_view>
#include <vector>

namespace kiravo::transport {

namespace usb {
class UsbHost;
}

// USB cameras first, in enumeration order, then (when asked) the simulated
// ones. Never fails: a failed USB enumeration is logged and skipped.
// Runs on a bridge worker; it only reads the system's device list.
std::vector<DeviceDescriptor> list_devices(bool include_simulated);
std::vector<DeviceDescriptor> list_devices(usb::UsbHost& host, bool include_simulated);

// "sim:NAME" opens the simulator's camera NAME, "usb:..." the USB camera with
// that whole identifier; anything else fails with "unknown device id '...'".
// Errors of the chosen implementation pass through unchanged.
Result<TransportPtr> open_device(std::string_view id);
Result<TransportPtr> open_device(usb::UsbHost& host, std::string_view id);

}  // namespace kiravo::transport
