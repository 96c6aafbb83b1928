// The real camera library of the build tree, for the tests that run against
// it and its simulated cameras; loaded once per test program.
#pragma once

#include "base/async.h"
#include "bridge_client/bridge_client.h"

#include <QtGlobal>

#include <exception>
#include <optional>
#include <string>

namespace kiravo::testing {

// Why the library cannot be used; none once it is loaded.
inline std::optional<std::string> loadRealBridge() {
    qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_REAL_BRIDGE_DIR);
    if (bridge::initialised()) return std::nullopt;
    try {
        async::waitFor(bridge::init());
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

}  // namespace kiravo::testing
