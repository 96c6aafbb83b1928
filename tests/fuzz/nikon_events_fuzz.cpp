// Nikon event lists: both forms are read with bounded reads, whatever count
// the first bytes claim.
#include "drivers/nikon_events.h"
#include "log.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (kiravo::log::configure("off", "never"), true);
    (void)quiet;
    auto ex = kiravo::drivers::nikon::parse_event_ex({data, size});
    if (ex.size() > size / 4) __builtin_trap();
    auto plain = kiravo::drivers::nikon::parse_event_list({data, size});
    if (plain.size() > size / 6) __builtin_trap();
    return 0;
}
