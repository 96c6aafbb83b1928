// GetEvent answers of Canon EOS bodies: the record walk must stay inside the
// data and every record, whatever sizes and counts the bytes claim.
#include "drivers/canon_events.h"
#include "log.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (kiravo::log::configure("off", "never"), true);
    (void)quiet;
    kiravo::drivers::canon::EosState state;
    size_t visited = kiravo::drivers::canon::apply_event_records({data, size}, state);
    // Every visited record is at least its 8-byte header.
    if (visited > size / 8) __builtin_trap();
    for (const auto& [code, prop] : state.props)
        if (prop.allowed.size() > size / 4) __builtin_trap();
    return 0;
}
