#include "drivers/select.h"

#include "drivers/canon.h"
#include "drivers/generic.h"
#include "drivers/nikon.h"
#include "drivers/sony.h"
#include "ptp/canon_eos.h"

namespace kiravo::drivers {

namespace {

// PTP vendor extension ids as cameras report them in their DeviceInfo.
namespace extension {
constexpr uint32_t Nikon = 10;
constexpr uint32_t Canon = 11;
constexpr uint32_t Sony = 17;
}  // namespace extension

// USB vendor ids, for bodies that report another (often Microsoft's 6) extension.
namespace usb_vendor {
constexpr uint16_t Canon = 0x04A9;
constexpr uint16_t Nikon = 0x04B0;
constexpr uint16_t Sony = 0x054C;
}  // namespace usb_vendor

DriverChoice canon_choice(const ptp::DeviceInfo& info) {
    // Bodies without the EOS GetEvent (PowerShots) speak plain PTP.
    if (info.supports_operation(ptp::eos::op::GetEvent)) return {DriverKind::CanonEos, Brand::Canon};
    return {DriverKind::Generic, Brand::Canon};
}

}  // namespace

DriverChoice choose_driver(const ptp::DeviceInfo& info, std::optional<uint16_t> usb_vendor_id) {
    switch (info.vendor_extension_id) {
    case extension::Nikon: return {DriverKind::Nikon, Brand::Nikon};
    case extension::Canon: return canon_choice(info);
    case extension::Sony: return {DriverKind::Sony, Brand::Sony};
    default: break;
    }
    if (usb_vendor_id == usb_vendor::Canon) return canon_choice(info);
    if (usb_vendor_id == usb_vendor::Nikon) return {DriverKind::Nikon, Brand::Nikon};
    if (usb_vendor_id == usb_vendor::Sony) return {DriverKind::Sony, Brand::Sony};
    return {DriverKind::Generic, Brand::Generic};
}

DriverPtr select_driver(const ptp::DeviceInfo& info, std::optional<uint16_t> usb_vendor_id, Clock& clock) {
    DriverChoice choice = choose_driver(info, usb_vendor_id);
    switch (choice.kind) {
    case DriverKind::CanonEos: return make_canon_driver(clock);
    case DriverKind::Nikon: return make_nikon_driver(clock);
    case DriverKind::Sony: return make_sony_driver(clock);
    case DriverKind::Generic: break;
    }
    return make_generic_driver(clock, choice.brand);
}

}  // namespace kiravo::drivers
