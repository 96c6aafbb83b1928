// A PTP session opened over a scripted transport, for driver tests: the
// camera describes itself with the given DeviceInfo and accepts the session.
#pragma once

#include "ptp/ptp.h"
#include "scripted_transport.h"

#include <memory>

namespace kiravo::testing {

// Opens the session and then forgets the opening transactions, so the
// script's `sent` holds only what the code under test sends.
ptp::Ptp open_scripted_ptp(const std::shared_ptr<TransportScript>& script, const ptp::DeviceInfo& info);

// A DeviceInfo with the given operations and properties.
ptp::DeviceInfo device_info_with(std::vector<uint16_t> ops, std::vector<uint16_t> props = {},
                                 uint32_t vendor_extension = 0);

}  // namespace kiravo::testing
