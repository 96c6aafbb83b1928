// DeviceInfo from arbitrary camera bytes: never crashes, never reads out of
// bounds, and whatever parses encodes back to the same values.
#include "fuzz_support.h"
#include "ptp/types.h"

#include <cstddef>
#include <cstdint>

using namespace kiravo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = ptp::DeviceInfo::parse({data, size});
    if (!parsed.ok()) {
        fuzz::require(parsed.error().is(Error::Kind::Protocol), "parse failures are protocol errors");
        return 0;
    }
    const ptp::DeviceInfo& info = *parsed;
    // Every array element came from two bytes of the input.
    size_t elements = info.operations_supported.size() + info.events_supported.size() +
                      info.device_properties_supported.size() + info.capture_formats.size() +
                      info.image_formats.size();
    fuzz::require(elements * 2 <= size, "arrays larger than the data set");

    for (const std::string* s : {&info.vendor_extension_desc, &info.manufacturer, &info.model, &info.device_version,
                                 &info.serial_number})
        if (!fuzz::fits_ptp_string(*s)) return 0;
    auto again = ptp::DeviceInfo::parse(info.encode());
    fuzz::require(again.ok(), "encoded DeviceInfo parses");
    fuzz::require(*again == info, "DeviceInfo round trip");
    return 0;
}
