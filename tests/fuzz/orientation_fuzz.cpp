// The orientation writer over arbitrary JPEG-like bytes: the first two bytes
// choose the orientation, the rest is the JPEG. The result keeps its length
// or grows by the one inserted Exif segment, and keeps every other byte.
#include "preview.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint16_t orientation = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const kiravo::ptp::Bytes jpeg(data + 2, data + size);
    const auto out = kiravo::with_orientation(jpeg, orientation);
    if (out.size() == jpeg.size() + 36) {
        if (!std::equal(jpeg.begin() + 2, jpeg.end(), out.begin() + 38)) std::abort();
    } else if (out.size() == jpeg.size()) {
        // Only the two bytes of one Orientation value may differ.
        size_t differing = 0;
        for (size_t i = 0; i < out.size(); ++i) differing += out[i] != jpeg[i];
        if (differing > 2) std::abort();
    } else {
        std::abort();
    }
    return 0;
}
