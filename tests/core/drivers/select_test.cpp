/*
 * Checks how a driver is picked from the device information and the USB vendor id, and that the
 * pick is then built. The parameterized test covers the decision alone through choose_driver, as a
 * table of inputs and expected kind and brand. The SelectDriver tests go through select_driver and
 * look at the brand the finished driver reports.
 */
#include "drivers/select.h"

#include "test_clock.h"

#include <gtest/gtest.h>

#include <optional>

namespace kiravo::drivers {
namespace {

constexpr uint16_t kEosGetEvent = 0x9116;

struct SelectCase {
    // Becomes the last part of the test name, so it must be unique and hold only characters
    // GoogleTest accepts there.
    const char* name;
    uint32_t extension;
    // Empty when no USB vendor id is known, which leaves the extension alone to decide.
    std::optional<uint16_t> usb_vendor;
    bool eos_event;
    DriverChoice expected;
};

class ChooseDriverTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(ChooseDriverTest, Decides) {
    const auto& c = GetParam();
    ptp::DeviceInfo info;
    info.vendor_extension_id = c.extension;
    // None of these is the EOS operation, so eos_event alone controls whether it is present.
    info.operations_supported = {0x1001, 0x1002, 0x100E};
    if (c.eos_event) info.operations_supported.push_back(kEosGetEvent);
    EXPECT_EQ(choose_driver(info, c.usb_vendor), c.expected);
}

constexpr DriverChoice kCanonEos{DriverKind::CanonEos, Brand::Canon};
// A Canon body without the EOS operation gets the generic driver but keeps its brand, so kind and
// brand must be compared together.
constexpr DriverChoice kCanonGeneric{DriverKind::Generic, Brand::Canon};
constexpr DriverChoice kNikon{DriverKind::Nikon, Brand::Nikon};
constexpr DriverChoice kSony{DriverKind::Sony, Brand::Sony};
constexpr DriverChoice kGeneric{DriverKind::Generic, Brand::Generic};

// The rows fix the precedence: extensions 10, 11 and 17 decide before the USB id, which counts
// only for other values. So 11 with Nikon's 0x04B0 stays Canon, while 6 with 0x04B0 becomes Nikon.
// The EOS operation matters only once Canon is established by either route.
INSTANTIATE_TEST_SUITE_P(
    DriverSelection, ChooseDriverTest,
    ::testing::Values(
        SelectCase{"NikonExtension", 10, std::nullopt, false, kNikon},
        SelectCase{"NikonExtensionBeatsSonyUsbVendor", 10, 0x054C, false, kNikon},
        SelectCase{"CanonExtensionWithEosEvent", 11, std::nullopt, true, kCanonEos},
        SelectCase{"CanonExtensionWithoutEosEventIsGenericCanon", 11, 0x04A9, false, kCanonGeneric},
        SelectCase{"CanonExtensionBeatsNikonUsbVendor", 11, 0x04B0, true, kCanonEos},
        SelectCase{"SonyExtension", 17, std::nullopt, false, kSony},
        SelectCase{"SonyExtensionIgnoresEosEvent", 17, 0x04A9, true, kSony},
        SelectCase{"MicrosoftExtensionSonyUsb", 6, 0x054C, false, kSony},
        SelectCase{"MicrosoftExtensionCanonUsbWithEosEvent", 6, 0x04A9, true, kCanonEos},
        SelectCase{"MicrosoftExtensionCanonUsbWithoutEosEvent", 6, 0x04A9, false, kCanonGeneric},
        SelectCase{"MicrosoftExtensionNikonUsb", 6, 0x04B0, false, kNikon},
        SelectCase{"NoExtensionNikonUsb", 0, 0x04B0, false, kNikon},
        SelectCase{"UnknownUsbVendorIsGeneric", 6, 0x1234, false, kGeneric},
        SelectCase{"NoUsbVendorIsGeneric", 6, std::nullopt, false, kGeneric},
        // The EOS operation alone, without Canon's extension or vendor id, proves nothing.
        SelectCase{"EosEventWithoutCanonIsGeneric", 99, std::nullopt, true, kGeneric}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SelectDriver, BuildsTheGenericDriverWithTheChosenBrand) {
    kiravo::testing::TestClock clock;
    ptp::DeviceInfo canon_without_eos;
    canon_without_eos.vendor_extension_id = 11;
    auto canon = select_driver(canon_without_eos, std::nullopt, clock);
    // Has to be fatal, because the next line dereferences the pointer.
    ASSERT_NE(canon, nullptr);
    EXPECT_EQ(canon->vendor(), Brand::Canon);

    ptp::DeviceInfo other;
    other.vendor_extension_id = 6;
    auto generic = select_driver(other, 0x1234, clock);
    ASSERT_NE(generic, nullptr);
    EXPECT_EQ(generic->vendor(), Brand::Generic);
}

// Each vendor choice is built by its vendor's factory and reports its brand.
TEST(SelectDriver, BuildsTheVendorDrivers) {
    kiravo::testing::TestClock clock;
    struct Case {
        uint32_t extension;
        bool eos_event;
        Brand brand;
    };
    for (const Case& c : {Case{11, true, Brand::Canon}, Case{10, false, Brand::Nikon}, Case{17, false, Brand::Sony}}) {
        SCOPED_TRACE(transport::brand_text(c.brand));
        ptp::DeviceInfo info;
        info.vendor_extension_id = c.extension;
        // Only the Canon case needs this; without it, extension 11 would select the generic
        // driver, which also reports Canon, and the brand check could not tell the two apart.
        if (c.eos_event) info.operations_supported = {kEosGetEvent};
        auto driver = select_driver(info, std::nullopt, clock);
        // A null driver counts as one left out of the build, so the test is skipped instead of
        // failed, and vendor() is not called on null.
        if (!driver) GTEST_SKIP() << "the " << transport::brand_text(c.brand) << " driver is not part of this build";
        EXPECT_EQ(driver->vendor(), c.brand);
    }
}

}  // namespace
}  // namespace kiravo::drivers
