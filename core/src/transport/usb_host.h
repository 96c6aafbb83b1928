// The USB host access layer as the USB transport sees it: the few operations
// it needs, behind an interface, so that every rule of the transport runs
// against a fake host in the tests. The real host is a thin libusb adapter
// (usb_libusb.cpp).
#pragma once

#include "ptp/data.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kiravo::transport::usb {

using std::chrono::milliseconds;

// A failure of the host layer.
struct HostError {
    enum class Kind : uint8_t {
        Cancelled,     // the transfer did not complete within its time-out
        Stall,         // the endpoint answered with a stall (halt)
        Disconnected,  // the device is gone
        Other,
    };
    Kind kind = Kind::Other;
    std::string name;         // short name of the failure kind, e.g. "Pipe" or "Access"
    std::string description;  // a sentence, e.g. "Access denied (insufficient permissions)"
    int os_errno = 0;         // the operating system's error number, 0 when it gave none

    // The description, followed by " (errno N)" when the system gave N.
    std::string text() const;
};

template <class T>
class [[nodiscard]] HostResult {
public:
    HostResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    HostResult(HostError error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    T& value() & { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const T& value() const& { return std::get<0>(v_); }
    const HostError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, HostError> v_;
};

struct Done {};
using HostStatus = HostResult<Done>;

// A file descriptor with one owner; closed exactly once, by its destructor.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    void reset();

private:
    int fd_ = -1;
};

struct InterfaceInfo {
    uint8_t number = 0;
    uint8_t class_code = 0;
    bool operator==(const InterfaceInfo&) const = default;
};

// One USB device as the host lists it. Strings are none when the device has
// none; a present string may be empty.
struct UsbDeviceInfo {
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<std::string> serial;
    std::vector<InterfaceInfo> interfaces;  // every alternate setting, in descriptor order
    // The host's own reference to the device, for UsbHost::open.
    std::shared_ptr<const void> ref;
};

struct EndpointDescriptor {
    uint8_t address = 0;     // bit 0x80 set: IN
    uint8_t attributes = 0;  // low two bits: 0 control, 1 isochronous, 2 bulk, 3 interrupt
    uint16_t max_packet_size = 0;
};

struct InterfaceDescriptor {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t class_code = 0;
    std::vector<EndpointDescriptor> endpoints;
};

// An open USB device. Destroying it closes the device (an interface still
// claimed is released first, which attaches a detached kernel driver again).
class UsbDeviceHandle {
public:
    virtual ~UsbDeviceHandle() = default;

    virtual HostResult<uint16_t> vendor_id() = 0;
    // The interface descriptors of the active configuration, alternate
    // settings included, in descriptor order.
    virtual HostResult<std::vector<InterfaceDescriptor>> active_config() = 0;
    // Claims the interface, detaching a kernel driver bound to it. An interface
    // that another program holds through usbfs is not taken over.
    virtual HostStatus claim_interface(uint8_t number) = 0;
    virtual void release_interface(uint8_t number) = 0;
    // The claimed interface's current alternate setting; none without one.
    virtual std::optional<InterfaceDescriptor> current_altsetting(uint8_t number) = 0;
    virtual HostStatus open_endpoint(const EndpointDescriptor& endpoint) = 0;

    // Blocking bulk transfers; a transfer that does not complete in time is
    // cancelled and fails with Kind::Cancelled.
    virtual HostResult<size_t> bulk_in(uint8_t endpoint, std::span<uint8_t> buffer, milliseconds timeout) = 0;
    virtual HostStatus bulk_out(uint8_t endpoint, ptp::ByteView bytes, milliseconds timeout) = 0;
    // Class requests to an interface (the request type carries direction,
    // class and recipient). control_in returns the byte count received.
    virtual HostResult<size_t> control_in(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                                          std::span<uint8_t> buffer, milliseconds timeout) = 0;
    virtual HostStatus control_out(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                                   ptp::ByteView data, milliseconds timeout) = 0;
    virtual HostStatus clear_halt(uint8_t endpoint) = 0;

    // One interrupt IN transfer at a time. submit_interrupt starts it;
    // wait_interrupt waits at most the time-out and gives none while it is still
    // pending (it stays pending); cancel_interrupt cancels a pending one and
    // returns only once the host has finished with it.
    virtual HostStatus submit_interrupt(uint8_t endpoint, size_t length) = 0;
    virtual std::optional<HostResult<ptp::Bytes>> wait_interrupt(milliseconds timeout) = 0;
    virtual void cancel_interrupt() = 0;
};

using DeviceHandlePtr = std::unique_ptr<UsbDeviceHandle>;

class UsbHost {
public:
    virtual ~UsbHost() = default;
    // Reads only the system's device list and descriptors; opens nothing.
    virtual HostResult<std::vector<UsbDeviceInfo>> list_devices() = 0;
    virtual HostResult<DeviceHandlePtr> open(const UsbDeviceInfo& device) = 0;
    // The device takes the descriptor over: it is closed with the device, and
    // at once when opening fails.
    virtual HostResult<DeviceHandlePtr> open_fd(UniqueFd fd) = 0;

    // libusb; lives for the whole process. A machine without USB access gets a
    // host whose operations fail.
    static UsbHost& system();
};

}  // namespace kiravo::transport::usb
