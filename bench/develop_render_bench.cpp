// The develop program on Mesa's software GL (llvmpipe), on its own Xvfb:
// one frame of a 1600 x 1067 photo drawn at its own size and read back, with
// a look the colour matrix could show, with every colour and effect stage,
// and with the four detail stages on top. The counter photo_uploads is the
// photo textures uploaded over the whole run of a benchmark: 1 when the
// texture is uploaded once per image.
//
// Targets: full look at most 40 ms a frame; with clarity, texture,
// sharpening and noise reduction at most 120 ms.
#include "gl_bench_main.h"
#include "photo_scene.h"

#include "base/async.h"
#include "develop/develop_renderer.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QCoroFuture>
#include <QTest>

#include <cmath>
#include <cstdio>

namespace {

QString cube() {
    QString text = QStringLiteral("LUT_3D_SIZE 17\n");
    for (int b = 0; b < 17; ++b)
        for (int g = 0; g < 17; ++g)
            for (int r = 0; r < 17; ++r)
                text += QStringLiteral("%1 %2 %3\n")
                            .arg(std::pow(r / 16.0, 0.9), 0, 'f', 5)
                            .arg(g / 16.0 * 0.95 + 0.02, 0, 'f', 5)
                            .arg(0.1 + b / 16.0 * 0.8, 0, 'f', 5);
    return text;
}

DevelopSettings fullLook() {
    static const QString lut = LutStore::add(cube()).first;
    return DevelopSettings{}
        .withExposure(0.3)
        .withContrast(25)
        .withHighlights(-40)
        .withShadows(30)
        .withWhites(10)
        .withBlacks(-10)
        .withTemperature(15)
        .withTint(5)
        .withVibrance(20)
        .withSaturation(10)
        .withDehaze(15)
        .withCurve(ToneCurve::normalize({{0, 0.03}, {0.3, 0.25}, {0.7, 0.78}, {1, 0.97}}))
        .withCurveBlue(ToneCurve::normalize({{0, 0.05}, {1, 0.95}}))
        .withParametricShadows(20)
        .withMixerHue({10, 0, 0, -15, 0, 10, 0, 0})
        .withMixerSaturation({0, 20, 0, -20, 0, 15, 0, 0})
        .withGradeShadows(GradeWheel(210, 30, 0))
        .withGradeHighlights(GradeWheel(40, 25, 5))
        .withVignette(-30)
        .withGrain(25)
        .withLut(lut)
        .withLutAmount(60);
}

DevelopSettings withDetail(DevelopSettings s) {
    return std::move(s).withClarity(35).withTexture(25).withSharpness(60).withNoiseReduction(30);
}

struct Inputs {
    QImage lookup;
    std::optional<QImage> lut;
};

Inputs inputsOf(const DevelopSettings& s) {
    Inputs in{DevelopShader::neutralLookup(), std::nullopt};
    if (DevelopShader::needsLookup(s)) {
        auto f = DevelopShader::lookupImage(s);
        if (QTest::qWaitFor([&] { return f.isFinished(); }, 5000)) in.lookup = f.result();
    }
    if (s.hasLut()) {
        auto f = DevelopShader::lutImage(s.lut());
        if (QTest::qWaitFor([&] { return f.isFinished(); }, 10000)) in.lut = f.result();
    }
    return in;
}

void renderFrames(benchmark::State& state, const DevelopSettings& look) {
    const QImage photo = kiravo::bench::photoScene(1600, 1067, QImage::Format_RGBA8888);
    const QRectF whole(0, 0, 1600, 1067);
    const Inputs in = inputsOf(look);
    auto& renderer = DevelopRenderer::instance();
    const int uploads = renderer.photoUploads();
    // The first frame compiles the program for the look's stages.
    if (DevelopShader::render(photo, in.lookup, in.lut, look, whole, whole, 1).isNull()) {
        state.SkipWithError("the frame was not drawn");
        return;
    }
    for (auto _ : state) {
        QImage out = DevelopShader::render(photo, in.lookup, in.lut, look, whole, whole, 1);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["photo_uploads"] = renderer.photoUploads() - uploads;
}

void BM_RenderMatrixLook(benchmark::State& state) { renderFrames(state, standardLooks()[1].settings); }
void BM_RenderFullLook(benchmark::State& state) { renderFrames(state, fullLook()); }
void BM_RenderFullLookWithDetail(benchmark::State& state) { renderFrames(state, withDetail(fullLook())); }

// A new photo every frame: the upload (with its mipmaps) and the frame.
void BM_UploadAndRenderNewPhoto(benchmark::State& state) {
    const QImage photo = kiravo::bench::photoScene(1600, 1067, QImage::Format_RGBA8888);
    const QRectF whole(0, 0, 1600, 1067);
    const DevelopSettings look = standardLooks()[1].settings;
    auto& renderer = DevelopRenderer::instance();
    const int uploads = renderer.photoUploads();
    for (auto _ : state) {
        QImage fresh = photo.copy();
        QImage out = DevelopShader::render(fresh, DevelopShader::neutralLookup(), std::nullopt, look, whole, whole, 1);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.counters["uploads_per_frame"] =
        benchmark::Counter(double(renderer.photoUploads() - uploads), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_RenderMatrixLook)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RenderFullLook)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_RenderFullLookWithDetail)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);
BENCHMARK(BM_UploadAndRenderNewPhoto)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace

int main(int argc, char** argv) { return kiravo::bench::runGlBenchmarks(argc, argv, true); }
