// Preview extraction over arbitrary file bytes: the JPEG search, the RAW
// orientation (TIFF and CR3) and the orientation writer on what was found.
#include "preview.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const kiravo::ptp::ByteView bytes(data, size);
    const auto range = kiravo::largest_embedded_jpeg(bytes);
    const auto orientation = kiravo::raw_orientation(bytes);
    if (orientation && (*orientation < 1 || *orientation > 8)) std::abort();
    if (range) {
        if (range->start >= range->end || range->end > size || range->size() <= 1024) std::abort();
        if (data[range->start] != 0xFF || data[range->start + 1] != 0xD8 || data[range->end - 1] != 0xD9) std::abort();
        kiravo::ptp::Bytes jpeg(data + range->start, data + range->end);
        const auto out = kiravo::with_orientation(std::move(jpeg), orientation.value_or(6));
        if (out.size() != range->size() && out.size() != range->size() + 36) std::abort();
    }
    return 0;
}
