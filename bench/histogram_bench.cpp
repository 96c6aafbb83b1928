// Histogram figures, step by step for one 24-megapixel JPEG (6000 x 4000,
// made here): decoding it at most 512 pixels wide, rendering that copy with a
// look at 256 pixels on its longer side and reading it back (through the
// develop program on Mesa's llvmpipe, on a private Xvfb, and through the
// colour matrix), and binning the 256 x 171 result. Then the curve editor:
// the time of one drag step, from the mouse move through the new points going
// to the owner and coming back, to the repainted square.
//
// Targets: decode at most 80 ms, render and read back at most 10 ms,
// binning under 1 ms.
#include "gl_bench_main.h"
#include "photo_scene.h"

#include "base/async.h"
#include "develop/develop_matrix.h"
#include "develop/develop_shader.h"
#include "state/tether_controller.h"
#include "ui/develop/curve_editor.h"
#include "ui/develop/histogram.h"
#include "ui/photos/photo_source.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QMouseEvent>
#include <QWindow>
#include <QTemporaryDir>
#include <QFileInfo>

#include <cstdio>

namespace {

const QString& photoPath() {
    static QTemporaryDir dir;
    static const QString path = [] {
        const QString file = dir.filePath(QStringLiteral("IMG_0001.jpg"));
        if (!kiravo::bench::writePhotoJpeg(file, 6000, 4000, 8)) std::fprintf(stderr, "cannot write the test photo\n");
        std::fprintf(stderr, "24-megapixel JPEG: %lld bytes\n", QFileInfo(file).size());
        return file;
    }();
    return path;
}

// The decoded copy the histogram works on: `decodePhoto`, the photo views'
// route (the JPEG decoder's own DCT reduction, then at most 512 wide, on a
// worker thread).
const QImage& decoded() {
    static const QImage image = async::waitFor(decodePhoto(photoPath())).value_or(QImage());
    return image;
}

void BM_Decode24MegapixelJpegAt512(benchmark::State& state) {
    const QString path = photoPath();
    QSize size;
    for (auto _ : state) {
        std::optional<QImage> image = async::waitFor(decodePhoto(path));
        if (!image) state.SkipWithError("decode failed");
        else size = image->size();
    }
    state.counters["width"] = size.width();
    state.counters["height"] = size.height();
}
BENCHMARK(BM_Decode24MegapixelJpegAt512)->Unit(benchmark::kMillisecond)->UseRealTime();

void renderWith(benchmark::State& state, const DevelopSettings& look) {
    const QImage& photo = decoded();
    for (auto _ : state) {
        QImage rendered = async::waitFor(Histogram::render(photo, look));
        benchmark::DoNotOptimize(rendered.constBits());
    }
}

// Neutral: the decoded copy scaled, no program.
void BM_RenderAndReadBackNeutral(benchmark::State& state) { renderWith(state, {}); }
BENCHMARK(BM_RenderAndReadBackNeutral)->Unit(benchmark::kMillisecond)->UseRealTime();

DevelopSettings look() {
    return CurveHistogram::beforeCurves(DevelopSettings{}
                                            .withExposure(0.4)
                                            .withContrast(20)
                                            .withTemperature(15)
                                            .withSaturation(10)
                                            .withHighlights(-30)
                                            .withShadows(25)
                                            .withVibrance(15)
                                            .withMixerHue({0, 0, 10, 0, 0, -10, 0, 0})
                                            .withGradeHighlights({40, 30, 0})
                                            .withVignette(-30));
}

// A full colour look through the develop program on Mesa's llvmpipe.
void BM_RenderAndReadBackProgram(benchmark::State& state) {
    if (!DevelopShader::isAvailable()) return state.SkipWithError("the develop program did not load");
    renderWith(state, look());
}
BENCHMARK(BM_RenderAndReadBackProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

// The first computation after a selection also uploads the photo's texture.
void BM_RenderAndReadBackProgramNewPhoto(benchmark::State& state) {
    if (!DevelopShader::isAvailable()) return state.SkipWithError("the develop program did not load");
    const DevelopSettings settings = look();
    for (auto _ : state) {
        QImage photo = decoded().copy();  // another image: its texture is not cached
        QImage rendered = async::waitFor(Histogram::render(photo, settings));
        benchmark::DoNotOptimize(rendered.constBits());
    }
}
BENCHMARK(BM_RenderAndReadBackProgramNewPhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same look where the program is unavailable: the colour matrix.
void BM_RenderAndReadBackMatrix(benchmark::State& state) {
    const QImage& photo = decoded();
    const QSize target = Histogram::renderSize(photo.size());
    for (auto _ : state) {
        QImage rendered = applyColorMatrix(photo.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                                           colorMatrix(look()));
        benchmark::DoNotOptimize(rendered.constBits());
    }
}
BENCHMARK(BM_RenderAndReadBackMatrix)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Binning(benchmark::State& state) {
    const QImage rendered = async::waitFor(Histogram::render(decoded(), {}));
    for (auto _ : state) benchmark::DoNotOptimize(Histogram::fromImage(rendered));
    state.counters["pixels"] = rendered.width() * rendered.height();
}
BENCHMARK(BM_Binning)->Unit(benchmark::kMicrosecond);

struct PaintCounter : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

// The editor as the develop panel hosts it: each edit goes into the look, the
// look goes to the histogram (a curve edit restarts nothing) and the points
// come back to the editor, which repaints.
void BM_CurveEditorDragStep(benchmark::State& state) {
    SelectedPhotoNotifier selected;
    DevelopSettings look = DevelopSettings{}.withCurve({{0, 0.05}, {0.2, 0.25}, {0.45, 0.5}, {0.7, 0.8}, {1, 0.95}});
    CurveHistogram histogram(selected, look);
    CurveEditor editor;
    editor.resize(CurveEditor::defaultSide + 2 * CurveEditor::margin, CurveEditor::defaultSide + 2 * CurveEditor::margin);
    editor.setPoints(look.curve());
    editor.setHistogram(async::waitFor(Histogram::of(decoded(), {})).luma());
    QObject::connect(&editor, &CurveEditor::changed, &editor, [&](const CurvePoints& points) {
        look = look.withCurve(points);
        histogram.setSettings(look);
        editor.setPoints(look.curve());
    });
    editor.show();
    for (int i = 0; i < 20 && !editor.windowHandle()->isExposed(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Counts what each step really did.
    int edits = 0;
    QObject::connect(&editor, &CurveEditor::changed, &editor, [&] { ++edits; });
    PaintCounter paints;
    editor.installEventFilter(&paints);
    const QPointF origin = editor.square().topLeft();
    const double side = editor.square().width();
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons held) {
        QMouseEvent event(type, origin + at, editor.mapToGlobal(origin + at), button, held, Qt::NoModifier);
        QApplication::sendEvent(&editor, &event);
    };
    send(QEvent::MouseButtonPress, {0.45 * side, 0.5 * side}, Qt::LeftButton, Qt::LeftButton);
    int step = 0;
    for (auto _ : state) {
        const double t = (step++ % 100) / 100.0;
        send(QEvent::MouseMove, {(0.3 + 0.3 * t) * side, (0.2 + 0.6 * t) * side}, Qt::NoButton, Qt::LeftButton);
        editor.repaint();
    }
    send(QEvent::MouseButtonRelease, {0, 0}, Qt::LeftButton, Qt::NoButton);
    state.counters["edits_per_step"] = double(edits) / double(state.iterations());
    state.counters["paints_per_step"] = double(paints.count) / double(state.iterations());
}
BENCHMARK(BM_CurveEditorDragStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The editor's arithmetic alone: hit test, limits, new list.
void BM_CurveEditorStateMove(benchmark::State& state) {
    CurveEditorState editor;
    editor.setPoints({{0, 0.05}, {0.2, 0.25}, {0.45, 0.5}, {0.7, 0.8}, {1, 0.95}});
    editor.start({0.45 * 280, 0.5 * 280}, 280);
    int step = 0;
    for (auto _ : state) {
        const double t = (step++ % 100) / 100.0;
        benchmark::DoNotOptimize(editor.move({(0.3 + 0.3 * t) * 280, (0.2 + 0.6 * t) * 280}, 280));
    }
}
BENCHMARK(BM_CurveEditorStateMove)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) { return kiravo::bench::runGlBenchmarks(argc, argv, false); }
