// Parts of the libusb host adapter that carry rules of their own: the
// interrupt transfer that stays pending across waits and is cancelled and
// reaped before its memory is freed, and the failure mapping.
#pragma once

#include "transport/usb_host.h"

#include <libusb-1.0/libusb.h>

#include <memory>
#include <optional>

namespace kiravo::transport::usb::libusb {

// A libusb error code as a host failure (description from libusb, errno
// when the system gave one).
HostError host_error(int code, int os_errno = 0);
// The status of a finished asynchronous transfer as a host failure.
HostError transfer_error(libusb_transfer_status status);

// The libusb calls an interrupt transfer makes; tests replace them.
class TransferEvents {
public:
    virtual ~TransferEvents() = default;
    virtual int submit(libusb_transfer* transfer) = 0;
    virtual int cancel(libusb_transfer* transfer) = 0;
    // Handles events for at most the time-out, or until *completed is set.
    virtual void handle(milliseconds timeout, int* completed) = 0;
};

// One interrupt IN transfer. libusb writes into the transfer and its buffer
// until the completion callback has run, so a submitted transfer is only
// freed after that; cancel() cancels it and handles events until then.
class InterruptTransfer {
public:
    // A cancelled transfer whose callback has not run after this many event
    // passes of 100 ms is handed to its own callback to free, whenever libusb
    // delivers it: memory that libusb may still write to is never freed here.
    static constexpr int kReapPasses = 20;

    InterruptTransfer(libusb_device_handle* handle, TransferEvents& events) : handle_(handle), events_(events) {}
    ~InterruptTransfer();
    InterruptTransfer(const InterruptTransfer&) = delete;
    InterruptTransfer& operator=(const InterruptTransfer&) = delete;

    bool pending() const { return pending_; }
    HostStatus submit(uint8_t endpoint, size_t length);
    // None while the transfer is still pending after the time-out.
    std::optional<HostResult<ptp::Bytes>> wait(milliseconds timeout);
    // Cancels a pending transfer and reaps it; returns at once when none is.
    void cancel();

private:
    struct Slot {
        libusb_transfer* transfer = nullptr;
        std::unique_ptr<uint8_t[]> buffer;
        size_t capacity = 0;
        int completed = 0;
        bool orphaned = false;  // the callback frees the slot
        ~Slot();
    };
    static void LIBUSB_CALL on_complete(libusb_transfer* transfer);

    libusb_device_handle* handle_;
    TransferEvents& events_;
    std::unique_ptr<Slot> slot_;
    bool pending_ = false;
};

}  // namespace kiravo::transport::usb::libusb
