// Viewfinder answers of Canon EOS bodies: the frame always lies inside the
// data, never beyond it.
#include "drivers/canon_events.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto frame = kiravo::drivers::canon::viewfinder_jpeg({data, size});
    if (frame && frame->size() + 8 > size) __builtin_trap();
    return 0;
}
