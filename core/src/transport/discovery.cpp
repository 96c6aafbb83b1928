#include "transport/discovery.h"

#include "log.h"
#include "transport/sim.h"
#include "transport/usb.h"

#include <fmt/format.h>

namespace kiravo::transport {

namespace {

// The simulator's cameras by the name after "sim:"; the simulator refuses
// names it does not know.
Result<TransportPtr> open_simulated(std::string_view name) { return open_simulator(name); }

}  // namespace

std::vector<DeviceDescriptor> list_devices(usb::UsbHost& host, bool include_simulated) {
    std::vector<DeviceDescriptor> out;
    Result<std::vector<DeviceDescriptor>> cameras = usb::list(host);
    if (cameras.ok()) out = std::move(cameras).value();
    else log::warn(log::target::transport, "USB enumeration failed: {}", cameras.error().display());
    if (include_simulated) {
        std::vector<DeviceDescriptor> sims = simulated_devices();
        out.insert(out.end(), sims.begin(), sims.end());
    }
    return out;
}

std::vector<DeviceDescriptor> list_devices(bool include_simulated) {
    return list_devices(usb::UsbHost::system(), include_simulated);
}

Result<TransportPtr> open_device(usb::UsbHost& host, std::string_view id) {
    // Prefixes are matched byte for byte: "USB:..." is no USB identifier.
    if (id.size() >= 4 && id.substr(0, 4) == "sim:") return open_simulated(id.substr(4));
    if (id.size() >= 4 && id.substr(0, 4) == "usb:") return usb::open(host, id);
    return Error::other(fmt::format("unknown device id '{}'", id));
}

Result<TransportPtr> open_device(std::string_view id) { return open_device(usb::UsbHost::system(), id); }

}  // namespace kiravo::transport
