// The USB host access layer over libusb-1.0. Kept thin: every rule of the USB
// transport lives in usb.cpp and is tested against a fake host.
#include "transport/usb_libusb.h"

#include "log.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <filesystem>

namespace kiravo::transport::usb {

namespace libusb {

namespace {

const char* error_name(int code) {
    switch (code) {
    case LIBUSB_ERROR_IO: return "Io";
    case LIBUSB_ERROR_INVALID_PARAM: return "InvalidParam";
    case LIBUSB_ERROR_ACCESS: return "Access";
    case LIBUSB_ERROR_NO_DEVICE: return "NoDevice";
    case LIBUSB_ERROR_NOT_FOUND: return "NotFound";
    case LIBUSB_ERROR_BUSY: return "Busy";
    case LIBUSB_ERROR_TIMEOUT: return "Timeout";
    case LIBUSB_ERROR_OVERFLOW: return "Overflow";
    case LIBUSB_ERROR_PIPE: return "Pipe";
    case LIBUSB_ERROR_INTERRUPTED: return "Interrupted";
    case LIBUSB_ERROR_NO_MEM: return "NoMem";
    case LIBUSB_ERROR_NOT_SUPPORTED: return "NotSupported";
    default: return "Other";
    }
}

}  // namespace

HostError host_error(int code, int os_errno) {
    HostError e;
    switch (code) {
    case LIBUSB_ERROR_TIMEOUT: e.kind = HostError::Kind::Cancelled; break;
    case LIBUSB_ERROR_PIPE: e.kind = HostError::Kind::Stall; break;
    case LIBUSB_ERROR_NO_DEVICE: e.kind = HostError::Kind::Disconnected; break;
    default: e.kind = HostError::Kind::Other; break;
    }
    e.name = error_name(code);
    e.description = libusb_strerror(code);
    // libusb passes the system's errno through only for these kinds.
    if (code == LIBUSB_ERROR_IO || code == LIBUSB_ERROR_ACCESS || code == LIBUSB_ERROR_OTHER) e.os_errno = os_errno;
    return e;
}

HostError transfer_error(libusb_transfer_status status) {
    HostError e;
    switch (status) {
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_CANCELLED:
        e.kind = HostError::Kind::Cancelled;
        e.name = status == LIBUSB_TRANSFER_TIMED_OUT ? "Timeout" : "Cancelled";
        break;
    case LIBUSB_TRANSFER_STALL:
        e.kind = HostError::Kind::Stall;
        e.name = "Pipe";
        break;
    case LIBUSB_TRANSFER_NO_DEVICE:
        e.kind = HostError::Kind::Disconnected;
        e.name = "NoDevice";
        break;
    case LIBUSB_TRANSFER_OVERFLOW:
        e.name = "Overflow";
        break;
    default:
        e.name = "Io";
        break;
    }
    e.description = e.name;
    return e;
}

InterruptTransfer::Slot::~Slot() {
    if (transfer) libusb_free_transfer(transfer);
}

void LIBUSB_CALL InterruptTransfer::on_complete(libusb_transfer* transfer) {
    Slot* slot = static_cast<Slot*>(transfer->user_data);
    slot->completed = 1;
    if (slot->orphaned) delete slot;
}

InterruptTransfer::~InterruptTransfer() { cancel(); }

HostStatus InterruptTransfer::submit(uint8_t endpoint, size_t length) {
    if (pending_) return Done{};
    if (!slot_) {
        slot_ = std::make_unique<Slot>();
        slot_->transfer = libusb_alloc_transfer(0);
        if (!slot_->transfer) return host_error(LIBUSB_ERROR_NO_MEM);
    }
    length = std::min<size_t>(length, INT_MAX);
    if (slot_->capacity < length) {
        slot_->buffer = std::make_unique<uint8_t[]>(length);
        slot_->capacity = length;
    }
    // No libusb time-out: the transfer stays pending until it completes or is
    // cancelled; wait() bounds each wait instead.
    libusb_fill_interrupt_transfer(slot_->transfer, handle_, endpoint, slot_->buffer.get(), int(length), on_complete,
                                   slot_.get(), 0);
    slot_->completed = 0;
    int r = events_.submit(slot_->transfer);
    if (r < 0) return host_error(r, errno);
    pending_ = true;
    return Done{};
}

std::optional<HostResult<ptp::Bytes>> InterruptTransfer::wait(milliseconds timeout) {
    if (!pending_) return std::nullopt;
    using clock = std::chrono::steady_clock;
    const clock::time_point deadline = clock::now() + timeout;
    for (;;) {
        if (slot_->completed) break;
        auto left = std::chrono::duration_cast<milliseconds>(deadline - clock::now());
        if (left <= milliseconds::zero()) {
            // One pass without blocking, so a zero time-out still reaps a
            // transfer that has already finished.
            events_.handle(milliseconds::zero(), &slot_->completed);
            if (!slot_->completed) return std::nullopt;
            break;
        }
        events_.handle(left, &slot_->completed);
    }
    pending_ = false;
    libusb_transfer* t = slot_->transfer;
    if (t->status != LIBUSB_TRANSFER_COMPLETED) return HostResult<ptp::Bytes>(transfer_error(t->status));
    size_t n = std::min<size_t>(size_t(std::max(t->actual_length, 0)), slot_->capacity);
    return HostResult<ptp::Bytes>(ptp::Bytes(slot_->buffer.get(), slot_->buffer.get() + n));
}

void InterruptTransfer::cancel() {
    if (!pending_) return;
    pending_ = false;
    // A transfer that completed already makes cancel fail with NOT_FOUND; its
    // callback may still be due, so events are handled in every case.
    (void)events_.cancel(slot_->transfer);
    for (int pass = 0; pass < kReapPasses && !slot_->completed; ++pass)
        events_.handle(milliseconds(100), &slot_->completed);
    if (!slot_->completed) {
        log::warn(log::target::usb, "interrupt transfer still busy after cancelling; it is freed when it completes");
        slot_->orphaned = true;
        (void)slot_.release();
    }
}

}  // namespace libusb

namespace {

using libusb::host_error;

using ContextPtr = std::shared_ptr<libusb_context>;

class ContextEvents final : public libusb::TransferEvents {
public:
    explicit ContextEvents(libusb_context* ctx) : ctx_(ctx) {}
    int submit(libusb_transfer* transfer) override { return libusb_submit_transfer(transfer); }
    int cancel(libusb_transfer* transfer) override { return libusb_cancel_transfer(transfer); }
    void handle(milliseconds timeout, int* completed) override {
        timeval tv{};
        tv.tv_sec = timeout.count() / 1000;
        tv.tv_usec = (timeout.count() % 1000) * 1000;
        libusb_handle_events_timeout_completed(ctx_, &tv, completed);
    }

private:
    libusb_context* ctx_;
};

// libusb takes 0 for "no time-out"; a zero wait asked of us means as short
// as possible, never for ever.
unsigned int timeout_ms(milliseconds t) {
    return unsigned(std::clamp<milliseconds::rep>(t.count(), 1, UINT_MAX));
}

int length_of(size_t n) { return int(std::min<size_t>(n, INT_MAX)); }

InterfaceDescriptor to_descriptor(const libusb_interface_descriptor& alt) {
    InterfaceDescriptor d;
    d.number = alt.bInterfaceNumber;
    d.alternate = alt.bAlternateSetting;
    d.class_code = alt.bInterfaceClass;
    for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        d.endpoints.push_back(EndpointDescriptor{ep.bEndpointAddress, ep.bmAttributes, ep.wMaxPacketSize});
    }
    return d;
}

std::vector<InterfaceDescriptor> interfaces_of(const libusb_config_descriptor& config) {
    std::vector<InterfaceDescriptor> out;
    for (int i = 0; i < config.bNumInterfaces; ++i) {
        const libusb_interface& itf = config.interface[i];
        for (int a = 0; a < itf.num_altsetting; ++a) out.push_back(to_descriptor(itf.altsetting[a]));
    }
    return out;
}

class LibusbDevice final : public UsbDeviceHandle {
public:
    LibusbDevice(ContextPtr ctx, libusb_device_handle* handle, UniqueFd fd)
        : ctx_(std::move(ctx)), handle_(handle), fd_(std::move(fd)), events_(ctx_.get()), interrupt_(handle, events_) {
        // Claiming then detaches a bound kernel driver, and releasing attaches
        // it again. Not every platform supports it; claiming then just fails
        // while a driver holds the interface.
        (void)libusb_set_auto_detach_kernel_driver(handle_, 1);
    }

    ~LibusbDevice() override {
        interrupt_.cancel();
        for (uint8_t number : claimed_) libusb_release_interface(handle_, number);
        libusb_close(handle_);
        // libusb never closes a descriptor it was handed; it is ours, and goes
        // only after libusb is done with it.
        fd_.reset();
    }

    HostResult<uint16_t> vendor_id() override {
        libusb_device_descriptor d{};
        int r = libusb_get_device_descriptor(libusb_get_device(handle_), &d);
        if (r < 0) return host_error(r, errno);
        return uint16_t(d.idVendor);
    }

    HostResult<std::vector<InterfaceDescriptor>> active_config() override {
        libusb_config_descriptor* config = nullptr;
        int r = libusb_get_active_config_descriptor(libusb_get_device(handle_), &config);
        if (r < 0) return host_error(r, errno);
        std::vector<InterfaceDescriptor> out = interfaces_of(*config);
        libusb_free_config_descriptor(config);
        return out;
    }

    HostStatus claim_interface(uint8_t number) override {
        errno = 0;
        int r = libusb_claim_interface(handle_, number);
        if (r < 0) return host_error(r, errno);
        claimed_.insert(number);
        return Done{};
    }

    void release_interface(uint8_t number) override {
        if (claimed_.erase(number)) libusb_release_interface(handle_, number);
    }

    std::optional<InterfaceDescriptor> current_altsetting(uint8_t number) override {
        auto config = active_config();
        if (!config.ok()) return std::nullopt;
        std::vector<InterfaceDescriptor> alts;
        for (InterfaceDescriptor& d : config.value())
            if (d.number == number) alts.push_back(std::move(d));
        if (alts.empty()) return std::nullopt;
        if (alts.size() == 1) return alts.front();
        // libusb does not track the alternate setting; ask the device
        // (GET_INTERFACE), and take the first one when it does not answer.
        uint8_t current = 0;
        int r = libusb_control_transfer(handle_, uint8_t(LIBUSB_ENDPOINT_IN) | uint8_t(LIBUSB_RECIPIENT_INTERFACE),
                                        LIBUSB_REQUEST_GET_INTERFACE, 0, number, &current, 1, 1000);
        if (r == 1)
            for (InterfaceDescriptor& d : alts)
                if (d.alternate == current) return d;
        return alts.front();
    }

    // libusb addresses endpoints directly; there is nothing to open.
    HostStatus open_endpoint(const EndpointDescriptor&) override { return Done{}; }

    HostResult<size_t> bulk_in(uint8_t endpoint, std::span<uint8_t> buffer, milliseconds timeout) override {
        int done = 0;
        errno = 0;
        int r = libusb_bulk_transfer(handle_, endpoint, buffer.data(), length_of(buffer.size()), &done,
                                     timeout_ms(timeout));
        if (r < 0) return host_error(r, errno);
        return size_t(std::max(done, 0));
    }

    HostStatus bulk_out(uint8_t endpoint, ptp::ByteView bytes, milliseconds timeout) override {
        int done = 0;
        errno = 0;
        // libusb takes a mutable pointer for both directions; OUT data is only read.
        int r = libusb_bulk_transfer(handle_, endpoint, const_cast<uint8_t*>(bytes.data()), length_of(bytes.size()),
                                     &done, timeout_ms(timeout));
        if (r < 0) return host_error(r, errno);
        return Done{};
    }

    HostResult<size_t> control_in(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index,
                                  std::span<uint8_t> buffer, milliseconds timeout) override {
        errno = 0;
        int r = libusb_control_transfer(handle_, request_type, request, value, index, buffer.data(),
                                        uint16_t(std::min<size_t>(buffer.size(), UINT16_MAX)), timeout_ms(timeout));
        if (r < 0) return host_error(r, errno);
        return size_t(r);
    }

    HostStatus control_out(uint8_t request_type, uint8_t request, uint16_t value, uint16_t index, ptp::ByteView data,
                           milliseconds timeout) override {
        errno = 0;
        int r = libusb_control_transfer(handle_, request_type, request, value, index, const_cast<uint8_t*>(data.data()),
                                        uint16_t(std::min<size_t>(data.size(), UINT16_MAX)), timeout_ms(timeout));
        if (r < 0) return host_error(r, errno);
        return Done{};
    }

    HostStatus clear_halt(uint8_t endpoint) override {
        int r = libusb_clear_halt(handle_, endpoint);
        if (r < 0) return host_error(r, errno);
        return Done{};
    }

    HostStatus submit_interrupt(uint8_t endpoint, size_t length) override {
        return interrupt_.submit(endpoint, length);
    }
    std::optional<HostResult<ptp::Bytes>> wait_interrupt(milliseconds timeout) override {
        return interrupt_.wait(timeout);
    }
    void cancel_interrupt() override { interrupt_.cancel(); }

private:
    ContextPtr ctx_;
    libusb_device_handle* handle_;
    UniqueFd fd_;
    ContextEvents events_;
    libusb::InterruptTransfer interrupt_;
    std::set<uint8_t> claimed_;
};

// The kernel's copies of the device strings, read from sysfs: listing needs
// no access to the device itself and sends nothing to it. A file that is
// absent means the device has no such string; one that holds only a newline,
// an empty string.
class SysfsStrings {
public:
    SysfsStrings() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/sys/bus/usb/devices", ec)) {
            auto bus = read_number(entry.path() / "busnum");
            auto address = read_number(entry.path() / "devnum");
            if (bus && address) dirs_[{*bus, *address}] = entry.path();
        }
    }

    void fill(libusb_device* dev, UsbDeviceInfo& info) const {
        auto it = dirs_.find({libusb_get_bus_number(dev), libusb_get_device_address(dev)});
        if (it == dirs_.end()) return;
        info.manufacturer = read_string(it->second / "manufacturer");
        info.product = read_string(it->second / "product");
        info.serial = read_string(it->second / "serial");
    }

private:
    static std::optional<std::string> read_string(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        // A USB string descriptor holds at most 126 UTF-16 units.
        std::string s(1024, '\0');
        in.read(s.data(), std::streamsize(s.size()));
        s.resize(size_t(in.gcount()));
        if (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    static std::optional<unsigned> read_number(const std::filesystem::path& path) {
        auto s = read_string(path);
        if (!s || s->empty()) return std::nullopt;
        unsigned v = 0;
        for (char c : *s) {
            if (c < '0' || c > '9' || v > 1000) return std::nullopt;
            v = v * 10 + unsigned(c - '0');
        }
        return v;
    }

    std::map<std::pair<unsigned, unsigned>, std::filesystem::path> dirs_;
};

class LibusbHost final : public UsbHost {
public:
    HostResult<std::vector<UsbDeviceInfo>> list_devices() override {
        auto ctx = context();
        if (!ctx.ok()) return ctx.error();
        ContextPtr c = ctx.value();
        libusb_device** list = nullptr;
        errno = 0;
        ssize_t count = libusb_get_device_list(c.get(), &list);
        if (count < 0) return host_error(int(count), errno);

        // libusb lists devices in the order it learnt of them, which follows
        // the plug-in history. "#K" identifiers want one order for one set of
        // devices, so they go by bus, then port path, then address.
        std::vector<std::pair<std::vector<uint8_t>, libusb_device*>> ordered;
        for (ssize_t i = 0; i < count; ++i) {
            libusb_device* dev = list[i];
            uint8_t ports[8];
            int depth = std::max(libusb_get_port_numbers(dev, ports, int(sizeof ports)), 0);
            std::vector<uint8_t> key{libusb_get_bus_number(dev)};
            key.insert(key.end(), ports, ports + depth);
            key.push_back(0);  // a hub sorts before the devices behind it
            key.push_back(libusb_get_device_address(dev));
            ordered.emplace_back(std::move(key), dev);
        }
        std::sort(ordered.begin(), ordered.end());

        SysfsStrings strings;
        std::vector<UsbDeviceInfo> out;
        for (auto& [key, dev] : ordered) {
            libusb_device_descriptor d{};
            if (libusb_get_device_descriptor(dev, &d) < 0) continue;
            UsbDeviceInfo info;
            info.vendor_id = d.idVendor;
            info.product_id = d.idProduct;
            strings.fill(dev, info);
            libusb_config_descriptor* config = nullptr;
            if (libusb_get_active_config_descriptor(dev, &config) < 0 &&
                libusb_get_config_descriptor(dev, 0, &config) < 0)
                config = nullptr;
            if (config) {
                for (const InterfaceDescriptor& itf : interfaces_of(*config))
                    info.interfaces.push_back(InterfaceInfo{itf.number, itf.class_code});
                libusb_free_config_descriptor(config);
            }
            libusb_ref_device(dev);
            info.ref = std::shared_ptr<const void>(dev, [c](const void* p) {
                libusb_unref_device(static_cast<libusb_device*>(const_cast<void*>(p)));
            });
            out.push_back(std::move(info));
        }
        libusb_free_device_list(list, 1);
        return out;
    }

    HostResult<DeviceHandlePtr> open(const UsbDeviceInfo& device) override {
        auto ctx = context();
        if (!ctx.ok()) return ctx.error();
        if (!device.ref) return host_error(LIBUSB_ERROR_NOT_FOUND);
        libusb_device_handle* handle = nullptr;
        errno = 0;
        int r = libusb_open(static_cast<libusb_device*>(const_cast<void*>(device.ref.get())), &handle);
        if (r < 0) return host_error(r, errno);
        return DeviceHandlePtr(std::make_unique<LibusbDevice>(ctx.value(), handle, UniqueFd()));
    }

    HostResult<DeviceHandlePtr> open_fd(UniqueFd fd) override {
        // On every failure below, `fd` goes out of scope and is closed.
        auto ctx = context();
        if (!ctx.ok()) return ctx.error();
        libusb_device_handle* handle = nullptr;
        errno = 0;
        int r = libusb_wrap_sys_device(ctx.value().get(), intptr_t(fd.get()), &handle);
        if (r < 0) return host_error(r, errno);
        return DeviceHandlePtr(std::make_unique<LibusbDevice>(ctx.value(), handle, std::move(fd)));
    }

private:
    // One libusb context for the process, made on first use. A failed
    // initialisation (no usbfs, no permission) is tried again next time.
    HostResult<ContextPtr> context() {
        std::lock_guard lock(mutex_);
        if (ctx_) return ctx_;
        libusb_context* raw = nullptr;
        errno = 0;
        int r = libusb_init(&raw);
        if (r < 0) return host_error(r, errno);
        ctx_ = ContextPtr(raw, [](libusb_context* c) { libusb_exit(c); });
        return ctx_;
    }

    std::mutex mutex_;
    ContextPtr ctx_;
};

}  // namespace

UsbHost& UsbHost::system() {
    // Never destroyed: devices may still hold the context at exit.
    static LibusbHost* host = new LibusbHost();
    return *host;
}

}  // namespace kiravo::transport::usb
