/*
 * Runs USB camera discovery and opening against a FakeHost, which supplies the devices and the
 * errors. A test adds devices to the host, then inspects what list or candidates reports, or asks
 * open or open_fd for a transport. Since open reads the device list again on every call, changes
 * made to the host between two calls take effect at once. Handle counts and recorded calls on the
 * fake devices, and a pipe for raw descriptors, show what a transport holds and that it lets go
 * when destroyed.
 */
#include "transport/usb.h"

#include "test_clock.h"
#include "usb_fake_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace kiravo::transport::usb {
namespace {

using testing::FakeHost;

// Keeps the order of the list, so comparing the result with an expected vector checks the sequence
// of the cameras as well as their ids.
std::vector<std::string> ids_of(const std::vector<DeviceDescriptor>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.id);
    return out;
}

// A pipe whose write end is handed to the transport: the read end sees end
// of file once every copy of the write end is closed.
struct WatchedFd {
    int read_end = -1, write_end = -1;
    WatchedFd() {
        int fds[2];
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        read_end = fds[0];
        write_end = fds[1];
        ::fcntl(read_end, F_SETFL, O_NONBLOCK);
    }
    // Closes only the read end. The write end belongs to open_fd once it is passed in, and closing
    // it here as well could hit an unrelated file that has since been given the same number.
    ~WatchedFd() { ::close(read_end); }
    // On the empty pipe, read returns -1 while a write end is still open and 0 at end of file.
    // Without O_NONBLOCK the first case would hang the test instead of giving false.
    bool closed() const {
        char c;
        return ::read(read_end, &c, 1) == 0;
    }
};

// --- Identifiers --------------------------------------------------------

TEST(UsbCandidates, IdentifiersFollowSerialOrPosition) {
    struct Dev {
        uint16_t vendor, product;
        std::optional<std::string> serial;
        std::vector<InterfaceInfo> interfaces;
    };
    struct Case {
        const char* name;
        std::vector<Dev> devices;
        // Expected ids in the order the devices were added; empty when none of them counts as a
        // camera.
        std::vector<std::string> ids;
    };
    // An interface is written as {number, class}, with 6 for still image and 0xFF for vendor
    // specific. The position after # counts every camera before the device, including those with a
    // serial: cameras without, with and without a serial give #0, S and #2. Devices that are no
    // camera are dropped before counting, so a camera that comes third behind a hub and a keyboard
    // is still #0.
    const std::vector<Case> cases{
        {"serial_number", {{0x04A9, 0x12AB, "A1B2C3", {{0, 6}}}}, {"usb:04a9:12ab:A1B2C3"}},
        {"serial_is_kept_byte_for_byte", {{0x04B0, 0x0442, "0x ab:C", {{0, 6}}}}, {"usb:04b0:0442:0x ab:C"}},
        {"hex_digits_are_lower_case_with_leading_zeros", {{0xABCD, 0x00EF, "S", {{0, 6}}}}, {"usb:abcd:00ef:S"}},
        {"serial_cameras_take_positions_too",
         {{0x054C, 0x0ABC, std::nullopt, {{0, 6}}}, {0x054C, 0x0ABC, "S", {{0, 6}}},
          {0x054C, 0x0ABC, std::nullopt, {{0, 6}}}},
         {"usb:054c:0abc:#0", "usb:054c:0abc:S", "usb:054c:0abc:#2"}},
        {"empty_serial_is_no_serial", {{0x04A9, 0x3294, "", {{0, 6}}}}, {"usb:04a9:3294:#0"}},
        {"devices_that_are_no_camera_take_no_position",
         {{0x1D6B, 0x0002, std::nullopt, {{0, 9}}}, {0x046D, 0xC52B, "K", {{0, 3}, {1, 3}}},
          {0x04A9, 0x3294, std::nullopt, {{0, 6}}}},
         {"usb:04a9:3294:#0"}},
        {"vendor_class_counts_for_canon_nikon_sony",
         {{0x04A9, 1, std::nullopt, {{0, 0xFF}}}, {0x04B0, 2, std::nullopt, {{0, 0xFF}}},
          {0x054C, 3, std::nullopt, {{0, 0xFF}}}},
         {"usb:04a9:0001:#0", "usb:04b0:0002:#1", "usb:054c:0003:#2"}},
        {"vendor_class_alone_is_no_camera_for_others", {{0x1234, 5, "X", {{0, 0xFF}}}}, {}},
        {"still_image_class_counts_for_every_vendor", {{0x1234, 5, "X", {{0, 0xFF}, {1, 6}}}}, {"usb:1234:0005:X"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        for (const Dev& d : c.devices) host.add(d.vendor, d.product, d.serial, d.interfaces);
        auto found = list(host);
        ASSERT_TRUE(found.ok()) << found.error().display();
        EXPECT_EQ(ids_of(found.value()), c.ids);
    }
}

TEST(UsbCandidates, ChoosesTheFirstPtpInterfaceOfTheDevice) {
    struct Case {
        const char* name;
        uint16_t vendor;
        std::vector<InterfaceInfo> interfaces;
        uint8_t chosen;
    };
    // The order of the interface list decides, not the interface number: for 0x054C, {3, 6} comes
    // before {0, 0xFF}, so 3 is chosen. For 0x04A9, {2, 3} is passed over and the vendor class at
    // 0 counts. For 0x2B22 the vendor class does not count, which leaves 1.
    const std::vector<Case> cases{
        {"canon_vendor_interface_first", 0x04A9, {{2, 3}, {0, 0xFF}, {1, 6}}, 0},
        {"generic_skips_vendor_interface", 0x2B22, {{0, 0xFF}, {1, 6}}, 1},
        {"sony_still_image_first", 0x054C, {{3, 6}, {0, 0xFF}}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.add(c.vendor, 0x0001, "S", c.interfaces);
        auto found = candidates(host);
        ASSERT_TRUE(found.ok());
        // Has to stop the test on a mismatch, because front() on an empty vector is undefined.
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().interface_number, c.chosen);
    }
}

TEST(UsbCandidates, AnUnreadableDeviceListIsAUsbErrorWithTheErrno) {
    FakeHost host;
    host.list_error = HostError{HostError::Kind::Other, "Access", "Access denied (insufficient permissions)", 13};
    auto found = list(host);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error(), Error::usb("Access denied (insufficient permissions) (errno 13)"));
    // An errno of 0 means there is none, so the suffix disappears. Asking candidates instead of
    // list also shows that both report a failed enumeration the same way.
    host.list_error->os_errno = 0;
    EXPECT_EQ(candidates(host).error(), Error::usb("Access denied (insufficient permissions)"));
}

// --- Display names and brands -------------------------------------------

TEST(UsbCandidates, DisplayNameAddsTheMakerOnlyForGenericCameras) {
    struct Case {
        const char* name;
        uint16_t vendor;
        std::optional<std::string> manufacturer, product;
        std::string shown;
        Brand brand;
    };
    // A generic camera gets its maker in front unless the product text already holds it: "Acme"
    // and "Cam 1" give "Acme Cam 1", but "Acme Cam" stays as it is. A missing product becomes "PTP
    // camera" before the maker is added. An empty product is not a missing one, so it leaves "Acme
    // " with its trailing space.
    const std::vector<Case> cases{
        {"generic_product_holds_maker", 0x2B22, "Acme", "Acme Cam", "Acme Cam", Brand::Generic},
        {"generic_maker_added", 0x2B22, "Acme", "Cam 1", "Acme Cam 1", Brand::Generic},
        {"generic_without_product", 0x2B22, "Acme", std::nullopt, "Acme PTP camera", Brand::Generic},
        {"generic_empty_product", 0x2B22, "Acme", "", "Acme ", Brand::Generic},
        {"generic_search_is_case_sensitive", 0x2B22, "ACME", "Acme Cam", "ACME Acme Cam", Brand::Generic},
        {"generic_empty_maker_not_added", 0x2B22, "", "Cam", "Cam", Brand::Generic},
        {"generic_no_strings", 0x2B22, std::nullopt, std::nullopt, "PTP camera", Brand::Generic},
        {"nikon_without_product", 0x04B0, "Nikon", std::nullopt, "PTP camera", Brand::Nikon},
        {"canon_maker_never_added", 0x04A9, "Canon Inc.", "EOS R6", "EOS R6", Brand::Canon},
        {"sony_product", 0x054C, "Sony", "ILCE-7M3", "ILCE-7M3", Brand::Sony},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        // The host and the test share this device, so strings set after add are still seen by
        // list.
        auto d = host.add(c.vendor, 0x0001, "S");
        d->info.manufacturer = c.manufacturer;
        d->info.product = c.product;
        auto found = list(host);
        ASSERT_TRUE(found.ok());
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front().name, c.shown);
        EXPECT_EQ(found->front().brand, c.brand);
        EXPECT_FALSE(found->front().simulated);
    }
}

// --- Opening by identifier ----------------------------------------------

TEST(UsbOpen, EveryListedIdentifierOpensItsOwnCamera) {
    FakeHost host;
    auto a = host.add(0x04A9, 0x3294, std::nullopt);
    auto b = host.add(0x04B0, 0x0442, "3001234");
    // An empty serial counts as none, so this camera is listed by position, as #2 behind the two
    // before it.
    auto c = host.add(0x054C, 0x0C03, "");
    kiravo::testing::TestClock clock;
    auto listed = list(host);
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed->size(), 3u);
    // Same order as the calls to add, so entry i is the device that the i-th listed id must open.
    std::vector<std::shared_ptr<testing::FakeDevice>> devices{a, b, c};
    for (size_t i = 0; i < listed->size(); ++i) {
        SCOPED_TRACE(listed->at(i).id);
        auto transport = open(host, listed->at(i).id, clock);
        ASSERT_TRUE(transport.ok()) << transport.error().display();
        // The transport of the previous pass is already destroyed, so this one handle comes from
        // the id just opened.
        EXPECT_EQ(devices[i]->open_handles, 1);
        EXPECT_EQ((*transport)->usb_vendor_id(), std::optional<uint16_t>(devices[i]->info.vendor_id));
    }
    EXPECT_EQ(a->open_handles + b->open_handles + c->open_handles, 0);
}

TEST(UsbOpen, ClaimsTheCandidatesInterface) {
    FakeHost host;
    auto d = host.add(0x04A9, 0x3294, "X", {{0, 3}, {1, 0xFF}});
    // The configuration is separate from the interface list given to add, so it is set here to
    // agree on interface 1.
    d->config = {testing::ptp_interface(1)};
    kiravo::testing::TestClock clock;
    auto transport = open(host, "usb:04a9:3294:X", clock);
    ASSERT_TRUE(transport.ok()) << transport.error().display();
    // Interface 0 has class 3 and is skipped; the vendor class at 1 counts for 0x04A9. The claim
    // must be the first call the device records.
    EXPECT_EQ(d->calls.front(), "claim 1");
}

// The steps share one host and build on each other's state, so their order matters: each injected
// error must strike before any that is still set from an earlier step.
TEST(UsbOpen, FailuresNameTheirCause) {
    FakeHost host;
    auto d = host.add(0x04A9, 0x3294, "X");
    kiravo::testing::TestClock clock;

    auto gone = open(host, "usb:04a9:3294:Y", clock);
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), Error::other("camera usb:04a9:3294:Y is no longer connected"));

    // Ids are matched byte for byte. Upper-case hex digits never match the lower-case form that
    // list produces, even though the numbers are equal.
    auto wrong_case = open(host, "usb:04A9:3294:X", clock);
    ASSERT_FALSE(wrong_case.ok());
    EXPECT_EQ(wrong_case.error(), Error::other("camera usb:04A9:3294:X is no longer connected"));

    d->open_error = HostError{HostError::Kind::Other, "Access", "Access denied", 13};
    auto denied = open(host, "usb:04a9:3294:X", clock);
    ASSERT_FALSE(denied.ok());
    EXPECT_EQ(denied.error(), Error::usb("Access denied (errno 13)"));

    // Cleared so that the next attempt gets past opening the device and fails at the claim
    // instead.
    d->open_error.reset();
    d->claim_error = testing::io_failure();
    auto busy = open(host, "usb:04a9:3294:X", clock);
    ASSERT_FALSE(busy.ok());
    EXPECT_EQ(busy.error().kind(), Error::Kind::Usb);
    // The claim comes after the device has been opened, so the failing path has to give that
    // handle back.
    EXPECT_EQ(d->open_handles, 0);

    // The claim error is still set but is not reached: open fails while listing and passes on that
    // USB error, rather than saying the camera is no longer connected.
    host.list_error = testing::io_failure();
    auto unlisted = open(host, "usb:04a9:3294:X", clock);
    ASSERT_FALSE(unlisted.ok());
    EXPECT_EQ(unlisted.error(), Error::usb("Io (described)"));
}

TEST(UsbOpen, APositionNamesWhateverCameraIsThereNow) {
    FakeHost host;
    host.add(0x04A9, 0x3294, std::nullopt);
    auto second = host.add(0x04A9, 0x3294, std::nullopt);
    kiravo::testing::TestClock clock;
    // Removing the first camera moves the second from position 1 to 0. The id #0 now opens a
    // different device than before, and #1 matches nothing.
    host.devices.erase(host.devices.begin());
    auto transport = open(host, "usb:04a9:3294:#0", clock);
    ASSERT_TRUE(transport.ok());
    EXPECT_EQ(second->open_handles, 1);
    EXPECT_FALSE(open(host, "usb:04a9:3294:#1", clock).ok());
}

// --- Opening from a file descriptor -------------------------------------

TEST(UsbOpenFd, TheDescriptorIsClosedOnceWhateverTheOutcome) {
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table cannot capture anything and work
        // only on the host they are given.
        void (*setup)(FakeHost&);
        std::optional<Error> error;  // none: opens
    };
    // The failing cases stop at successive stages: the host takes the descriptor, the
    // configuration is read, a PTP interface is looked for, and that interface is claimed. With
    // fd_device left null, the host refuses the descriptor.
    const std::vector<Case> cases{
        {"opens", [](FakeHost& h) { h.fd_device = std::make_shared<testing::FakeDevice>(); }, std::nullopt},
        {"host_refuses_the_descriptor", [](FakeHost&) {}, Error::usb("Io (described)")},
        {"no_active_configuration",
         [](FakeHost& h) {
             h.fd_device = std::make_shared<testing::FakeDevice>();
             h.fd_device->config_error = HostError{HostError::Kind::Other, "NotFound", "Entity not found", 0};
         },
         Error::usb("Entity not found")},
        {"no_ptp_interface",
         [](FakeHost& h) {
             h.fd_device = std::make_shared<testing::FakeDevice>();
             h.fd_device->config = {{0, 0, 3, {}}, {1, 0, 8, {}}};
         },
         Error::other("device has no PTP interface")},
        {"claim_fails",
         [](FakeHost& h) {
             h.fd_device = std::make_shared<testing::FakeDevice>();
             h.fd_device->claim_error = testing::io_failure();
         },
         Error::usb("cannot claim the camera's USB interface (Io (described)). Is another program (gphoto2, gvfs, "
                    "Image Capture, the vendor utility) using it?")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        c.setup(host);
        // Declared outside the inner block so that it outlives the transport and the pipe can
        // still be read after the transport is gone.
        WatchedFd fd;
        kiravo::testing::TestClock clock;
        {
            auto transport = open_fd(host, fd.write_end, clock);
            if (c.error) {
                ASSERT_FALSE(transport.ok());
                EXPECT_EQ(transport.error(), *c.error);
            } else {
                ASSERT_TRUE(transport.ok()) << transport.error().display();
                EXPECT_FALSE(fd.closed()) << "the open transport still needs its descriptor";
            }
        }
        // On success the destroyed transport must have closed the descriptor; on failure open_fd
        // must have done so itself, since the caller never gets it back.
        EXPECT_TRUE(fd.closed());
        // Null in the case where the host refuses the descriptor, which leaves no device to check.
        if (host.fd_device) {
            EXPECT_EQ(host.fd_device->open_handles, 0);
        }
    }
}

TEST(UsbOpenFd, TakesTheFirstPtpOrVendorInterfaceForAnyVendor) {
    FakeHost host;
    host.fd_device = std::make_shared<testing::FakeDevice>();
    host.fd_device->vendor = 0x1234;
    testing::usbt::InterfaceDescriptor vendor_itf = testing::ptp_interface(2);
    vendor_itf.class_code = 0xFF;
    // Interface 0 appears with two alternate settings, both of class 3, and both must be passed
    // over. Interface 2 then comes before the still image interface 3.
    host.fd_device->config = {{0, 0, 3, {}}, {0, 1, 3, {}}, vendor_itf, testing::ptp_interface(3)};
    WatchedFd fd;
    kiravo::testing::TestClock clock;
    auto transport = open_fd(host, fd.write_end, clock);
    ASSERT_TRUE(transport.ok()) << transport.error().display();
    // This is wider than the rule for listed devices, where a vendor class interface does not
    // count for 0x1234 and 3 would have been chosen.
    EXPECT_EQ(host.fd_device->calls.front(), "claim 2");
    EXPECT_EQ((*transport)->usb_vendor_id(), std::optional<uint16_t>(0x1234));
    // The host must see the caller's own descriptor number, exactly once, and not a duplicate of
    // it.
    EXPECT_EQ(host.fd_device->fds_seen, std::vector<int>{fd.write_end});
}

}  // namespace
}  // namespace kiravo::transport::usb
