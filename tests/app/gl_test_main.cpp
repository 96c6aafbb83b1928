// GoogleTest main for the tests that need OpenGL: they run on a private
// Xvfb with Mesa's software renderer, and the develop program is loaded once
// before any test (but for ProgramNotYetMade, run one test at a time). Where no X server can be started the tests skip, except
// in CI (CI=true), where a program that does not load fails them (GlTest).
#include "support/xvfb_server.h"

#include "base/async.h"
#include "develop/develop_shader.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstring>
#include <optional>

int main(int argc, char** argv) {
    bool listing = false, fresh = false;
    for (int i = 1; i < argc; ++i) {
        listing |= std::strcmp(argv[i], "--gtest_list_tests") == 0;
        // The suite that makes the program itself, in a process of its own.
        fresh |= std::strncmp(argv[i], "--gtest_filter=ProgramNotYetMade.", 33) == 0;
    }
    std::optional<kiravo::testing::XvfbServer> server =
        listing ? std::nullopt : kiravo::testing::XvfbServer::start();
    if (server)
        server->use();
    else
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (!listing && !fresh) async::waitFor(DevelopShader::load());
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    return result;
}
