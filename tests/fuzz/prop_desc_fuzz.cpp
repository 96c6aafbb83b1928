// DevicePropDesc from arbitrary camera bytes, in the standard and the extended
// form (the first input byte chooses), read in a row as the extended form is.
// Checks: no crash or out-of-bounds read, the reader stays inside the data,
// allowed_values stays bounded, and an encodable description reads back equal.
#include "fuzz_support.h"
#include "ptp/types.h"

#include <cstddef>
#include <cstdint>

using namespace kiravo;

namespace {

bool strings_fit(const ptp::PropValue& v) { return !v.is_str() || fuzz::fits_ptp_string(v.str()); }

bool strings_fit(const ptp::DevicePropDesc& d) {
    if (!strings_fit(d.factory) || !strings_fit(d.current)) return false;
    if (auto* r = d.form.range()) return strings_fit(r->min) && strings_fit(r->max) && strings_fit(r->step);
    if (auto* e = d.form.enumeration())
        for (const auto& v : e->values)
            if (!strings_fit(v)) return false;
    return true;
}

void check(const ptp::DevicePropDesc& d) {
    size_t bound = 513;
    if (auto* e = d.form.enumeration()) bound = std::max(bound, e->values.size());
    fuzz::require(d.allowed_values().size() <= bound, "allowed_values bounded");

    auto encoded = d.encode();
    if (!encoded.ok()) {
        fuzz::require(encoded.error().is(Error::Kind::Protocol), "encode failures are protocol errors");
        return;
    }
    if (!strings_fit(d)) return;
    ptp::Reader r(*encoded);
    auto again = ptp::DevicePropDesc::read(r, false);
    fuzz::require(again.ok(), "encoded description reads");
    fuzz::require(*again == d, "DevicePropDesc round trip");
    fuzz::require(r.at_end(), "encoded description read whole");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool extended = data[0] & 1;
    ptp::Reader reader({data + 1, size - 1});
    // At most a few descriptions per input, as a vendor's batch would carry.
    for (int i = 0; i < 3 && !reader.at_end(); ++i) {
        size_t before = reader.position();
        auto desc = ptp::DevicePropDesc::read(reader, extended);
        fuzz::require(reader.position() <= size - 1, "reader inside the data");
        if (!desc.ok()) {
            fuzz::require(desc.error().is(Error::Kind::Protocol), "read failures are protocol errors");
            break;
        }
        fuzz::require(reader.position() > before, "a description consumes bytes");
        check(*desc);
    }
    return 0;
}
