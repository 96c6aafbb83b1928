// ObjectInfo from arbitrary camera bytes: only a short fixed part fails; the
// strings never do; what parses encodes back to the same values.
#include "fuzz_support.h"
#include "ptp/types.h"

#include <cstddef>
#include <cstdint>

using namespace kiravo;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = ptp::ObjectInfo::parse({data, size});
    fuzz::require(parsed.ok() == (size >= 52), "only a short fixed part fails");
    if (!parsed.ok()) {
        fuzz::require(parsed.error().is(Error::Kind::Protocol), "parse failures are protocol errors");
        return 0;
    }
    const ptp::ObjectInfo& info = *parsed;
    for (const std::string* s : {&info.filename, &info.capture_date, &info.modification_date, &info.keywords})
        if (!fuzz::fits_ptp_string(*s)) return 0;
    auto again = ptp::ObjectInfo::parse(info.encode());
    fuzz::require(again.ok(), "encoded ObjectInfo parses");
    fuzz::require(*again == info, "ObjectInfo round trip");
    return 0;
}
