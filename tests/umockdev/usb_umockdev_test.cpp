// USB enumeration through the real libusb against fake devices that umockdev
// presents in sysfs and /dev. Runs under umockdev-wrapper (LD_PRELOAD); started
// without it, it skips.
#include "log.h"
#include "transport/discovery.h"
#include "transport/usb.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <umockdev.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kiravo::transport {
namespace {

struct FakeUsbDevice {
    const char* sysname;  // "1-2"
    unsigned bus, address;
    uint16_t vendor, product;
    std::optional<std::string> manufacturer, product_name, serial;
    std::vector<uint8_t> interface_classes;  // one interface each, numbered from 0
};

// Device descriptor, then one configuration with one interface per class,
// each with bulk IN, bulk OUT and interrupt IN endpoints.
std::vector<uint8_t> descriptors(const FakeUsbDevice& d) {
    std::vector<uint8_t> out{18, 1, 0x00, 0x02, 0, 0, 0, 64,
                             uint8_t(d.vendor), uint8_t(d.vendor >> 8), uint8_t(d.product), uint8_t(d.product >> 8),
                             0x00, 0x01, uint8_t(d.manufacturer ? 1 : 0), uint8_t(d.product_name ? 2 : 0),
                             uint8_t(d.serial ? 3 : 0), 1};
    const size_t n = d.interface_classes.size();
    const uint16_t total = uint16_t(9 + n * (9 + 3 * 7));
    std::vector<uint8_t> config{9, 2, uint8_t(total), uint8_t(total >> 8), uint8_t(n), 1, 0, 0xC0, 50};
    out.insert(out.end(), config.begin(), config.end());
    for (size_t i = 0; i < n; ++i) {
        uint8_t base = uint8_t(1 + 3 * i);
        std::vector<uint8_t> itf{9, 4, uint8_t(i), 0, 3, d.interface_classes[i], 1, 1, 0,
                                 7, 5, uint8_t(0x80 | base), 2, 0x00, 0x02, 0,
                                 7, 5, uint8_t(base + 1), 2, 0x00, 0x02, 0,
                                 7, 5, uint8_t(0x80 | (base + 2)), 3, 8, 0, 9};
        out.insert(out.end(), itf.begin(), itf.end());
    }
    return out;
}

// The cameras and other devices the testbed presents. libusb keeps its own
// device list for the life of its context (one per process), so one testbed
// serves every test of this binary.
const std::vector<FakeUsbDevice>& fake_devices() {
    static const std::vector<FakeUsbDevice> devices{
        {"1-1", 1, 2, 0x04A9, 0x3294, "Canon Inc.", "Canon EOS R6", "ABC123", {6}},
        {"1-2", 1, 3, 0x2B22, 0x0001, "Acme", "Cam 1", std::nullopt, {6}},
        {"1-3", 1, 4, 0x05E3, 0x0610, "Generic", "USB2.0 Hub", std::nullopt, {9}},
        {"1-4", 1, 5, 0x04B0, 0x0442, "Nikon", std::nullopt, "", {0xFF}},
        {"2-1", 2, 2, 0x1234, 0x5678, "Other", "Vendor thing", "V1", {0xFF}},
        {"2-2", 2, 3, 0x054C, 0x0C03, "Sony", "ILCE-7M3", "", {3, 6}},
    };
    return devices;
}

std::vector<std::string> ids_of(const std::vector<DeviceDescriptor>& list) {
    std::vector<std::string> out;
    for (const auto& d : list) out.push_back(d.id);
    return out;
}

class UmockdevUsb : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The testbed sets UMOCKDEV_DIR; only then does the preloaded library
        // report the mock environment.
        testbed_ = umockdev_testbed_new();
        if (!umockdev_in_mock_environment()) return;
        for (const auto& d : fake_devices()) add(d);
    }
    static void TearDownTestSuite() {
        if (testbed_) g_object_unref(testbed_);
        testbed_ = nullptr;
    }
    void SetUp() override {
        if (!umockdev_in_mock_environment()) GTEST_SKIP() << "not running under umockdev-wrapper";
    }

    // One device in umockdev's record format: sysfs path (P), device node
    // (N, so that libusb can open it), udev properties (E), attributes (A,
    // with the newline sysfs ends them with) and the binary descriptors (H).
    static void add(const FakeUsbDevice& d) {
        std::string node = fmt::format("bus/usb/{:03}/{:03}", d.bus, d.address);
        std::string record = fmt::format("P: /devices/{}\nN: {}\nE: DEVNAME=/dev/{}\nE: DEVTYPE=usb_device\n"
                                         "E: SUBSYSTEM=usb\nE: BUSNUM={:03}\nE: DEVNUM={:03}\n",
                                         d.sysname, node, node, d.bus, d.address);
        auto attr = [&](const char* name, const std::string& value) {
            record += fmt::format("A: {}={}\\n\n", name, value);
        };
        attr("busnum", std::to_string(d.bus));
        attr("devnum", std::to_string(d.address));
        attr("idVendor", fmt::format("{:04x}", d.vendor));
        attr("idProduct", fmt::format("{:04x}", d.product));
        attr("bConfigurationValue", "1");
        attr("bNumConfigurations", "1");
        attr("speed", "480");
        if (d.manufacturer) attr("manufacturer", *d.manufacturer);
        if (d.product_name) attr("product", *d.product_name);
        if (d.serial) attr("serial", *d.serial);
        record += "H: descriptors=";
        for (uint8_t b : descriptors(d)) record += fmt::format("{:02x}", b);
        record += "\n";
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed_, record.c_str(), &error)) {
            ADD_FAILURE() << "umockdev refused " << d.sysname << ": " << error->message;
            g_error_free(error);
        }
    }

    static UMockdevTestbed* testbed_;
};

UMockdevTestbed* UmockdevUsb::testbed_ = nullptr;

TEST_F(UmockdevUsb, ListsCamerasWithTheirIdentifiersNamesAndPositions) {
    // What each camera must be listed as; "#" stands for its position.
    const std::map<std::pair<uint16_t, uint16_t>, std::pair<std::string, DeviceDescriptor>> expected{
        {{0x04A9, 0x3294}, {"ABC123", {"", "Canon EOS R6", false, Brand::Canon}}},
        {{0x2B22, 0x0001}, {"#", {"", "Acme Cam 1", false, Brand::Generic}}},
        {{0x04B0, 0x0442}, {"#", {"", "PTP camera", false, Brand::Nikon}}},
        {{0x054C, 0x0C03}, {"#", {"", "ILCE-7M3", false, Brand::Sony}}},
    };

    auto found = usb::candidates(usb::UsbHost::system());
    ASSERT_TRUE(found.ok()) << found.error().display();
    ASSERT_EQ(found->size(), expected.size()) << "the hub and the foreign vendor interface are no cameras";
    auto listed = list_devices(false);
    ASSERT_EQ(listed.size(), found->size());
    for (size_t k = 0; k < found->size(); ++k) {
        const usb::Candidate& c = found->at(k);
        SCOPED_TRACE(c.id);
        auto it = expected.find({c.device.vendor_id, c.device.product_id});
        ASSERT_NE(it, expected.end());
        const auto& [serial, want] = it->second;
        std::string suffix = serial == "#" ? fmt::format("#{}", k) : serial;
        EXPECT_EQ(c.id, fmt::format("usb:{:04x}:{:04x}:{}", c.device.vendor_id, c.device.product_id, suffix));
        EXPECT_EQ(listed[k], (DeviceDescriptor{c.id, want.name, false, want.brand}));
        if (c.device.vendor_id == 0x054C) {
            EXPECT_EQ(c.interface_number, 1) << "the first interface is no PTP interface";
        }
    }
    // The host's order is bus by bus, then by port and address, the same at
    // every enumeration, so "#" positions hold from listing to opening.
    EXPECT_EQ(ids_of(listed), (std::vector<std::string>{"usb:04a9:3294:ABC123", "usb:2b22:0001:#1",
                                                        "usb:04b0:0442:#2", "usb:054c:0c03:#3"}));
    auto with_sims = list_devices(true);
    EXPECT_EQ(with_sims.size(), listed.size() + 2);
}

TEST_F(UmockdevUsb, AListedCameraIsFoundAgainWhenOpened) {
    auto listed = list_devices(false);
    ASSERT_FALSE(listed.empty());
    for (const auto& d : listed) {
        SCOPED_TRACE(d.id);
        // The fake device node answers no usbfs requests: the identifier
        // matches, the device opens, and claiming its interface fails.
        auto opened = open_device(d.id);
        ASSERT_FALSE(opened.ok());
        EXPECT_EQ(opened.error().kind(), Error::Kind::Usb);
        EXPECT_EQ(opened.error().message().rfind("cannot claim the camera's USB interface (", 0), 0u)
            << opened.error().display();
    }
    EXPECT_EQ(list_devices(false), listed) << "a failed open leaves the list as it was";
    auto gone = open_device("usb:04a9:3294:OTHER");
    ASSERT_FALSE(gone.ok());
    EXPECT_EQ(gone.error(), Error::other("camera usb:04a9:3294:OTHER is no longer connected"));
}

TEST_F(UmockdevUsb, ADescriptorOfTheDeviceNodeIsClosedWhenOpeningFails) {
    int fd = ::open("/dev/bus/usb/001/002", O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << "umockdev did not create the device node";
    auto opened = usb::open_fd(fd);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind(), Error::Kind::Usb) << opened.error().display();
    errno = 0;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
}  // namespace kiravo::transport
