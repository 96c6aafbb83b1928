// The program's start-up helpers, each quit while its thread is still at
// work, for the tests of a quit during each (threads/start_helpers_threads_test):
// every one must let the program end at once, cleanly, whatever its thread
// is doing. Usage: start_helpers MODE, one of
//   preload             the bridge's preloading connect, then the end before
//                       anything takes its result (a start that fails first)
//   preload-init        the same, taken by init() on the toolkit's loop,
//                       then the end of the application object at once
//   prefault            the heap prefault, then the end
//   system-fonts        the system's font list read, then the end before the
//                       toolkit starts
//   bundled-fonts       the system's font list, the toolkit, the bundled
//                       fonts registered on their worker, then the end, as
//                       run() ends (it waits for the workers)
// Prints "ended MODE" last; exits 0, 2 for a wrong call, 1 for a failure.
#include "base/async.h"
#include "base/start_heap.h"
#include "bridge_client/bridge_client.h"
#include "kit/fonts.h"

#include <QApplication>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

int ended(const char* mode) {
    std::printf("ended %s\n", mode);
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const char* mode = argc == 2 ? argv[1] : "";
    try {
        if (std::strcmp(mode, "preload") == 0) {
            bridge::preload();
            return ended(mode);
        }
        if (std::strcmp(mode, "preload-init") == 0) {
            bridge::preload();
            QCoreApplication app(argc, argv);
            async::waitFor(bridge::init());
            return ended(mode);
        }
        if (std::strcmp(mode, "prefault") == 0) {
            (void)start_heap::prefault();
            return ended(mode);
        }
        if (std::strcmp(mode, "system-fonts") == 0) {
            startReadingSystemFonts();
            return ended(mode);
        }
        if (std::strcmp(mode, "bundled-fonts") == 0) {
            startReadingSystemFonts();
            QApplication app(argc, argv);
            startLoadingBundledFonts();
            finishLoadingBundledAssets();
            return ended(mode);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "start_helpers %s: %s\n", mode, e.what());
        return 1;
    }
    std::fputs("usage: start_helpers preload|preload-init|prefault|system-fonts|bundled-fonts\n", stderr);
    return 2;
}
