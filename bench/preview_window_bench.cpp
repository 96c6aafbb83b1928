// Live view from the simulated Canon to a preview window: the frames per
// second the window sustains on its screen beside the camera's own rate, with
// the real camera library, the real PreviewDisplays and the real kiravo_app
// as the window process. Plus the cost of the frame protocol itself.
#include "preview_bench_main.h"

#include "display/preview_protocol.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
    SimulatedTether sim;
    if (!sim.connect()) return state.SkipWithError("the simulated camera did not connect");
    TetherController& tether = sim.tether;
    const QString& statePath = sim.statePath;
    async::waitFor(tether.toggleLiveView());
    if (!QTest::qWaitFor([&] { return tether.liveView() && tether.frame(); }, 20000))
        return state.SkipWithError("no live view from the simulated camera");

    OpenedPreview preview(sim);
    PreviewDisplays& displays = preview.displays;
    const PreviewDisplay& display = preview.display;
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
    closePreviewWindow(displays, display);
    async::waitFor(tether.disconnect());
}
BENCHMARK(BM_LiveViewToPreviewWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return runPreviewBenchmarks(argc, argv); }
