/*
 * Finds PTP cameras on the USB bus and opens a byte pipe to one of them, which PtpUsb then uses as
 * its link. Opening claims the interface, opens its endpoints, resets a camera that is not idle
 * and discards leftover input, in that order. The pipe's state sits in a heap-allocated Link whose
 * destructor undoes the claim, so an opening that fails halfway cleans up through it. Failed bulk
 * reads and writes pass through transfer_err(), which also clears a stalled endpoint. Ids are
 * rebuilt from a new listing at each open, so they are matched by text and not kept as handles.
 */
#include "transport/usb.h"

#include "log.h"
#include "ptp/ptp.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>

namespace kiravo::transport::usb {

namespace {

// Class requests to an interface: device-to-host and host-to-device.
constexpr uint8_t kRequestTypeClassIn = 0xA1;
constexpr uint8_t kRequestTypeClassOut = 0x21;
constexpr size_t kStatusLength = 20;
// The low two bits of an endpoint's attributes give its transfer type and the top bit of its
// address gives its direction. Other bits can be set too, so both are masked before use.
constexpr uint8_t kTransferTypeMask = 0x03;
constexpr uint8_t kTransferBulk = 2;
constexpr uint8_t kTransferInterrupt = 3;
constexpr uint8_t kDirectionIn = 0x80;
// A camera that never stops sending would otherwise keep opening busy for
// ever; 1024 drain reads are 64 MiB, far more than any queued object part.
constexpr int kMaxDrainReads = 1024;

bool is_known_vendor(uint16_t vendor_id) {
    return vendor_id == kVendorCanon || vendor_id == kVendorNikon || vendor_id == kVendorSony;
}

// Returns the first matching interface in the device's order. The vendor-specific class says
// nothing about PTP by itself, so it counts only for the known camera makers; otherwise unrelated
// devices would be listed as cameras.
std::optional<uint8_t> ptp_interface(const UsbDeviceInfo& device) {
    const bool vendor_class_counts = is_known_vendor(device.vendor_id);
    for (const InterfaceInfo& i : device.interfaces) {
        if (i.class_code == kStillImageClass || (vendor_class_counts && i.class_code == kVendorSpecificClass))
            return i.number;
    }
    return std::nullopt;
}

std::string candidate_id(const UsbDeviceInfo& device, size_t position) {
    if (device.serial && !device.serial->empty())
        return fmt::format("usb:{:04x}:{:04x}:{}", device.vendor_id, device.product_id, *device.serial);
    // Without a serial number the position tells two equal models apart: the second camera found
    // ends in "#1". Such an id can name another camera once the set of connected devices changes.
    return fmt::format("usb:{:04x}:{:04x}:#{}", device.vendor_id, device.product_id, position);
}

// The manufacturer is put in front only for a generic brand and only when the product text lacks
// it: "Cam 5" from "Maker" becomes "Maker Cam 5", while "Maker Cam 5" stays as it is.
std::string display_name(const UsbDeviceInfo& device, Brand brand) {
    std::string name = device.product ? *device.product : std::string("PTP camera");
    if (brand == Brand::Generic && device.manufacturer && !device.manufacturer->empty() &&
        name.find(*device.manufacturer) == std::string::npos)
        name = *device.manufacturer + " " + name;
    return name;
}

std::string status_text(std::optional<uint16_t> status) {
    return status ? fmt::format("Some({:04X})", *status) : std::string("None");
}

// 64 bytes, or one packet when the endpoint's packets are larger.
size_t interrupt_length(uint16_t max_packet_size) {
    // Rounds up to whole packets, since a device may fill its last packet and overrun a buffer
    // that ends inside it. Packets of 24 give 87 / 24 = 3, so 72 bytes; packets of 512 give 512. A
    // size of 0 counts as 1 to avoid dividing by zero.
    size_t p = max_packet_size == 0 ? 1 : max_packet_size;
    return (64 + p - 1) / p * p;
}

Result<TransportPtr> transport_over(Result<UsbPipe> pipe) {
    if (!pipe.ok()) return std::move(pipe).error();
    return TransportPtr(std::make_unique<PtpUsb<UsbPipe>>(std::move(pipe).value()));
}

}  // namespace

std::string HostError::text() const {
    if (os_errno != 0) return fmt::format("{} (errno {})", description, os_errno);
    return description;
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this test a self-assignment would close the descriptor it is meant to keep. The
    // exchange leaves the source at -1, so only one object closes the descriptor.
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void UniqueFd::reset() {
    // close() releases the descriptor even when it fails (EINTR included on
    // Linux), so it is never retried.
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number keeps a second reset from closing an unrelated file that has since
    // been given the same one.
    fd_ = -1;
}

Brand brand_for_vendor(uint16_t vendor_id) {
    switch (vendor_id) {
    case kVendorCanon: return Brand::Canon;
    case kVendorNikon: return Brand::Nikon;
    case kVendorSony: return Brand::Sony;
    default: return Brand::Generic;
    }
}

Result<std::vector<Candidate>> candidates(UsbHost& host) {
    auto devices = host.list_devices();
    if (!devices.ok()) return Error::usb(devices.error().text());
    std::vector<Candidate> out;
    for (UsbDeviceInfo& device : devices.value()) {
        std::optional<uint8_t> interface_number = ptp_interface(device);
        if (!interface_number) continue;
        // The id is built before the device is moved into the candidate. out.size() counts only
        // cameras accepted so far, so other USB devices do not shift the position.
        std::string id = candidate_id(device, out.size());
        out.push_back(Candidate{std::move(id), std::move(device), *interface_number});
    }
    return out;
}

Result<std::vector<DeviceDescriptor>> list(UsbHost& host) {
    KIRAVO_TRY(std::vector<Candidate> found, candidates(host));
    std::vector<DeviceDescriptor> out;
    out.reserve(found.size());
    for (const Candidate& c : found) {
        Brand brand = brand_for_vendor(c.device.vendor_id);
        out.push_back(DeviceDescriptor{c.id, display_name(c.device, brand), false, brand});
    }
    return out;
}

// Maps a host failure to the program's error, reporting a cancelled transfer as a timeout. A stall
// is cleared here so that the next transfer on the endpoint can run; the result of clearing is
// ignored because the stall is reported either way.
Error transfer_err(UsbDeviceHandle& device, const HostError& failure, uint8_t endpoint) {
    switch (failure.kind) {
    case HostError::Kind::Cancelled: return Error::timeout("USB transfer timed out");
    case HostError::Kind::Stall:
        (void)device.clear_halt(endpoint);
        return Error::usb("endpoint stalled");
    case HostError::Kind::Disconnected: return Error::disconnected();
    case HostError::Kind::Other: break;
    }
    return Error::usb(failure.name);
}

// Undoes only what was reached, in reverse order: a waiting interrupt transfer is cancelled while
// the interface is still claimed, then the claim is released, and the device goes last.
UsbPipe::Link::~Link() {
    if (!device) return;
    if (interrupt_pending) device->cancel_interrupt();
    if (claimed) device->release_interface(interface_number);
    device.reset();
}

Result<UsbPipe> UsbPipe::create(DeviceHandlePtr device, uint8_t interface_number, uint16_t vendor_id, Clock& clock) {
    // The link owns the device from the start, so each early return below releases what has been
    // set up so far.
    auto link = std::make_unique<Link>();
    link->device = std::move(device);
    link->interface_number = interface_number;
    link->vendor_id = vendor_id;
    link->clock = &clock;
    UsbDeviceHandle& dev = *link->device;

    HostStatus claimed = dev.claim_interface(interface_number);
    if (!claimed.ok())
        return Error::usb(fmt::format("cannot claim the camera's USB interface ({}). Is another program (gphoto2, "
                                      "gvfs, Image Capture, the vendor utility) using it?",
                                      claimed.error().text()));
    // Set only after the claim succeeded, so the destructor does not release an interface held by
    // another program.
    link->claimed = true;

    std::optional<InterfaceDescriptor> alt = dev.current_altsetting(interface_number);
    if (!alt) return Error::usb("interface has no descriptor");

    // The first endpoint of each kind wins. Both bulk endpoints are required, but the interrupt
    // endpoint is optional.
    std::optional<EndpointDescriptor> bulk_in, bulk_out, interrupt_in;
    for (const EndpointDescriptor& ep : alt->endpoints) {
        const uint8_t type = ep.attributes & kTransferTypeMask;
        const bool in = (ep.address & kDirectionIn) != 0;
        if (type == kTransferBulk && in && !bulk_in) bulk_in = ep;
        else if (type == kTransferBulk && !in && !bulk_out) bulk_out = ep;
        else if (type == kTransferInterrupt && in && !interrupt_in) interrupt_in = ep;
    }
    if (!bulk_in || !bulk_out) return Error::usb("PTP interface lacks bulk endpoints");

    for (const EndpointDescriptor& ep : {*bulk_in, *bulk_out}) {
        HostStatus opened = dev.open_endpoint(ep);
        if (!opened.ok()) return Error::usb(opened.error().text());
    }
    // A camera whose interrupt endpoint cannot be opened is still usable: read_interrupt() then
    // reports no events.
    if (interrupt_in && !dev.open_endpoint(*interrupt_in).ok()) interrupt_in.reset();
    link->bulk_in = *bulk_in;
    link->bulk_out = *bulk_out;
    link->interrupt_in = interrupt_in;

    // The endpoints must be in the link by now, because reset_device() and drain() use them.
    // Draining comes after the reset so that it also removes what is still queued then.
    UsbPipe pipe(std::move(link));
    pipe.reset_device();
    pipe.drain();
    return pipe;
}

// Gives the PTP status code, or none when the request fails or returns fewer than the four bytes
// that hold it.
std::optional<uint16_t> UsbPipe::device_status() {
    std::array<uint8_t, kStatusLength> buf{};
    auto got = link_->device->control_in(kRequestTypeClassIn, kRequestGetDeviceStatus, 0, link_->interface_number,
                                         buf, kClassRequestTimeout);
    if (!got.ok()) {
        log::debug(log::target::usb, "Get Device Status failed: {}", got.error().name);
        return std::nullopt;
    }
    // Bytes 0-1 hold the length of the status data, 2-3 the PTP status code.
    if (std::min(got.value(), buf.size()) < 4) return std::nullopt;
    // The low byte comes first: 0x01 followed by 0x20 gives 0x2001, the PTP code for OK.
    return uint16_t(buf[2] | (buf[3] << 8));
}

// A camera left busy by an earlier program or session (status other than OK)
// gets the class reset, its bulk pipes un-halted and time to become idle.
void UsbPipe::reset_device() {
    std::optional<uint16_t> status = device_status();
    log::debug(log::target::usb, "PTP device status: {}", status_text(status));
    // An absent status does not equal OK, so a camera that fails to answer the request is reset as
    // well.
    if (status == ptp::rc::OK) return;

    log::info(log::target::usb, "camera not idle ({}); sending PTP device reset", status_text(status));
    UsbDeviceHandle& dev = *link_->device;
    HostStatus reset = dev.control_out(kRequestTypeClassOut, kRequestDeviceReset, 0, link_->interface_number, {},
                                       kClassRequestTimeout);
    if (!reset.ok()) log::warn(log::target::usb, "PTP device reset failed: {}", reset.error().name);
    (void)dev.clear_halt(link_->bulk_in.address);
    (void)dev.clear_halt(link_->bulk_out.address);
    // Stops at the first OK. When the polls run out, opening goes on all the same, as it does
    // after a failed reset.
    for (int poll = 0; poll < kStatusPollsAfterReset; ++poll) {
        if (device_status() == ptp::rc::OK) break;
        link_->clock->sleep_for(kStatusPollPause);
    }
}

// Bytes still queued from an interrupted transaction would be taken for the
// first container of the new session.
void UsbPipe::drain() {
    std::vector<uint8_t> buf(kDrainReadSize);
    for (int reads = 0; reads < kMaxDrainReads; ++reads) {
        auto got = link_->device->bulk_in(link_->bulk_in.address, buf, kDrainTimeout);
        // A timeout is the usual end here, meaning nothing is left. The device is read directly
        // and not through read(), which would turn that into an error.
        if (!got.ok() || got.value() == 0) return;
        log::info(log::target::usb, "discarded {} stale bytes from the camera", std::min(got.value(), buf.size()));
    }
    log::warn(log::target::usb, "camera still sending after {} drain reads; opening goes on", kMaxDrainReads);
}

Error UsbPipe::transfer_err(const HostError& failure, uint8_t endpoint) {
    return usb::transfer_err(*link_->device, failure, endpoint);
}

// The timeout applies to each transfer, so a write that also needs the zero-length packet can take
// up to twice as long.
Status UsbPipe::write(ptp::ByteView bytes, milliseconds timeout) {
    UsbDeviceHandle& dev = *link_->device;
    const EndpointDescriptor& out = link_->bulk_out;
    HostStatus sent = dev.bulk_out(out.address, bytes, timeout);
    if (!sent.ok()) return transfer_err(sent.error(), out.address);
    // A container that fills its last packet exactly needs a zero-length
    // packet, or the camera keeps waiting for more of it.
    if (!bytes.empty() && out.max_packet_size != 0 && bytes.size() % out.max_packet_size == 0) {
        // With 512-byte packets, 1024 bytes end on a full packet and come here. 1000 bytes end
        // with a short packet of 488, which marks the end by itself.
        HostStatus zlp = dev.bulk_out(out.address, {}, timeout);
        if (!zlp.ok()) return transfer_err(zlp.error(), out.address);
    }
    return {};
}

Result<size_t> UsbPipe::read(std::span<uint8_t> buffer, milliseconds timeout) {
    auto got = link_->device->bulk_in(link_->bulk_in.address, buffer, timeout);
    if (!got.ok()) return transfer_err(got.error(), link_->bulk_in.address);
    return std::min(got.value(), buffer.size());
}

// Keeps one transfer waiting across calls, so an event that arrives between two polls is picked up
// by the next. Only a disconnection is returned as an error; other failures are logged and count
// as no event.
Result<std::optional<ptp::Bytes>> UsbPipe::read_interrupt(milliseconds timeout) {
    using Nothing = std::optional<ptp::Bytes>;
    if (!link_->interrupt_in) {
        if (timeout > milliseconds::zero()) link_->clock->sleep_for(timeout);
        return Nothing();
    }
    UsbDeviceHandle& dev = *link_->device;
    if (!link_->interrupt_pending) {
        HostStatus submitted =
            dev.submit_interrupt(link_->interrupt_in->address, interrupt_length(link_->interrupt_in->max_packet_size));
        if (!submitted.ok()) {
            if (submitted.error().kind == HostError::Kind::Disconnected) return Error::disconnected();
            log::debug(log::target::usb, "interrupt transfer failed: {}", submitted.error().name);
            // Without a transfer there is nothing to wait on; wait the time
            // anyway so that a polling caller does not spin.
            if (timeout > milliseconds::zero()) link_->clock->sleep_for(timeout);
            return Nothing();
        }
        link_->interrupt_pending = true;
    }
    std::optional<HostResult<ptp::Bytes>> done = dev.wait_interrupt(timeout);
    // Timing out leaves the transfer pending, and the next call waits on it instead of submitting
    // a second.
    if (!done) return Nothing();
    // Cleared before the outcome is examined, so the next call submits a new transfer after a
    // failure too.
    link_->interrupt_pending = false;
    if (done->ok()) return Nothing(std::move(*done).value());
    if (done->error().kind == HostError::Kind::Disconnected) return Error::disconnected();
    log::debug(log::target::usb, "interrupt transfer failed: {}", done->error().name);
    return Nothing();
}

Result<TransportPtr> open(UsbHost& host, std::string_view id, Clock& clock) {
    KIRAVO_TRY(std::vector<Candidate> found, candidates(host));
    // The devices have just been listed again, so an unplugged camera is noticed here, before
    // anything is opened.
    auto it = std::find_if(found.begin(), found.end(), [&](const Candidate& c) { return c.id == id; });
    if (it == found.end()) return Error::other(fmt::format("camera {} is no longer connected", id));
    auto device = host.open(it->device);
    if (!device.ok()) return Error::usb(device.error().text());
    return transport_over(UsbPipe::create(std::move(device).value(), it->interface_number, it->device.vendor_id, clock));
}

Result<TransportPtr> open_fd(UsbHost& host, int fd, Clock& clock) {
    // The descriptor is wrapped at once and passed on to the host, so the caller gives up
    // ownership and must not close it.
    auto opened = host.open_fd(UniqueFd(fd));
    if (!opened.ok()) return Error::usb(opened.error().text());
    DeviceHandlePtr device = std::move(opened).value();

    auto vendor = device->vendor_id();
    if (!vendor.ok()) return Error::usb(vendor.error().text());
    auto config = device->active_config();
    if (!config.ok()) return Error::usb(config.error().text());
    const std::vector<InterfaceDescriptor>& interfaces = config.value();
    // Here the vendor-specific class counts for any maker, unlike in ptp_interface(), because the
    // caller has already chosen the device.
    auto ptp = std::find_if(interfaces.begin(), interfaces.end(), [](const InterfaceDescriptor& i) {
        return i.class_code == kStillImageClass || i.class_code == kVendorSpecificClass;
    });
    if (ptp == interfaces.end()) return Error::other("device has no PTP interface");
    // The interface number and vendor id come from results held separately from the device, so
    // they stay valid while it is moved.
    return transport_over(UsbPipe::create(std::move(device), ptp->number, vendor.value(), clock));
}

Result<TransportPtr> open_fd(int fd) { return open_fd(UsbHost::system(), fd); }

}  // namespace kiravo::transport::usb
