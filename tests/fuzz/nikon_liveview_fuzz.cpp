// Nikon live-view answers: the JPEG is found inside the data and the
// orientation is read only from the known header.
#include "drivers/nikon_events.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto image = kiravo::drivers::nikon::find_live_view_image({data, size});
    if (image && (image->jpeg_offset + 3 > size || (image->turns && *image->turns > 3))) __builtin_trap();
    return 0;
}
