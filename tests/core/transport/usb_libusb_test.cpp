/*
 * Tests the libusb side of the USB host: the life of an interrupt transfer, the mapping of libusb
 * codes to HostError, and two calls to the real system host. The transfer tests replace libusb's
 * event handling with a fake that keeps the submitted transfer; complete() makes a callback due,
 * and the next handle(), called from within wait() or the destructor, runs it. The fake logs
 * submit, cancel, handle and callback, because their order before destruction is the rule under
 * test. It must outlive the InterruptTransfer, whose destructor may still call into it.
 */
#include "transport/usb_libusb.h"

#include "log.h"
#include "transport/usb.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>

namespace kiravo::transport::usb::libusb {
namespace {

using std::chrono::milliseconds;

// Plays libusb's part: a submitted transfer completes only when the test says
// so, and its callback runs only inside handle(), as with libusb.
class FakeEvents final : public TransferEvents {
public:
    // AlreadyDone is the race where the transfer finished first: cancel reports NOT_FOUND, yet a
    // callback is still due. Never accepts the cancel and makes no callback due.
    enum class OnCancel { Callback, AlreadyDone, Never };
    OnCancel on_cancel = OnCancel::Callback;
    int submit_result = 0;
    std::vector<std::string> log;
    // Set from a successful submit until deliver(); null outside that span.
    libusb_transfer* transfer = nullptr;
    bool callback_due = false;
    ptp::Bytes due_bytes;
    libusb_transfer_status due_status = LIBUSB_TRANSFER_COMPLETED;

    int submit(libusb_transfer* t) override {
        log.push_back("submit");
        if (submit_result < 0) return submit_result;
        transfer = t;
        return 0;
    }
    int cancel(libusb_transfer*) override {
        log.push_back("cancel");
        switch (on_cancel) {
        case OnCancel::Callback: complete(LIBUSB_TRANSFER_CANCELLED, {}); return 0;
        case OnCancel::AlreadyDone: complete(LIBUSB_TRANSFER_COMPLETED, {1, 2}); return LIBUSB_ERROR_NOT_FOUND;
        case OnCancel::Never: return 0;
        }
        return 0;
    }
    // Ignores the time-out and returns at once, running at most one callback; with nothing due, a
    // wait sees no completion.
    void handle(milliseconds, int*) override {
        log.push_back("handle");
        if (callback_due) deliver();
    }

    void complete(libusb_transfer_status status, ptp::Bytes bytes) {
        callback_due = true;
        due_status = status;
        due_bytes = std::move(bytes);
    }
    // Writes into the transfer's buffer, as libusb does, then calls back.
    void deliver() {
        callback_due = false;
        ASSERT_NE(transfer, nullptr);
        size_t n = std::min<size_t>(due_bytes.size(), size_t(transfer->length));
        if (n) std::memcpy(transfer->buffer, due_bytes.data(), n);
        transfer->actual_length = int(n);
        transfer->status = due_status;
        log.push_back("callback");
        // The callback may free the transfer, as it does for an abandoned one, so the member is
        // cleared first and a local copy is used for the call.
        libusb_transfer* t = transfer;
        transfer = nullptr;
        t->callback(t);
    }
};

TEST(UsbInterruptTransfer, StaysPendingUntilItCompletes) {
    FakeEvents events;
    InterruptTransfer interrupt(nullptr, events);
    ASSERT_TRUE(interrupt.submit(0x83, 64).ok());
    EXPECT_EQ(interrupt.wait(milliseconds(0)), std::nullopt);
    EXPECT_TRUE(interrupt.pending());
    // A second submit while pending keeps the same transfer.
    ASSERT_TRUE(interrupt.submit(0x83, 64).ok());
    EXPECT_EQ(events.log, (std::vector<std::string>{"submit", "handle"}));

    // Twelve bytes, a length the first field repeats in little-endian order; they fit the 64 asked
    // for, so the size comes back as 12.
    events.complete(LIBUSB_TRANSFER_COMPLETED, {0x0C, 0, 0, 0, 4, 0, 0x08, 0x40, 1, 0, 0, 0});
    auto done = interrupt.wait(milliseconds(0));
    ASSERT_TRUE(done.has_value());
    ASSERT_TRUE(done->ok());
    EXPECT_EQ(done->value().size(), 12u);
    EXPECT_FALSE(interrupt.pending());
}

TEST(UsbInterruptTransfer, CompletionFailuresKeepTheirKind) {
    const std::vector<std::pair<libusb_transfer_status, HostError::Kind>> cases{
        {LIBUSB_TRANSFER_NO_DEVICE, HostError::Kind::Disconnected},
        {LIBUSB_TRANSFER_STALL, HostError::Kind::Stall},
        {LIBUSB_TRANSFER_ERROR, HostError::Kind::Other},
        {LIBUSB_TRANSFER_OVERFLOW, HostError::Kind::Other},
    };
    for (auto [status, kind] : cases) {
        SCOPED_TRACE(int(status));
        FakeEvents events;
        InterruptTransfer interrupt(nullptr, events);
        ASSERT_TRUE(interrupt.submit(0x83, 64).ok());
        // Only makes the callback due; the wait below runs handle(), which delivers it.
        events.complete(status, {});
        auto done = interrupt.wait(milliseconds(0));
        ASSERT_TRUE(done.has_value());
        ASSERT_FALSE(done->ok());
        EXPECT_EQ(done->error().kind, kind);
        EXPECT_FALSE(done->error().name.empty());
    }
}

TEST(UsbInterruptTransfer, IsReapedBeforeItsMemoryIsFreed) {
    struct Case {
        const char* name;
        FakeEvents::OnCancel on_cancel;
    };
    // In both cases the first "handle" comes from the wait and the second from the destructor,
    // which has to see the callback before the buffer can go.
    for (Case c : {Case{"cancel_then_callback", FakeEvents::OnCancel::Callback},
                   Case{"completed_before_cancel_but_not_yet_reaped", FakeEvents::OnCancel::AlreadyDone}}) {
        SCOPED_TRACE(c.name);
        FakeEvents events;
        events.on_cancel = c.on_cancel;
        {
            InterruptTransfer interrupt(nullptr, events);
            ASSERT_TRUE(interrupt.submit(0x83, 64).ok());
            EXPECT_EQ(interrupt.wait(milliseconds(0)), std::nullopt);
        }
        // Destruction returned only after the callback had run.
        EXPECT_EQ(events.log, (std::vector<std::string>{"submit", "handle", "cancel", "handle", "callback"}));
    }
}

TEST(UsbInterruptTransfer, AWedgedTransferIsLeftToItsCallbackNotFreed) {
    FakeEvents events;
    events.on_cancel = FakeEvents::OnCancel::Never;
    log::Capture capture(log::Level::Warn);
    {
        InterruptTransfer interrupt(nullptr, events);
        ASSERT_TRUE(interrupt.submit(0x83, 64).ok());
    }
    // The destructor gives up after kReapPasses calls of handle() instead of looping for ever, and
    // logs one warning.
    EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "handle"), InterruptTransfer::kReapPasses);
    EXPECT_EQ(capture.records(log::target::usb).size(), 1u);
    // libusb may still finish it later (at close, or when the device goes):
    // its buffer is still there to write into, and the callback frees it.
    events.complete(LIBUSB_TRANSFER_CANCELLED, {9, 9, 9});
    // Writes three bytes through the transfer after the InterruptTransfer is gone, so memory freed
    // with the object would be written to here.
    events.deliver();
}

TEST(UsbInterruptTransfer, NothingPendingNothingToCancel) {
    FakeEvents events;
    {
        InterruptTransfer interrupt(nullptr, events);
        events.submit_result = LIBUSB_ERROR_NO_DEVICE;
        auto submitted = interrupt.submit(0x83, 64);
        ASSERT_FALSE(submitted.ok());
        EXPECT_EQ(submitted.error().kind, HostError::Kind::Disconnected);
        EXPECT_FALSE(interrupt.pending());
    }
    // No "cancel" and no "handle": after a failed submit the destructor has nothing to wait for.
    EXPECT_EQ(events.log, std::vector<std::string>{"submit"});
}

TEST(UsbHostError, LibusbCodesMapToTheTransportsFailureKinds) {
    struct Case {
        int code;
        HostError::Kind kind;
        const char* name;
    };
    for (Case c : {Case{LIBUSB_ERROR_TIMEOUT, HostError::Kind::Cancelled, "Timeout"},
                   Case{LIBUSB_ERROR_PIPE, HostError::Kind::Stall, "Pipe"},
                   Case{LIBUSB_ERROR_NO_DEVICE, HostError::Kind::Disconnected, "NoDevice"},
                   Case{LIBUSB_ERROR_BUSY, HostError::Kind::Other, "Busy"},
                   Case{LIBUSB_ERROR_ACCESS, HostError::Kind::Other, "Access"}}) {
        SCOPED_TRACE(c.name);
        // 13 is passed as errno for each code, but whether it is kept depends on the code: after
        // the loop, ACCESS shows it in its text while BUSY reports 0.
        HostError e = host_error(c.code, 13);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.description, libusb_strerror(c.code));
    }
    EXPECT_EQ(host_error(LIBUSB_ERROR_ACCESS, 13).text(), std::string(libusb_strerror(LIBUSB_ERROR_ACCESS)) + " (errno 13)");
    EXPECT_EQ(host_error(LIBUSB_ERROR_BUSY, 16).os_errno, 0) << "libusb gives no errno for this kind";
}

// The real libusb host on this machine: without USB access (no usbfs, a
// container) it must fail cleanly, and a descriptor handed in that is no USB
// device must still be closed.
TEST(UsbSystemHost, ADescriptorThatIsNoUsbDeviceIsClosed) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
    // Takes over the write end; the test closes only the read end itself.
    auto transport = usb::open_fd(fds[1]);
    EXPECT_FALSE(transport.ok());
    EXPECT_EQ(transport.error().kind(), Error::Kind::Usb);
    char c;
    // A pipe reads 0 only once its last write end is closed. O_NONBLOCK makes a leak show as -1
    // instead of blocking the test.
    EXPECT_EQ(::read(fds[0], &c, 1), 0) << "write end still open";
    ::close(fds[0]);
}

TEST(UsbSystemHost, ListingNeverCrashes) {
    auto found = usb::list(UsbHost::system());
    // Both outcomes pass, since the machine may have no USB access; only the id prefix or the
    // error kind is checked.
    if (found.ok()) {
        for (const auto& d : found.value()) EXPECT_EQ(d.id.rfind("usb:", 0), 0u) << d.id;
    } else {
        EXPECT_EQ(found.error().kind(), Error::Kind::Usb);
    }
}

}  // namespace
}  // namespace kiravo::transport::usb::libusb
