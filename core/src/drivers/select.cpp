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
    // By the USB vendor id, for bodies that report another (often Microsoft's 6) extension.
    if (usb_vendor_id == transport::kVendorCanon) return canon_choice(info);
    if (usb_vendor_id == transport::kVendorNikon) return {DriverKind::Nikon, Brand::Nikon};
    if (usb_vendor_id == transport::kVendorSony) return {DriverKind::Sony, Brand::Sony};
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
