// The real camera library of the build tree, for the tests that run against
// it and its simulated cameras; loaded once per test program.
#pragma once

#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "state/tether_controller.h"

#include <QTest>
#include <QtGlobal>
#include <gtest/gtest.h>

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

// Connects the library's simulated Canon and waits until it is connected,
// or says why not (the controller's newest log line).
inline ::testing::AssertionResult connectSimulatedCanon(TetherController& controller, int waitMs = 20000) {
    controller.selectDevice(QStringLiteral("sim:canon"));
    async::waitFor(controller.connect());
    if (QTest::qWaitFor([&] { return controller.status() == ConnectionStatus::connected; }, waitMs))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << (controller.log().empty() ? std::string("not connected") : controller.log().front().message.toStdString());
}

}  // namespace kiravo::testing
