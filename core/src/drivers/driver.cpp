/*
 * Holds what the camera drivers share: waits that a session command can cut short, access to the
 * standard PTP properties, and the common download. StdProps::read() asks the camera for each
 * property in a table and keeps the descriptions, which set() needs later to encode a value in the
 * right type. download_standard() first settles a file name, then fetches the object whole, and
 * falls back to parts if that fails. Driver::download() is that routine with the driver's own
 * brand.
 */
#include "drivers/driver.h"

#include "drivers/labels.h"
#include "log.h"

#include <fmt/format.h>

#include <limits>

namespace kiravo::drivers {

namespace {

// Object formats as PTP and the makers' extensions number them.
namespace format {
constexpr uint16_t Undefined = 0x3000;
constexpr uint16_t ExifJpeg = 0x3801;
constexpr uint16_t Tiff = 0x380D;
constexpr uint16_t CrwOrArw = 0xB101;  // Canon's CRW, and Sony's ARW on Sony bodies
constexpr uint16_t Cr2 = 0xB103;
constexpr uint16_t Cr3 = 0xB108;
}  // namespace format

// How often an interrupt wait looks at the session's command channel.
constexpr milliseconds kEventSlice{10};

// The size to fetch in parts after GetObject failed, or none to give up.
// GetPartialObject counts offsets in 32 bits, so larger objects cannot be fetched.
std::optional<uint32_t> chunked_size(const NewObject& object, const std::optional<ptp::ObjectInfo>& info) {
    // An announced size decides alone: when it is 0 or above 4294967295, the size in the object
    // information is not tried instead.
    if (object.size) {
        if (*object.size == 0 || *object.size > std::numeric_limits<uint32_t>::max()) return std::nullopt;
        return uint32_t(*object.size);
    }
    // A size of 0 is taken as unknown, as there would be nothing to fetch.
    if (info && info->compressed_size != 0) return info->compressed_size;
    return std::nullopt;
}

}  // namespace

void Driver::wait_in_poll(Clock& clock, Clock::duration d) {
    if (d <= Clock::duration::zero()) return;
    // Whether the wait ran its full time is ignored, so callers must not count on d having passed.
    if (poll_wait_) (void)poll_wait_->wait(d);
    else clock.sleep_for(d);
}

Result<std::optional<ptp::Response>> Driver::wait_for_event(ptp::Ptp& ptp, milliseconds timeout) {
    // With no command channel to watch, or a timeout of one slice or less, a single call to the
    // transport does the whole wait.
    if (!poll_wait_ || timeout <= kEventSlice) return ptp.transport().poll_event(timeout);
    // A timeout of 25 ms is split into waits of 10, 10 and 5 ms. The time left is counted by the
    // slices asked for, not measured, so an early return from the transport shortens the total.
    for (milliseconds left = timeout;;) {
        const milliseconds slice = std::min(left, kEventSlice);
        KIRAVO_TRY(auto event, ptp.transport().poll_event(slice));
        left -= slice;
        // An empty result means either that the time is up or that a command is waiting; the
        // caller cannot tell which.
        if (event || left <= milliseconds::zero() || poll_wait_->command_waiting()) return event;
    }
}

std::string_view prop_kind_text(PropKind kind) {
    switch (kind) {
    case PropKind::Aperture: return "Aperture";
    case PropKind::ShutterSpeed: return "Shutter";
    case PropKind::Iso: return "ISO";
    case PropKind::ExposureCompensation: return "Exposure comp.";
    case PropKind::WhiteBalance: return "White balance";
    case PropKind::ExposureMode: return "Mode";
    case PropKind::Battery: return "Battery";
    }
    return "Unknown";
}

const std::vector<StdPropRow>& standard_property_table() {
    // Built once, on the first call. The order of the rows is the order in which StdProps::read()
    // lists the properties.
    static const std::vector<StdPropRow> table = {
        {0x500E, PropKind::ExposureMode, std_exposure_program},
        {0x500D, PropKind::ShutterSpeed, std_exposure_time},
        {0x5007, PropKind::Aperture, std_f_number},
        {0x500F, PropKind::Iso, std_iso},
        {0x5010, PropKind::ExposureCompensation, std_exposure_bias},
        {0x5005, PropKind::WhiteBalance, std_white_balance},
        {0x5001, PropKind::Battery, percent},
    };
    return table;
}

CameraProperty describe_property(const StdPropRow& row, const ptp::DevicePropDesc& desc) {
    CameraProperty prop;
    prop.kind = row.kind;
    // A current value with no raw number is reported as 0, while the label is still made from the
    // value itself.
    prop.value = desc.current.as_raw().value_or(0);
    prop.label = row.label(desc.current);
    for (uint64_t v : desc.allowed_values())
        prop.options.push_back(PropOption{v, row.label(ptp::PropValue::from_raw(desc.datatype, v))});
    prop.writable = desc.writable;
    return prop;
}

std::vector<CameraProperty> StdProps::read(ptp::Ptp& ptp, const std::vector<StdPropRow>& table) {
    std::vector<CameraProperty> out;
    for (const auto& row : table) {
        if (!ptp.device_info().supports_property(row.code)) continue;
        auto desc = ptp.get_prop_desc(row.code);
        if (!desc) {
            // One property that cannot be read does not spoil the list. It is missing from this
            // result, but a description from an earlier read stays in descs_ and set() can still
            // use it.
            log::debug(log::target::drivers, "prop 0x{:04x}: {}", row.code, desc.error().display());
            continue;
        }
        // The description is used here before the next line moves it away.
        out.push_back(describe_property(row, *desc));
        descs_.insert_or_assign(row.kind, std::move(desc).value());
    }
    return out;
}

// Works only for kinds that read() has already described, because the code and data type come from
// there; any other kind is reported as unsupported.
Status StdProps::set(ptp::Ptp& ptp, PropKind kind, uint64_t value) {
    auto found = descs_.find(kind);
    if (found == descs_.end()) return Error::unsupported(fmt::format("{} on this camera", prop_kind_text(kind)));
    const ptp::DevicePropDesc& desc = found->second;
    auto status = ptp.set_prop_value(desc.code, desc.datatype, ptp::PropValue::from_raw(desc.datatype, value));
    // Only this response is reworded, because the camera knows the property but refuses the value;
    // other errors pass through.
    if (!status && status.error().is(Error::Kind::Ptp) && status.error().code() == ptp::rc::InvalidDevicePropValue) {
        return Error::other(fmt::format("{} cannot be set to that value in the current mode", prop_kind_text(kind)));
    }
    return status;
}

// The pointer leads into descs_, and a later read() of the same kind replaces what it shows, so
// copy anything that must last longer.
const ptp::DevicePropDesc* StdProps::description(PropKind kind) const {
    auto found = descs_.find(kind);
    return found == descs_.end() ? nullptr : &found->second;
}

std::string_view extension_for_format(std::optional<uint16_t> fmt, Brand brand) {
    if (!fmt) return "bin";
    switch (*fmt) {
    case format::ExifJpeg: return "jpg";
    case format::Tiff: return "tif";
    case format::CrwOrArw: return brand == Brand::Sony ? "arw" : "crw";
    case format::Cr2: return "cr2";
    case format::Cr3: return "cr3";
    // Nikon bodies announce their NEF files with the undefined format.
    case format::Undefined: return brand == Brand::Nikon ? "nef" : "bin";
    default: return "bin";
    }
}

Result<Downloaded> download_standard(ptp::Ptp& ptp, const NewObject& object, Brand brand) {
    // Without the information the name and size come from what was announced.
    std::optional<ptp::ObjectInfo> info;
    // A failure here is not fatal: info stays empty, and only the name and the fallback size lose
    // a source.
    if (auto read = ptp.get_object_info(object.handle)) info = std::move(read).value();

    std::string name;
    if (object.name && !object.name->empty()) {
        name = *object.name;
    } else if (info && !info->filename.empty()) {
        name = info->filename;
    } else {
        std::optional<uint16_t> fmt = object.format;
        if (!fmt && info) fmt = info->object_format;
        // Without a name from either source one is made from the handle: 0x1A with the CR3 format
        // gives IMG_0000001A.cr3.
        name = fmt::format("IMG_{:08X}.{}", object.handle, extension_for_format(fmt, brand));
    }

    auto whole = ptp.request_in(ptp::op::GetObject, {object.handle});
    if (whole) return Downloaded{std::move(name), std::move(whole->data)};

    auto size = chunked_size(object, info);
    // Without a usable size the parts cannot be requested, so the caller gets the original
    // GetObject error.
    if (!size) return std::move(whole).error();
    log::info(log::target::drivers, "GetObject failed ({}); retrying with partial transfers", whole.error().display());
    KIRAVO_TRY(ptp::Bytes data, ptp.get_object_chunked(object.handle, *size));
    return Downloaded{std::move(name), std::move(data)};
}

// The default for drivers that need no extra steps; the Canon driver overrides it to report the
// end of the transfer.
Result<Downloaded> Driver::download(ptp::Ptp& ptp, const NewObject& object) {
    return download_standard(ptp, object, vendor());
}

}  // namespace kiravo::drivers
