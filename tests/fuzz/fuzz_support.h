// Checks shared by the fuzz targets: a broken invariant stops the run at once,
// so the fuzzer keeps the input that shows it.
#pragma once

#include "ptp/data.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kiravo::fuzz {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

inline void require(bool ok, const char* what) {
    if (!ok) fail(what);
}

// A text survives a PTP string round trip only up to 254 UTF-16 units.
inline bool fits_ptp_string(const std::string& text) { return ptp::utf8_to_utf16(text).size() <= 254; }

}  // namespace kiravo::fuzz
