// The develop engine's CPU work: the colour-matrix fallback on a 2-megapixel
// photo on one thread (target: under 10 ms), the lookup texture of a look
// with curves and mixer, and an import of thousands of same-named presets
// (free names from the index, not a search from 2 for each).
#include "develop/develop_lookup.h"
#include "develop/develop_matrix.h"
#include "state/develop.h"

#include <QImage>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// 1920 × 1080, just over two megapixels, of noise so no branch or cache
// pattern flatters the loop.
QImage photo(QImage::Format format) {
    QImage image(1920, 1080, QImage::Format_ARGB32);
    std::uint32_t state = 0x9E3779B9u;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            line[x] = format == QImage::Format_RGB32 ? (state | 0xff000000u) : state;
        }
    }
    return image.convertToFormat(format);
}

const DevelopSettings look = DevelopSettings()
                                 .withExposure(0.4)
                                 .withTemperature(25)
                                 .withTint(-10)
                                 .withContrast(30)
                                 .withSaturation(-20);

void colorMatrixOnPhoto(benchmark::State& state, QImage::Format format) {
    const QImage image = photo(format);
    const ColorMatrix matrix = colorMatrix(look);
    for (auto _ : state) {
        QImage out = applyColorMatrix(image, matrix);
        benchmark::DoNotOptimize(out.constBits());
    }
    state.SetItemsProcessed(state.iterations() * image.width() * image.height());
    state.counters["megapixels"] = image.width() * image.height() / 1e6;
}

void BM_ColorMatrixOpaquePhoto(benchmark::State& state) { colorMatrixOnPhoto(state, QImage::Format_RGB32); }
void BM_ColorMatrixStraightAlpha(benchmark::State& state) { colorMatrixOnPhoto(state, QImage::Format_ARGB32); }
// Includes un-premultiplying the input, which the fallback must do first.
void BM_ColorMatrixPremultiplied(benchmark::State& state) {
    colorMatrixOnPhoto(state, QImage::Format_ARGB32_Premultiplied);
}
BENCHMARK(BM_ColorMatrixOpaquePhoto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorMatrixStraightAlpha)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ColorMatrixPremultiplied)->Unit(benchmark::kMillisecond);

void BM_LookupTexture(benchmark::State& state) {
    const DevelopSettings curves = look.withCurve(ToneCurve::normalize({{0, 0.05}, {0.3, 0.25}, {0.7, 0.8}, {1, 0.95}}))
                                       .withCurveRed({{0, 0}, {0.5, 0.55}, {1, 1}})
                                       .withCurveBlue({{0, 0.02}, {1, 0.97}})
                                       .withParametricShadows(30)
                                       .withParametricHighlights(-20)
                                       .withMixerHue({10, -20, 30, 0, 5, -40, 0, 15})
                                       .withMixerSaturation({-30, 0, 0, 20, 0, 0, 10, 0});
    for (auto _ : state) benchmark::DoNotOptimize(DevelopLookup::pixels(curves));
}
BENCHMARK(BM_LookupTexture)->Unit(benchmark::kMicrosecond);

// An import of N presets all named "Portrait" with different looks, into a
// list that already holds one: they become Portrait (2) … Portrait (N + 1).
void BM_AddAllSameNamedPresets(benchmark::State& state) {
    std::vector<DevelopPreset> presets;
    for (int i = 0; i < state.range(0); ++i)
        presets.emplace_back("Portrait", DevelopSettings().withExposure(i / 10000.0 + 0.01));
    for (auto _ : state) {
        state.PauseTiming();
        DevelopController controller;
        controller.addAll({DevelopPreset("Portrait", DevelopSettings())});
        state.ResumeTiming();
        benchmark::DoNotOptimize(controller.addAll(presets));
    }
}
BENCHMARK(BM_AddAllSameNamedPresets)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
