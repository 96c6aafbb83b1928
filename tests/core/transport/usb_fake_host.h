// A USB host answered from a script per device. Every call on a device handle
// is written to the device's call log as one short line ("claim 0",
// "bulk_out 02 512", "clear_halt 81", ...), so tests check order and content.
#pragma once

#include "transport/usb_host.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace kiravo::testing {

namespace usbt = transport::usb;

// Name and description differ, so a test can tell which one a message was built from: "Io" gives
// the description "Io (described)".
inline usbt::HostError host_failure(usbt::HostError::Kind kind, std::string name, int os_errno = 0) {
    return usbt::HostError{kind, name, name + " (described)", os_errno};
}
inline usbt::HostError timed_out() { return host_failure(usbt::HostError::Kind::Cancelled, "Timeout"); }
inline usbt::HostError stalled() { return host_failure(usbt::HostError::Kind::Stall, "Pipe"); }
inline usbt::HostError unplugged() { return host_failure(usbt::HostError::Kind::Disconnected, "NoDevice"); }
inline usbt::HostError io_failure() { return host_failure(usbt::HostError::Kind::Other, "Io"); }

// The endpoints of a usual PTP interface: bulk IN 0x81, bulk OUT 0x02, interrupt IN 0x83.
inline usbt::InterfaceDescriptor ptp_interface(uint8_t number = 0, uint16_t packet = 512, uint16_t int_packet = 8) {
    // Each endpoint is address, transfer type and packet size; bit 7 of the address marks IN, type
    // 0x02 is bulk and 0x03 interrupt.
    return usbt::InterfaceDescriptor{number, 0, 6, {{0x81, 0x02, packet}, {0x02, 0x02, packet}, {0x83, 0x03, int_packet}}};
}

// PTP device status data: length 4, then the status code.
inline ptp::Bytes status_bytes(uint16_t code) {
    // The code goes low byte first: 0x2019 becomes 04 00 19 20.
    return {0x04, 0x00, uint8_t(code & 0xFF), uint8_t(code >> 8)};
}

// Holds both the script a test sets and the record of what was done. Test and handle share it
// through a shared_ptr, so the record, including the final "close", can still be read after the
// handle is gone.
struct FakeDevice {
    usbt::UsbDeviceInfo info;
    // Open and descriptors
    std::optional<usbt::HostError> open_error;
    // Answer of vendor_id(), kept apart from info.vendor_id; FakeHost::add sets both to the same
    // value.
    uint16_t vendor = 0x04A9;
    std::optional<usbt::HostError> config_error;
    std::vector<usbt::InterfaceDescriptor> config{ptp_interface()};
    std::optional<usbt::HostError> claim_error;
    bool no_altsetting = false;
    std::set<uint8_t> endpoint_open_fails;
    // Class requests: each status answer is bytes or a failure; the last one repeats.
    std::deque<std::variant<ptp::Bytes, usbt::HostError>> statuses{status_bytes(0x2001)};
    std::optional<usbt::HostError> reset_error;
    // Bulk IN: each entry answers one transfer (cut to its size); empty queue: time-out.
    std::deque<std::variant<ptp::Bytes, usbt::HostError>> bulk_in;
    // An entry of nullopt lets one transfer succeed, so {nullopt, failure} passes the data and
    // fails the transfer after it.
    std::deque<std::optional<usbt::HostError>> bulk_out;  // empty queue: success
    std::vector<ptp::Bytes> written;
    // Interrupt: each wait takes the next entry; an empty queue leaves the transfer pending.
    std::deque<std::variant<ptp::Bytes, usbt::HostError>> interrupts;
    std::optional<usbt::HostError> submit_error;
    // True from a successful submit until a wait takes an entry or the transfer is cancelled.
    bool interrupt_pending = false;

    std::vector<std::string> calls;
    // Goes up in the handle's constructor and down in its destructor, so 0 after a test means that
    // no handle leaked.
    int open_handles = 0;
    std::vector<int> fds_seen;

    // rfind with position 0 can match only at the start of the line, so this is a prefix test;
    // matches are copied in call order.
    std::vector<std::string> calls_starting(std::string_view prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    size_t count(std::string_view prefix) const { return calls_starting(prefix).size(); }
};

class FakeHandle final : public usbt::UsbDeviceHandle {
public:
    FakeHandle(std::shared_ptr<FakeDevice> d, usbt::UniqueFd fd) : d_(std::move(d)), fd_(std::move(fd)) {
        ++d_->open_handles;
    }
    ~FakeHandle() override {
        d_->calls.push_back("close");
        --d_->open_handles;
    }

    usbt::HostResult<uint16_t> vendor_id() override { return d_->vendor; }
    // Writes no log line, so full comparisons of the call log don't have to list it.
    usbt::HostResult<std::vector<usbt::InterfaceDescriptor>> active_config() override {
        if (d_->config_error) return *d_->config_error;
        return d_->config;
    }
    usbt::HostStatus claim_interface(uint8_t n) override {
        d_->calls.push_back(fmt::format("claim {}", n));
        if (d_->claim_error) return *d_->claim_error;
        return usbt::Done{};
    }
    void release_interface(uint8_t n) override { d_->calls.push_back(fmt::format("release {}", n)); }
    // Gives the first entry of config with this number; nullopt stands for an interface without a
    // descriptor, either by no_altsetting or because no number matches.
    std::optional<usbt::InterfaceDescriptor> current_altsetting(uint8_t n) override {
        if (d_->no_altsetting) return std::nullopt;
        for (const auto& i : d_->config)
            if (i.number == n) return i;
        return std::nullopt;
    }
    usbt::HostStatus open_endpoint(const usbt::EndpointDescriptor& ep) override {
        if (d_->endpoint_open_fails.count(ep.address)) return io_failure();
        return usbt::Done{};
    }
    // Three outcomes are kept apart: an empty queue is a time-out, an empty entry is a successful
    // read of 0 bytes, and a failure entry is returned once.
    usbt::HostResult<size_t> bulk_in(uint8_t ep, std::span<uint8_t> buf, usbt::milliseconds t) override {
        d_->calls.push_back(fmt::format("bulk_in {:02x} {} {}", ep, buf.size(), t.count()));
        if (d_->bulk_in.empty()) return timed_out();
        auto& front = d_->bulk_in.front();
        if (auto* e = std::get_if<usbt::HostError>(&front)) {
            // Copied first, because e points into the queue entry that pop_front destroys.
            usbt::HostError err = *e;
            d_->bulk_in.pop_front();
            return err;
        }
        auto& bytes = std::get<ptp::Bytes>(front);
        size_t n = std::min(bytes.size(), buf.size());
        if (n) std::memcpy(buf.data(), bytes.data(), n);
        // front is a reference, so erasing here leaves the rest for the next read: 600 bytes read
        // into a 512-byte buffer give 512, then 88. An entry read to its end is dropped.
        if (n < bytes.size()) bytes.erase(bytes.begin(), bytes.begin() + ptrdiff_t(n));
        else d_->bulk_in.pop_front();
        return n;
    }
    usbt::HostStatus bulk_out(uint8_t ep, ptp::ByteView bytes, usbt::milliseconds t) override {
        d_->calls.push_back(fmt::format("bulk_out {:02x} {} {}", ep, bytes.size(), t.count()));
        if (!d_->bulk_out.empty()) {
            auto r = d_->bulk_out.front();
            d_->bulk_out.pop_front();
            if (r) return *r;
        }
        d_->written.emplace_back(bytes.begin(), bytes.end());
        return usbt::Done{};
    }
    usbt::HostResult<size_t> control_in(uint8_t type, uint8_t req, uint16_t value, uint16_t index,
                                        std::span<uint8_t> buf, usbt::milliseconds t) override {
        d_->calls.push_back(
            fmt::format("control_in {:02x} {:02x} {} {} {} {}", type, req, value, index, buf.size(), t.count()));
        // Copied, since pop_front below may destroy the entry. front() needs a queue that is not
        // empty, so a test must leave at least one answer in statuses.
        auto answer = d_->statuses.front();
        // With {0x2019, 0x2001} the first request reads 0x2019 and later ones 0x2001.
        if (d_->statuses.size() > 1) d_->statuses.pop_front();
        if (auto* e = std::get_if<usbt::HostError>(&answer)) return *e;
        auto& bytes = std::get<ptp::Bytes>(answer);
        size_t n = std::min(bytes.size(), buf.size());
        std::memcpy(buf.data(), bytes.data(), n);
        return n;
    }
    usbt::HostStatus control_out(uint8_t type, uint8_t req, uint16_t value, uint16_t index, ptp::ByteView data,
                                 usbt::milliseconds t) override {
        d_->calls.push_back(
            fmt::format("control_out {:02x} {:02x} {} {} {} {}", type, req, value, index, data.size(), t.count()));
        if (d_->reset_error) return *d_->reset_error;
        return usbt::Done{};
    }
    usbt::HostStatus clear_halt(uint8_t ep) override {
        d_->calls.push_back(fmt::format("clear_halt {:02x}", ep));
        return io_failure();  // failures of clear-halt are ignored by the transport
    }
    usbt::HostStatus submit_interrupt(uint8_t ep, size_t length) override {
        d_->calls.push_back(fmt::format("submit {:02x} {}", ep, length));
        // A failed submit leaves interrupt_pending as it was.
        if (d_->submit_error) return *d_->submit_error;
        d_->interrupt_pending = true;
        return usbt::Done{};
    }
    // nullopt means that the transfer is still pending, which differs from a result that holds a
    // failure. The call returns at once; the time-out is only logged.
    std::optional<usbt::HostResult<ptp::Bytes>> wait_interrupt(usbt::milliseconds t) override {
        d_->calls.push_back(fmt::format("wait {}", t.count()));
        if (d_->interrupts.empty()) return std::nullopt;
        auto front = std::move(d_->interrupts.front());
        d_->interrupts.pop_front();
        d_->interrupt_pending = false;
        if (auto* e = std::get_if<usbt::HostError>(&front)) return usbt::HostResult<ptp::Bytes>(*e);
        return usbt::HostResult<ptp::Bytes>(std::get<ptp::Bytes>(std::move(front)));
    }
    void cancel_interrupt() override {
        d_->calls.push_back("cancel");
        d_->interrupt_pending = false;
    }

private:
    std::shared_ptr<FakeDevice> d_;
    // Owned here so that a descriptor passed to open_fd lives as long as the handle.
    usbt::UniqueFd fd_;
};

// Devices are reached in two ways: list_devices followed by open, where info.ref carries the
// device, or open_fd, which ignores the list and uses fd_device.
class FakeHost final : public usbt::UsbHost {
public:
    std::vector<std::shared_ptr<FakeDevice>> devices;
    std::optional<usbt::HostError> list_error;
    // The device behind any file descriptor handed in; none: opening fails.
    std::shared_ptr<FakeDevice> fd_device;
    int list_calls = 0;

    std::shared_ptr<FakeDevice> add(uint16_t vendor, uint16_t product, std::optional<std::string> serial,
                                    std::vector<usbt::InterfaceInfo> interfaces = {{0, 6}}) {
        auto d = std::make_shared<FakeDevice>();
        d->info.vendor_id = vendor;
        d->info.product_id = product;
        d->info.serial = std::move(serial);
        d->info.interfaces = std::move(interfaces);
        // Without this the opened handle would report the default vendor instead of the listed
        // one.
        d->vendor = vendor;
        devices.push_back(d);
        return d;
    }

    usbt::HostResult<std::vector<usbt::UsbDeviceInfo>> list_devices() override {
        ++list_calls;
        if (list_error) return *list_error;
        std::vector<usbt::UsbDeviceInfo> out;
        for (auto& d : devices) {
            usbt::UsbDeviceInfo info = d->info;
            // ref is set on the copy only; stored in d->info it would make the device own itself
            // and never be freed.
            info.ref = d;
            out.push_back(std::move(info));
        }
        return out;
    }
    usbt::HostResult<usbt::DeviceHandlePtr> open(const usbt::UsbDeviceInfo& info) override {
        // ref has lost its type, so the cast holds only for an info that came from list_devices of
        // this fake.
        auto d = std::static_pointer_cast<FakeDevice>(std::const_pointer_cast<void>(info.ref));
        if (d->open_error) return *d->open_error;
        return usbt::DeviceHandlePtr(std::make_unique<FakeHandle>(d, usbt::UniqueFd()));
    }
    usbt::HostResult<usbt::DeviceHandlePtr> open_fd(usbt::UniqueFd fd) override {
        if (!fd_device) return io_failure();
        fd_device->fds_seen.push_back(fd.get());
        if (fd_device->open_error) return *fd_device->open_error;
        return usbt::DeviceHandlePtr(std::make_unique<FakeHandle>(fd_device, std::move(fd)));
    }
};

}  // namespace kiravo::testing
