// From a saved capture of the simulated Canon to its first frame on screen
// in a 1200 x 800 photo view with a look, beside the time it takes to decode
// the same JPEG alone at the same size. The difference is what the view adds
// on top of decoding (the thread hop, the upload, the developed frame, the
// paint); the target is one display frame, 16 ms.
//
// Runs the built camera library (build/lib, or KIRAVO_BRIDGE_LIB_DIR) on its
// own Xvfb with Mesa's software GL. Usage: capture_to_screen_bench [captures]
#include "../tests/app/support/xvfb_server.h"

#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "develop/develop_shader.h"
#include "ui/photos/photo_image.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Times {
    std::vector<double> screen, decode, full;
};

// One look, `count` captures.
bool run(const char* name, const DevelopSettings& look, int count, CameraEventStream& events,
         std::optional<QString>& saved, bool& failed) {
    PhotoImage view;
    view.resize(1200, 800);
    view.setSettings(look);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return false;
    bool painted = false;
    QObject::connect(&view, &PhotoImage::framePainted, [&] { painted = true; });
    Times t;
    for (int i = 0; i < count + 1 && !failed; ++i) {
        saved.reset();
        async::waitFor(bridge::capture());
        if (!QTest::qWaitFor([&] { return saved.has_value() || failed; }, 30000) || failed) return false;
        painted = false;
        QElapsedTimer clock;
        clock.start();
        view.setPath(*saved);
        if (!QTest::qWaitFor([&] { return painted; }, 10000)) return false;
        const double screen = clock.nsecsElapsed() / 1e6;

        DecodeRequest request;
        request.box = view.size() * view.devicePixelRatioF();
        request.maxSide = DevelopRenderer::instance().maxTextureSize();
        clock.restart();
        const DecodedPhoto alone = decodeScaled(PhotoSource{*saved, std::nullopt}, request);
        const double decode = clock.nsecsElapsed() / 1e6;
        clock.restart();
        QImageReader reader(*saved);
        reader.setAutoTransform(true);
        const QImage whole = reader.read();
        const double full = clock.nsecsElapsed() / 1e6;
        if (alone.image.isNull() || whole.isNull()) return false;
        if (i == 0) continue;  // the first compiles the look's program
        t.screen.push_back(screen);
        t.decode.push_back(decode);
        t.full.push_back(full);
        std::printf("  %-10s capture %2d: on screen %6.1f ms, decode alone %6.1f ms (%dx%d), full-size decode %6.1f ms\n",
                    name, i, screen, decode, alone.image.width(), alone.image.height(), full);
    }
    const double s = median(t.screen), d = median(t.decode);
    std::printf("%-10s median of %zu: capture to screen %.1f ms, decode alone %.1f ms, difference %.1f ms (target <= 16)\n",
                name, t.screen.size(), s, d, s - d);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    auto server = kiravo::testing::XvfbServer::startInUse();
    if (!server) return 1;
    if (qEnvironmentVariableIsEmpty("KIRAVO_BRIDGE_LIB_DIR")) qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_BRIDGE_LIB_DIR);
    qputenv("KIRAVO_LOG", "warn");
    QApplication app(argc, argv);
    async::waitFor(DevelopShader::load());
    std::printf("develop program: %s\n", DevelopShader::isAvailable() ? "loaded" : "unavailable (colour matrix)");
    try {
        async::waitFor(bridge::init());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camera library: %s\n", e.what());
        return 1;
    }
    QTemporaryDir shoot;
    std::optional<QString> saved;
    bool failed = false;
    auto events = bridge::connectCamera(QStringLiteral("sim:canon"), shoot.path(), QStringLiteral("{name}"),
                                        [&](const QString&) { failed = true; });
    bool connected = false;
    events->listen(
        [&](const wire::CameraEvent& e) {
            if (e.kind == wire::CameraEventKind::connected) connected = true;
            if (e.kind == wire::CameraEventKind::saved && e.photo) saved = e.photo->path;
            if (e.kind == wire::CameraEventKind::error) failed = true;
        },
        [&](const QString&) { failed = true; }, [&] {});
    if (!QTest::qWaitFor([&] { return connected || failed; }, 20000) || failed) {
        std::fprintf(stderr, "the simulated camera did not connect\n");
        return 1;
    }
    bool ok = run("Vivid", standardLooks()[1].settings, count, *events, saved, failed) &&
              run("Matte", standardLooks()[5].settings, count, *events, saved, failed);
    async::waitFor(bridge::disconnectCamera());
    return ok ? 0 : 1;
}
