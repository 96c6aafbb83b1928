// main() of a benchmark that draws with the develop program: its own Xvfb
// with Mesa's software GL (llvmpipe), a QApplication on it, the program
// loaded, then the registered benchmarks.
#pragma once

#include "../tests/app/support/xvfb_server.h"

#include "base/async.h"
#include "develop/develop_shader.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdio>
#include <functional>

namespace kiravo::bench {

// `needsProgram`: without the develop program the run ends with 1 instead of
// timing the colour-matrix fallback. `setUp` runs once the program is loaded.
inline int runGlBenchmarks(int argc, char** argv, bool needsProgram, const std::function<void()>& setUp = {}) {
    auto server = kiravo::testing::XvfbServer::startInUse();
    if (!server) return 1;
    QApplication app(argc, argv);
    async::waitFor(DevelopShader::load());
    if (!DevelopShader::isAvailable()) {
        std::fprintf(stderr, "the develop program did not load\n");
        if (needsProgram) return 1;
    }
    if (setUp) setUp();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace kiravo::bench
