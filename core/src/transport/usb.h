// The USB transport: finds PTP cameras among the USB devices, opens one (by
// identifier or from a file descriptor the caller holds), prepares its PTP
// interface so a session starts clean, and provides UsbPipe, the byte pipe over
// the interface's bulk and interrupt endpoints under the PTP framing.
#pragma once

#include "clock.h"
#include "transport/framing.h"
#include "transport/transport.h"
#include "transport/usb_host.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kiravo::transport::usb {

inline constexpr uint8_t kStillImageClass = 6;
inline constexpr uint8_t kVendorSpecificClass = 0xFF;
// Still-image class requests.
inline constexpr uint8_t kRequestGetDeviceStatus = 0x67;
inline constexpr uint8_t kRequestDeviceReset = 0x66;
inline constexpr milliseconds kClassRequestTimeout{2000};
inline constexpr int kStatusPollsAfterReset = 20;
inline constexpr milliseconds kStatusPollPause{100};
inline constexpr size_t kDrainReadSize = 65536;
inline constexpr milliseconds kDrainTimeout{50};

Brand brand_for_vendor(uint16_t vendor_id);

// A device that can be opened as a PTP camera.
struct Candidate {
    std::string id;  // "usb:vvvv:pppp:SERIAL" or "usb:vvvv:pppp:#K"
    UsbDeviceInfo device;
    uint8_t interface_number = 0;
};

// Every camera candidate, in the host's order. Listing and opening both go
// through here, so an identifier that was listed matches when it is opened.
Result<std::vector<Candidate>> candidates(UsbHost& host);
// The candidates as the user sees them.
Result<std::vector<DeviceDescriptor>> list(UsbHost& host);

// The bulk and interrupt pipes of a claimed PTP interface.
class UsbPipe {
public:
    // Claims the interface, finds its endpoints, resets the camera when it is
    // not idle and drains stale bytes from the bulk IN pipe. On failure every
    // step taken so far is undone (interface released, device closed).
    static Result<UsbPipe> create(DeviceHandlePtr device, uint8_t interface_number, uint16_t vendor_id,
                                  Clock& clock = Clock::system());

    // The PTP status code from Get Device Status; none when it failed.
    std::optional<uint16_t> device_status();

    Status write(ptp::ByteView bytes, milliseconds timeout);
    Result<size_t> read(std::span<uint8_t> buffer, milliseconds timeout);
    Result<std::optional<ptp::Bytes>> read_interrupt(milliseconds timeout);
    size_t max_packet_size() const { return link_->bulk_in.max_packet_size; }
    std::optional<uint16_t> vendor_id() const { return link_->vendor_id; }
    bool has_interrupt_endpoint() const { return link_->interrupt_in.has_value(); }

private:
    // Owns the device and the claim; its destructor abandons a pending
    // interrupt transfer, releases the interface and closes the device.
    struct Link {
        DeviceHandlePtr device;
        uint8_t interface_number = 0;
        bool claimed = false;
        EndpointDescriptor bulk_in, bulk_out;
        std::optional<EndpointDescriptor> interrupt_in;
        uint16_t vendor_id = 0;
        bool interrupt_pending = false;
        Clock* clock = nullptr;
        ~Link();
    };

    explicit UsbPipe(std::unique_ptr<Link> link) : link_(std::move(link)) {}
    void reset_device();
    void drain();
    Error transfer_err(const HostError& failure, uint8_t endpoint);

    std::unique_ptr<Link> link_;
};

static_assert(BulkPipe<UsbPipe>);

// The one mapping of bulk transfer failures; a stall first clears the halt of
// that endpoint.
Error transfer_err(UsbDeviceHandle& device, const HostError& failure, uint8_t endpoint);

// Opens the candidate with exactly this identifier.
Result<TransportPtr> open(UsbHost& host, std::string_view id, Clock& clock = Clock::system());
// Opens the device behind a usbfs file descriptor; the descriptor belongs to
// the transport from this call on, whatever the result.
Result<TransportPtr> open_fd(UsbHost& host, int fd, Clock& clock = Clock::system());
Result<TransportPtr> open_fd(int fd);

}  // namespace kiravo::transport::usb
