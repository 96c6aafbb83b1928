// From a saved capture of the simulated Canon to its frame on screen in a
// 1200 x 800 photo view with a look, and the UI thread's longest block
// meanwhile, for the first capture of a run and for the ones after it.
//
// Each run is a fresh process (this program started again with --run) on
// an Xvfb of its own with Mesa's software GL, which starts as the app does:
// no develop program yet, made once a view first asks for it. The runs
// alternate between three ways of making and drawing with the program, so
// all are measured side by side under the same load:
//   gl      made and drawn on the renderer's own thread (as the app does);
//   handed  made there, then handed to the UI thread, which draws every
//           frame itself (as the app did before);
//   ui      made and drawn on the UI thread (as on a platform without
//           threaded OpenGL).
//
// Two more kinds run the app's way with Mesa's shader cache emptied (a
// fresh folder for MESA_SHADER_CACHE_DIR), as at a first start on a
// machine, where the driver compiles the program anew.
//
// Per capture: "on screen" is the first frame painted after the view is
// given the saved file, "developed" the first frame the program drew (for
// a neutral look, the first once the program is there), "longest block" the
// longest stretch in which a 1 ms timer on the UI thread did not fire, from
// the file to the developed frame and the 200 ms pause after it (work left
// over after the frame counts too). "Decode alone" decodes the same file
// at the same size on this thread before the view is given it. Targets: no
// block over 50 ms, the first capture included; the view adds at most 16 ms
// to decoding.
//
// Runs the built camera library (build/lib, or KIRAVO_BRIDGE_LIB_DIR).
// Usage: capture_to_screen_bench [captures per run] [runs per kind]
#include "event_loop_wait.h"
#include "load_average.h"
#include "../tests/app/support/xvfb_server.h"

#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "develop/develop_renderer.h"
#include "develop/develop_shader.h"
#include "ui/photos/photo_image.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

namespace {

using kiravo::bench::waitUntil;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double largest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// The UI thread's longest stretch without running a 1 ms timer since the
// last restart, in milliseconds.
class BlockProbe {
public:
    BlockProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
        clock_.start();
        timer_.start();
    }
    void restart() {
        last_ = clock_.nsecsElapsed();
        longest_ = 0;
    }
    double longest() {
        tick();
        return longest_;
    }

private:
    void tick() {
        const qint64 now = clock_.nsecsElapsed();
        longest_ = std::max(longest_, (now - last_) / 1e6);
        last_ = now;
    }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    double longest_ = 0;
};

struct Capture {
    double screen = 0, developed = 0, block = 0, decode = 0;
};

// One run in this process: connect, then `count` captures into one view.
int runOnce(const QString& mode, const DevelopSettings& look, int count) {
    auto server = kiravo::testing::XvfbServer::startInUse();
    if (!server) return 1;
    qputenv("KIRAVO_LOG", "warn");
    int argc = 1;
    char name[] = "capture_to_screen_bench";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    // As start-up leaves it once the window is on screen.
    DevelopRenderer::instance().setLoadedOffThread(mode != QLatin1String("ui"));
    DevelopRenderer::instance().setDrawnOffThread(mode == QLatin1String("gl"));
    DevelopShader::expectLoad();
    DevelopShader::loadOnFirstUse();
    try {
        async::waitFor(bridge::init());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "camera library: %s\n", e.what());
        return 1;
    }
    QTemporaryDir shoot;
    std::optional<QString> saved;
    bool failed = false;
    auto events = bridge::connectCamera(QStringLiteral("sim:canon"), shoot.path(), QStringLiteral("{name}"), 0,
                                        [&](const QString&) { failed = true; });
    bool connected = false;
    events->listen(
        [&](const wire::CameraEvent& e) {
            if (e.kind == wire::CameraEventKind::connected) connected = true;
            if (e.kind == wire::CameraEventKind::saved && e.photo) saved = e.photo->path;
            if (e.kind == wire::CameraEventKind::error) failed = true;
        },
        [&](const QString&) { failed = true; }, [&] {});
    if (!waitUntil([&] { return connected || failed; }, 20000) || failed) {
        std::fprintf(stderr, "the simulated camera did not connect\n");
        return 1;
    }

    PhotoImage view;
    view.resize(1200, 800);
    view.setSettings(look);
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) return 1;
    BlockProbe probe;
    std::optional<double> screen, developed;
    QElapsedTimer clock;
    QObject::connect(&view, &PhotoImage::framePainted, [&] {
        const double at = clock.nsecsElapsed() / 1e6;
        if (!screen) screen = at;
        if (!developed && (view.frameByProgram() || (look.isNeutral() && DevelopShader::isAvailable())))
            developed = at;
    });
    std::vector<Capture> captures;
    for (int i = 0; i < count && !failed; ++i) {
        saved.reset();
        async::waitFor(bridge::capture());
        if (!waitUntil([&] { return saved.has_value() || failed; }, 30000) || failed) return 1;
        Capture c;
        DecodeRequest request;
        request.box = view.size() * view.devicePixelRatioF();
        request.maxSide = DevelopShader::isAvailable() ? DevelopRenderer::instance().maxTextureSize() : 0;
        clock.start();
        const DecodedPhoto alone = decodeScaled(PhotoSource{*saved, std::nullopt}, request);
        c.decode = clock.nsecsElapsed() / 1e6;
        if (alone.image.isNull()) return 1;

        screen.reset();
        developed.reset();
        probe.restart();
        clock.start();
        view.setPath(*saved);
        if (!waitUntil([&] { return developed.has_value() || (screen && DevelopShader::hasFailed()); }, 20000))
            return 1;
        c.screen = *screen;
        c.developed = developed.value_or(-1);
        // A breath between captures, as between a photographer's shots.
        waitUntil([] { return false; }, 200);
        c.block = probe.longest();
        captures.push_back(c);
        std::printf("  %-6s capture %2d: on screen %7.1f ms, developed %7.1f ms, longest block %7.1f ms, "
                    "decode alone %6.1f ms (%dx%d)\n",
                    qPrintable(mode), i + 1, c.screen, c.developed, c.block, c.decode, alone.image.width(),
                    alone.image.height());
    }
    async::waitFor(bridge::disconnectCamera());
    if (captures.empty()) return 1;
    // One line for the parent: first capture, then the later ones' medians.
    std::vector<double> screens, blocks, decodes;
    for (size_t i = 1; i < captures.size(); ++i) {
        screens.push_back(captures[i].screen);
        blocks.push_back(captures[i].block);
        decodes.push_back(captures[i].decode);
    }
    std::printf("RESULT %.1f %.1f %.1f %.1f %.1f %.1f %.1f %.1f\n", captures[0].screen, captures[0].developed,
                captures[0].block, captures[0].decode, median(screens), median(blocks), largest(blocks),
                median(decodes));
    std::fflush(stdout);
    return 0;
}

struct Kind {
    const char* name;
    const char* thread;
    int look;  // in standardLooks()
    // Mesa's shader cache empty, as at a first start on a machine: the
    // driver compiles the program anew. Else the cache of earlier runs.
    bool coldCache = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("KIRAVO_BRIDGE_LIB_DIR")) qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_BRIDGE_LIB_DIR);
    if (argc == 5 && std::strcmp(argv[1], "--run") == 0)
        return runOnce(QString::fromLatin1(argv[2]), standardLooks()[std::atoi(argv[3])].settings,
                       std::max(2, std::atoi(argv[4])));

    const int count = argc > 1 ? std::max(2, std::atoi(argv[1])) : 6;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 2;
    QCoreApplication app(argc, argv);
    const Kind kinds[] = {{"Vivid, all on the UI thread", "ui", 1},
                          {"Vivid, drawn on the UI thread", "handed", 1},
                          {"Vivid, drawn on the GL thread", "gl", 1},
                          {"As Shot, all on the UI thread", "ui", 0},
                          {"As Shot, drawn on the UI thread", "handed", 0},
                          {"As Shot, drawn on the GL thread", "gl", 0},
                          {"Vivid, GL thread, empty shader cache", "gl", 1, true},
                          {"As Shot, GL thread, empty shader cache", "gl", 0, true}};
    std::map<int, std::vector<std::vector<double>>> results;
    // Round by round, the kinds one after the other: they share the load.
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < int(std::size(kinds)); ++k) {
            QProcess run;
            run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QTemporaryDir shaderCache;
            if (kinds[k].coldCache) {
                QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
                env.insert(QStringLiteral("MESA_SHADER_CACHE_DIR"), shaderCache.path());
                run.setProcessEnvironment(env);
            }
            run.start(QCoreApplication::applicationFilePath(),
                      {QStringLiteral("--run"), QString::fromLatin1(kinds[k].thread),
                       QString::number(kinds[k].look), QString::number(count)});
            if (!run.waitForFinished(300000) || run.exitCode() != 0) {
                std::fprintf(stderr, "run \"%s\" failed\n", kinds[k].name);
                return 1;
            }
            std::printf("%s, run %d:\n", kinds[k].name, round + 1);
            for (const QByteArray& line : run.readAllStandardOutput().split('\n')) {
                if (line.startsWith("RESULT ")) {
                    std::vector<double> figures;
                    for (const QByteArray& word : line.mid(7).split(' ')) figures.push_back(word.toDouble());
                    results[k].push_back(figures);
                } else if (!line.isEmpty()) {
                    std::printf("%s\n", line.constData());
                }
            }
        }
    }
    const QByteArray load = kiravo::bench::loadAverage().toLatin1();
    std::printf("\nMedians over %d runs of %d captures (load average %s), in ms:\n", rounds, count, load.constData());
    std::printf("%-40s %10s %10s %10s %10s %10s | %10s %10s %10s %10s\n", "", "1st screen", "1st devel.",
                "1st block", "1st max", "1st decode", "screen", "block", "max block", "decode");
    for (int k = 0; k < int(std::size(kinds)); ++k) {
        // Each figure's median over the runs; the largest of all runs for
        // the first capture's block and for the later ones' longest.
        auto column = [&](int i, bool maximum) {
            std::vector<double> values;
            for (const auto& figures : results[k])
                if (i < int(figures.size())) values.push_back(figures[i]);
            return maximum ? largest(values) : median(values);
        };
        std::printf("%-40s %10.1f %10.1f %10.1f %10.1f %10.1f | %10.1f %10.1f %10.1f %10.1f\n", kinds[k].name,
                    column(0, false), column(1, false), column(2, false), column(2, true), column(3, false),
                    column(4, false), column(5, false), column(6, true), column(7, false));
    }
    std::printf("(first capture of a run | later captures of the run, medians; the two max columns are the\n"
                " largest block of all runs)\n");
    return 0;
}
