// Live view from the simulated Canon to a preview window: the frames per
// second the window sustains on its screen beside the camera's own rate, with
// the real camera library, the real PreviewDisplays and the real kiravo_app
// as the window process. Plus the cost of the frame protocol itself.
//
// The platform is the caller's (offscreen when QT_QPA_PLATFORM is not set and
// there is no DISPLAY); run it under Xvfb to draw on an X screen.
#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "bridge_client/camera_bridge.h"
#include "display/preview_protocol.h"
#include "state/develop.h"
#include "state/preferences.h"
#include "state/preview_displays.h"
#include "state/tether_controller.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>

#include <csignal>
#include <iostream>

namespace {

// --- the protocol ------------------------------------------------------

// One live-view frame the size of the simulator's (640×427 JPEG, ~40 KB).
constexpr qsizetype kFrameBytes = 40 * 1024;

void BM_EncodeLiveFrame(benchmark::State& state) {
    const PreviewContent content = PreviewContent::liveFrame(QByteArray(kFrameBytes, 'j'), 1);
    for (auto _ : state) benchmark::DoNotOptimize(content.encode());
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_EncodeLiveFrame);

// Frames read as they come off a socket, in 64 KiB chunks.
void BM_ReadLiveFrames(benchmark::State& state) {
    QByteArray stream;
    for (int i = 0; i < 64; ++i) stream += PreviewContent::liveFrame(QByteArray(kFrameBytes, char(i)), i % 4).encode();
    std::vector<QByteArray> chunks;
    for (qsizetype at = 0; at < stream.size(); at += 64 * 1024) chunks.push_back(stream.mid(at, 64 * 1024));
    for (auto _ : state) {
        PreviewMessageReader reader;
        size_t n = 0;
        for (const auto& chunk : chunks) n += reader.add(chunk).size();
        if (n != 64) state.SkipWithError("frames lost");
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ReadLiveFrames);

// Photo frames carry the whole look in their header.
void BM_ReadPhotoFrame(benchmark::State& state) {
    const QByteArray frame =
        PreviewContent::photoWith("/home/me/Pictures/Kiravo/Shoot/IMG_0001.CR3", 1,
                                  standardLooks()[1].settings.withExposure(0.3).withLut("0123456789abcdef"))
            .encode();
    for (auto _ : state) {
        PreviewMessageReader reader;
        benchmark::DoNotOptimize(reader.add(frame));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadPhotoFrame);

// --- live view to the window -------------------------------------------

QJsonObject readState(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
}

void BM_LiveViewToPreviewWindow(benchmark::State& state) {
    QTemporaryDir root;
    const QString statePath = root.filePath("state.json");
    qputenv("KIRAVO_PREVIEW_STATE", statePath.toLocal8Bit());
    MemoryPreferenceStore prefs;
    prefs.setValue("outputDir", root.filePath("out"));
    prefs.setValue("shootName", "Bench");
    NativeCameraBridge native;
    TetherController tether(native, prefs);
    tether.setTempBase(root.filePath("tmp"));
    async::waitFor(tether.init());
    tether.selectDevice(QStringLiteral("sim:canon"));
    async::waitFor(tether.connect());
    if (!QTest::qWaitFor([&] { return tether.status() == ConnectionStatus::connected; }, 20000))
        return state.SkipWithError("the simulated camera did not connect");
    async::waitFor(tether.toggleLiveView());
    if (!QTest::qWaitFor([&] { return tether.liveView() && tether.frame(); }, 20000))
        return state.SkipWithError("no live view from the simulated camera");

    DevelopController develop(&prefs);
    PreviewDisplays displays(tether, develop, &prefs);
    displays.setProgram(QStringLiteral(KIRAVO_APP_PATH));
    async::waitFor(displays.init());
    const PreviewDisplay display = displays.displays().back();
    async::waitFor(displays.setEnabled(display, true));
    if (!QTest::qWaitFor([&] { return readState(statePath)["painted"].toInt() > 2; }, 20000))
        return state.SkipWithError("the preview window showed no frames");

    qint64 cameraFrames = 0;
    const char* last = tether.frame()->constData();
    QObject::connect(&tether, &TetherController::liveFrameChanged, [&] {
        if (tether.frame() && tether.frame()->constData() != last) {
            last = tether.frame()->constData();
            ++cameraFrames;
        }
    });
    const QJsonObject before = readState(statePath);
    QElapsedTimer clock;
    for (auto _ : state) {
        clock.start();
        // Ten seconds of live view; the window's counters are read from its
        // report, which it writes ten times a second.
        QTest::qWait(10000);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    const QJsonObject after = readState(statePath);
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    state.counters["camera_fps"] = double(cameraFrames) / seconds;
    state.counters["window_received_fps"] =
        double(after["received"].toInteger() - before["received"].toInteger()) / seconds;
    state.counters["window_painted_fps"] = double(after["painted"].toInteger() - before["painted"].toInteger()) / seconds;
    state.counters["frame_kB"] = double(tether.frame() ? tether.frame()->size() : 0) / 1024.0;
    state.SetLabel(QGuiApplication::platformName().toStdString() + ", window " +
                   std::to_string(after["geometry"].toArray().at(2).toInt()) + "x" +
                   std::to_string(after["geometry"].toArray().at(3).toInt()));
    const qint64 pid = displays.processId(display.key).value_or(0);
    async::waitFor(displays.setEnabled(display, false));
    // The window ends by itself once its connection is gone.
    (void)QTest::qWaitFor([&] { return pid == 0 || ::kill(pid_t(pid), 0) != 0; }, 5000);
    async::waitFor(tether.disconnect());
}
BENCHMARK(BM_LiveViewToPreviewWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("KIRAVO_BRIDGE_LIB_DIR")) qputenv("KIRAVO_BRIDGE_LIB_DIR", KIRAVO_BRIDGE_DIR);
    QApplication app(argc, argv);
    try {
        async::waitFor(bridge::init());
    } catch (const std::exception& e) {
        std::cerr << "the camera library did not load: " << e.what() << "\n";
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
