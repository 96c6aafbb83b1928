// The seam between the PTP layers and the physical links: one open link to one
// camera, and the description of a camera the user can choose.
#pragma once

#include "error.h"
#include "ptp/data.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kiravo::transport {

using std::chrono::milliseconds;

// One open link to a camera. Operations block the caller; a transport is used
// by one thread at a time. Destroying it closes the link.
class Transport {
public:
    struct Reply {
        ptp::Response response;
        ptp::Bytes data;  // empty when the camera sent no data phase
    };

    virtual ~Transport() = default;
    // One complete transaction; `data_out` (even empty) adds a data-out phase.
    // The response code is returned as received.
    virtual Result<Reply> execute(const ptp::Command& command, const ptp::Bytes* data_out) = 0;
    // Waits at most `timeout` for one event; none when nothing arrived.
    virtual Result<std::optional<ptp::Response>> poll_event(milliseconds timeout) = 0;
    virtual std::optional<uint16_t> usb_vendor_id() const = 0;
};

using TransportPtr = std::unique_ptr<Transport>;

enum class Brand : uint8_t { Canon = 0, Nikon = 1, Sony = 2, Generic = 3 };

// The USB vendor ids of the camera makers with drivers of their own.
inline constexpr uint16_t kVendorCanon = 0x04A9;
inline constexpr uint16_t kVendorNikon = 0x04B0;
inline constexpr uint16_t kVendorSony = 0x054C;

std::string_view brand_text(Brand brand);

struct DeviceDescriptor {
    std::string id;    // "usb:vvvv:pppp:SERIAL", "usb:vvvv:pppp:#K", "sim:canon", "sim:generic"
    std::string name;  // display name
    bool simulated = false;
    Brand brand = Brand::Generic;
    bool operator==(const DeviceDescriptor&) const = default;
};

}  // namespace kiravo::transport
