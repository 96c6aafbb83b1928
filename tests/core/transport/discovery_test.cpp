/*
 * Checks how device identifiers are turned into open transports and how the list of cameras is
 * built. A fake USB host stands in for the bus, so the tests can count enumerations, plant cameras
 * and make a listing fail. open_device picks the simulator or the USB transport from the
 * identifier's prefix, and list_devices puts the host's cameras before the simulated ones. The
 * last test uses the machine's real USB, so it asserts only what does not depend on the hardware.
 */
#include "transport/discovery.h"

#include "log.h"
#include "transport/sim.h"
#include "usb_fake_host.h"

#include <gtest/gtest.h>

namespace kiravo::transport {
namespace {

using testing::FakeHost;

TEST(OpenDevice, IdentifiersWithoutAKnownPrefixAreRefused) {
    // The prefix must match exactly, colon and case included: "usb" and "sim" lack the colon,
    // "USB:" and "Sim:" differ in case.
    for (std::string id : {"usb", "", "USB:04a9:12ab:1", "Sim:canon", "sim", "usb-04a9", "ptp:1"}) {
        SCOPED_TRACE(id);
        FakeHost host;
        auto opened = open_device(host, id);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), Error::other("unknown device id '" + id + "'"));
        EXPECT_EQ(host.list_calls, 0) << "nothing is enumerated for a refused identifier";
    }
}

TEST(OpenDevice, SimulatorNamesAreCheckedByTheSimulator) {
    FakeHost host;
    // What follows "sim:" is compared as it stands, so a capital or a trailing space is enough for
    // a refusal, and the error quotes only that part, not the whole identifier.
    for (std::string name : {"", "Canon", "canon ", "nikon"}) {
        SCOPED_TRACE(name);
        auto opened = open_device(host, "sim:" + name);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error(), Error::other("unknown simulator '" + name + "'"));
    }
    EXPECT_EQ(host.list_calls, 0);
}

TEST(OpenDevice, KnownSimulatorNamesOpenTheSimulator) {
    FakeHost host;
    for (auto [id, kind] : {std::pair{"sim:canon", SimKind::Canon}, std::pair{"sim:generic", SimKind::Generic}}) {
        SCOPED_TRACE(id);
        auto via_id = open_device(host, id);
        auto direct = open_simulator(kind);
        // The test holds whether or not a simulator can be opened; it demands the same outcome by
        // both ways.
        ASSERT_EQ(via_id.ok(), direct.ok());
        if (!direct.ok()) {
            EXPECT_EQ(via_id.error(), direct.error());
        }
    }
    EXPECT_EQ(host.list_calls, 0);
}

TEST(OpenDevice, UsbIdentifiersGoWholeToTheUsbTransport) {
    FakeHost host;
    auto camera = host.add(0x04A9, 0x3294, "X");
    auto opened = open_device(host, "usb:04a9:3294:X");
    ASSERT_TRUE(opened.ok()) << opened.error().display();
    EXPECT_EQ(camera->open_handles, 1);

    auto gone = open_device(host, "usb:04a9:3294:Y");
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), Error::other("camera usb:04a9:3294:Y is no longer connected"));
}

TEST(ListDevices, UsbCamerasComeFirstThenTheSimulatedOnesWhenAsked) {
    FakeHost host;
    // Without a serial number, the last part of the identifier becomes "#0".
    host.add(0x04B0, 0x0442, std::nullopt)->info.product = "D850";
    const std::vector<DeviceDescriptor> sims = simulated_devices();

    auto without = list_devices(host, false);
    ASSERT_EQ(without.size(), 1u);
    EXPECT_EQ(without[0], (DeviceDescriptor{"usb:04b0:0442:#0", "D850", false, Brand::Nikon}));

    auto with = list_devices(host, true);
    ASSERT_EQ(with.size(), 1u + sims.size());
    EXPECT_EQ(with[0], without[0]);
    EXPECT_EQ(std::vector<DeviceDescriptor>(with.begin() + 1, with.end()), sims);
}

TEST(ListDevices, NoCameraAtAll) {
    FakeHost host;
    EXPECT_TRUE(list_devices(host, false).empty());
    auto sims = list_devices(host, true);
    ASSERT_EQ(sims.size(), 2u);
    for (const auto& d : sims) EXPECT_TRUE(d.simulated) << d.id;
}

TEST(ListDevices, AFailedEnumerationIsOneWarningAndTheSimulatorsStillShow) {
    for (bool with_sims : {true, false}) {
        SCOPED_TRACE(with_sims ? "with simulated cameras" : "without simulated cameras");
        FakeHost host;
        // The camera is there but the listing fails, so it must be missing from the result. The
        // caller sees no error; only the log tells of it.
        host.add(0x04A9, 0x3294, "X");
        host.list_error = usb::HostError{usb::HostError::Kind::Other, "Other", "could not find usbfs", 0};
        log::Capture capture(log::Level::Warn);
        auto listed = list_devices(host, with_sims);
        EXPECT_EQ(listed, with_sims ? simulated_devices() : std::vector<DeviceDescriptor>{});
        EXPECT_EQ(capture.records(), (std::vector<log::Record>{{log::Level::Warn, std::string(log::target::transport),
                                                                "USB enumeration failed: USB error: could not find usbfs"}}));
    }
}

// This machine's own USB, whatever it has (often nothing in a container).
TEST(ListDevices, TheSystemListEndsWithTheSimulators) {
    log::Capture capture(log::Level::Warn);
    auto listed = list_devices(true);
    ASSERT_GE(listed.size(), 2u);
    const auto sims = simulated_devices();
    // Only the tail is compared, since real cameras may come before it. The size check above keeps
    // end() - 2 inside the vector.
    EXPECT_EQ(std::vector<DeviceDescriptor>(listed.end() - 2, listed.end()), sims);
    EXPECT_LE(capture.records(log::target::transport).size(), 1u);
}

}  // namespace
}  // namespace kiravo::transport
