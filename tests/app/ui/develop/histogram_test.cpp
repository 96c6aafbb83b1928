/*
 * Checks how pixels become histogram bins and when a kept histogram is counted again. The first
 * tests feed known bytes and images to the binning, the render size and the step that applies a
 * look, and compare the resulting bins. The middle tests drive CurveHistogram with a decoder and
 * renderer that wait on gates: a selection calls the decoder, an opened decode calls the renderer,
 * and an opened render delivers the bins, so a test can finish these steps in the order it needs.
 * Look changes pass through the debounce timer before they reach the renderer. The last test uses
 * the app's own decoding behind a replaced preview loader, which is shared state and is put back
 * afterwards.
 */
#include "ui/develop/histogram.h"

#include "../../support/photo_fixtures.h"

#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "develop/luts.h"
#include "state/tether_controller.h"
#include "ui/photos/photo_source.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <coroutine>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <ostream>

namespace {

// --- Binning ---------------------------------------------------------------

using Sparse = std::map<int, double>;  // level → height; every other bin 0

// The braces zero the whole array first, so levels missing from the map compare as empty bins.
// Levels index the array unchecked and must stay between 0 and binCount - 1.
Histogram::Bins bins(const Sparse& sparse) {
    Histogram::Bins out{};
    for (auto [level, value] : sparse) out[level] = value;
    return out;
}

// The inverse of bins(), used for failure messages: empty bins are dropped, so a mismatch prints a
// few levels instead of the full array.
Sparse sparseOf(const Histogram::Bins& bins) {
    Sparse out;
    for (int i = 0; i < Histogram::binCount; ++i)
        if (bins[i] != 0) out[i] = bins[i];
    return out;
}

std::string show(const Histogram::Bins& b) { return ::testing::PrintToString(sparseOf(b)); }

// Writes each listed pixel `each` times in a row, four bytes per pixel in the order red, green,
// blue, alpha. For example, one grey pixel with `each` at 2 gives 8 bytes.
std::vector<std::uint8_t> pixels(std::initializer_list<std::array<int, 4>> runs, int each = 1) {
    std::vector<std::uint8_t> out;
    for (const auto& p : runs)
        for (int i = 0; i < each; ++i)
            for (int c : p) out.push_back(std::uint8_t(c));
    return out;
}

// Joins byte runs in the case table.
std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<std::uint8_t> repeated(std::array<int, 4> pixel, int count) { return pixels({pixel}, count); }

// Builds 256 opaque pixels, one for each i from 0 to 255, with each channel computed from i. The
// parameters are plain function pointers, so the lambdas passed in must not capture anything.
std::vector<std::uint8_t> ramp(int (*red)(int), int (*green)(int), int (*blue)(int)) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < 256; ++i)
        for (int c : {red(i), green(i), blue(i), 255}) out.push_back(std::uint8_t(c));
    return out;
}

// Both ends are included. Height 1 fits any evenly filled range, because the counts are scaled by
// the tallest bin: i / 2 puts two pixels on each level from 0 to 127, and each of these bins still
// ends at 1.
Sparse allLevels(int from, int to) {
    Sparse out;
    for (int i = from; i <= to; ++i) out[i] = 1;
    return out;
}

// The expected values are heights after scaling, not pixel counts. PrintTo is found by GoogleTest
// through the argument's type and makes a failure show the case name instead of raw bytes.
struct BinCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::optional<Sparse> luma;  // none: not looked at
    Sparse red, green, blue;
    friend void PrintTo(const BinCase& c, std::ostream* os) { *os << c.name; }
};

class HistogramBinning : public ::testing::TestWithParam<BinCase> {};

TEST_P(HistogramBinning, GivesTheKnownBins) {
    const BinCase& c = GetParam();
    const Histogram h = Histogram::fromRgba(c.bytes);
    // Luma is skipped where a case leaves it out, as for the three different ramps, whose mixed
    // levels would be tedious to list by hand.
    if (c.luma) { EXPECT_EQ(h.luma(), bins(*c.luma)) << "luma " << show(h.luma()); }
    EXPECT_EQ(h.red(), bins(c.red)) << "red " << show(h.red());
    EXPECT_EQ(h.green(), bins(c.green)) << "green " << show(h.green());
    EXPECT_EQ(h.blue(), bins(c.blue)) << "blue " << show(h.blue());
}

// With a single filled level the height is 1 whatever the pixel count, which is why 50 grey or 9
// black pixels share these constants.
const Sparse level0{{0, 1}};
const Sparse level128{{128, 1}};
const Sparse level255{{255, 1}};
// 10 white, 2 at 100, 1 at 50: the clipped end is capped, the rest scaled
// by the tallest bin between the ends.
const Sparse clipped{{50, 0.5}, {100, 1}, {255, 1}};

INSTANTIATE_TEST_SUITE_P(
    Cases, HistogramBinning,
    ::testing::Values(
        BinCase{"MidGreyFillsBin128", repeated({128, 128, 128, 255}, 50), level128, level128, level128, level128},
        BinCase{"BlackIsScaledByTheEndBin", repeated({0, 0, 0, 255}, 9), level0, level0, level0, level0},
        BinCase{"PureRedIsLuma54", repeated({255, 0, 0, 255}, 3), Sparse{{54, 1}}, level255, level0, level0},
        BinCase{"PureGreenIsLuma182", repeated({0, 255, 0, 255}, 3), Sparse{{182, 1}}, level0, level255, level0},
        BinCase{"PureBlueIsLuma18", repeated({0, 0, 255, 255}, 3), Sparse{{18, 1}}, level0, level0, level255},
        BinCase{"GreyRampFillsEveryBin",
                ramp([](int i) { return i; }, [](int i) { return i; }, [](int i) { return i; }),
                allLevels(0, 255), allLevels(0, 255), allLevels(0, 255), allLevels(0, 255)},
        BinCase{"ChannelsAreBinnedApart",
                ramp([](int i) { return i; }, [](int i) { return 255 - i; }, [](int i) { return i / 2; }),
                std::nullopt, allLevels(0, 255), allLevels(0, 255), allLevels(0, 127)},
        BinCase{"ClippedHighlightsAreCappedAndTheRestScaledWithoutThem",
                pixels({{255, 255, 255, 255}}, 10) + pixels({{100, 100, 100, 255}}, 2) + pixels({{50, 50, 50, 255}}),
                clipped, clipped, clipped, clipped},
        BinCase{"AlphaIsNotUsed", pixels({{128, 128, 128, 0}, {128, 128, 128, 255}, {128, 128, 128, 7}}), level128,
                level128, level128, level128},
        BinCase{"ATrailingPartialPixelIsIgnored",
                pixels({{128, 128, 128, 255}}) + std::vector<std::uint8_t>{0, 0, 0}, level128, level128, level128,
                level128},
        BinCase{"NoPixelsNoBins", {}, Sparse{}, {}, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same pixels must give the same bins whatever their byte order, pixel size or row spacing.
// The colours are opaque, so converting to the premultiplied format loses nothing.
TEST(HistogramBinning, ImagesOfAnyFormatAndStrideBinAsTheirPixels) {
    QImage ramp(256, 3, QImage::Format_RGBA8888);
    // Each channel takes a different course along the row, so swapped channels would change the
    // luma. 7 shares no factor with 256, so blue still reaches every level once per row.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 256; ++x) ramp.setPixelColor(x, y, QColor(x, 255 - x, (x * 7) % 256));
    // A row of 256 RGBA pixels is 1024 bytes, already a multiple of four, so the image has no row
    // padding and its whole buffer can be binned as pixels.
    const Histogram expected = Histogram::fromRgba({ramp.constBits(), std::size_t(ramp.sizeInBytes())});
    for (auto format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888})
        EXPECT_EQ(Histogram::fromImage(ramp.convertToFormat(format)), expected) << "format " << format;
    // Rows 1100 bytes apart in outside memory: the padding is not binned.
    std::vector<uchar> memory(1100 * 3, 0xFF);
    // Copies the 1024 pixel bytes of each row and leaves the other 76 at 0xFF. Read as pixels,
    // those would be 19 white ones per row, visible in the luma: red and green always add up to
    // 255 here, so the ramp's own luma stays far below level 255.
    for (int y = 0; y < 3; ++y) std::memcpy(memory.data() + 1100 * y, ramp.constScanLine(y), 1024);
    EXPECT_EQ(Histogram::fromImage(QImage(memory.data(), 256, 3, 1100, QImage::Format_RGBA8888)), expected);
}

// A photo's size and the size at which it should be rendered for counting.
struct SizeCase {
    const char* name;
    QSize photo, rendered;
    friend void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }
};

class HistogramRenderSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(HistogramRenderSize, AtMost256OnTheLongerSide) {
    EXPECT_EQ(Histogram::renderSize(GetParam().photo), GetParam().rendered);
}

// The longer side is brought down to 256 and the other follows in proportion: 341 × 256 / 512 =
// 170.5 rounds up to 171. For 6000 × 4 the short side would be about 0.17, so it is held at 1 to
// keep the image from becoming empty.
INSTANTIATE_TEST_SUITE_P(Cases, HistogramRenderSize,
                         ::testing::Values(SizeCase{"HalfRoundsUp", {512, 341}, {256, 171}},
                                           SizeCase{"Portrait", {341, 512}, {171, 256}},
                                           SizeCase{"SmallIsNeverEnlarged", {100, 50}, {100, 50}},
                                           SizeCase{"ExactlyTheLimit", {256, 256}, {256, 256}},
                                           SizeCase{"ThinKeepsOnePixel", {6000, 4}, {256, 1}},
                                           SizeCase{"EmptyStaysEmpty", {0, 0}, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// RGB32 has no alpha, so these photos are fully opaque.
QImage flat(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Covers a flat photo that has to be scaled down, a ramp small enough to keep its size, and a null
// image, which gives an empty histogram rather than a failure.
TEST(HistogramOf, NeutralLookBinsThePhotoAsItIs) {
    const Histogram grey = async::waitFor(Histogram::of(flat({512, 341}, QColor(128, 128, 128)), {}));
    EXPECT_EQ(grey.luma(), bins(level128));
    QImage ramp(256, 1, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x) ramp.setPixelColor(x, 0, QColor(x, x, x));
    // At 256 × 1 the ramp is within the size limit, so no resampling blends neighbouring levels
    // and the bins can be compared exactly.
    EXPECT_EQ(async::waitFor(Histogram::of(ramp, {})), Histogram::fromImage(ramp));
    EXPECT_EQ(async::waitFor(Histogram::of(QImage(), {})), Histogram());
}

// Without the develop program (as here, offscreen) the look goes through the
// colour matrix.
TEST(HistogramOf, TheFallbackLookIsBinned) {
    // Under a gamma of 2.2, a gain of 2^2.2 in linear light is 2^(2.2/2.2) = 2 in encoded values,
    // so level 64 lands on 128.
    const QImage grey = flat({300, 200}, QColor(64, 64, 64));
    // 2.2 stops double the encoded values.
    EXPECT_EQ(async::waitFor(Histogram::of(grey, DevelopSettings{}.withExposure(2.2))).luma(), bins(level128));
    // No vignette overlay: darkened corners are not levels of the photo.
    EXPECT_EQ(async::waitFor(Histogram::of(grey, DevelopSettings{}.withVignette(-80))).luma(), bins({{64, 1}}));
}

// Both sides go through the same drawing route, so rounding in it cancels out and a difference can
// come only from the curves that beforeCurves has to remove.
TEST(HistogramOf, ToneCurvesAreNotInIt) {
    QImage ramp(200, 10, QImage::Format_RGB32);
    for (int x = 0; x < 200; ++x)
        for (int y = 0; y < 10; ++y) ramp.setPixelColor(x, y, QColor(x, (x + 40) % 256, 255 - x));
    // Exposure and saturation are set so that the test would also notice if removing the curves
    // took the rest of the look with it.
    const DevelopSettings look = DevelopSettings{}.withExposure(0.5).withSaturation(30);
    const DevelopSettings curved = look.withCurve({{0, 0.3}, {0.5, 0.9}, {1, 1}})
                                       .withCurveBlue({{0, 1}, {1, 0}})
                                       .withParametricShadows(60);
    EXPECT_EQ(async::waitFor(Histogram::of(ramp, CurveHistogram::beforeCurves(curved))),
              async::waitFor(Histogram::of(ramp, look)));
}

// Sets every point curve, region amount and region split, plus unrelated values, and expects the
// curves and amounts back at their defaults. The splits stay in the look, so moving one counts as
// a change that needs a new histogram.
TEST(CurveHistogramLook, BeforeCurvesLeavesOutPointCurvesAndRegionAmountsOnly) {
    const CurvePoints bent{{0, 0.2}, {0.5, 0.7}, {1, 0.9}};
    const DevelopSettings look = DevelopSettings{}
                                     .withExposure(1.5)
                                     .withCurve(bent)
                                     .withCurveRed(bent)
                                     .withCurveGreen(bent)
                                     .withCurveBlue(bent)
                                     .withParametricHighlights(10)
                                     .withParametricLights(-20)
                                     .withParametricDarks(30)
                                     .withParametricShadows(-40)
                                     .withParametricShadowSplit(20)
                                     .withParametricMidtoneSplit(45)
                                     .withParametricHighlightSplit(80)
                                     .withMixerHue({1, 2, 3, 4, 5, 6, 7, 8});
    const DevelopSettings expected = DevelopSettings{}
                                         .withExposure(1.5)
                                         .withParametricShadowSplit(20)
                                         .withParametricMidtoneSplit(45)
                                         .withParametricHighlightSplit(80)
                                         .withMixerHue({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(CurveHistogram::beforeCurves(look), expected);
}

// --- Keeping it current ----------------------------------------------------

// A result the test hands over when it wants to: the waiting coroutine goes
// on inside `open`, so each step of the histogram's work is seen in order.
template <class T>
struct Gate {
    // Stays empty until the gate is opened. It remains engaged after the waiter has moved the
    // content out, so it also tells whether the gate was ever opened.
    std::optional<T> value;
    // Null while nobody waits. There is room for one waiter, so a gate must not be awaited by two
    // coroutines at once.
    std::coroutine_handle<> waiter;
    // The value is stored before resuming because the waiter reads it at once. The handle is
    // cleared before resuming, so opening again cannot resume a coroutine that has already gone
    // on. With no waiter yet, the value just stays for a later await.
    void open(T v) {
        value = std::move(v);
        if (waiter) std::exchange(waiter, {}).resume();
    }
};

// Waits on a gate. A plain pointer: GCC 12 copies awaiters into the frame
// and destroys temporaries in a co_await twice, so the awaiter owns nothing;
// the coroutine's parameter keeps the gate alive.
template <class T>
struct GateAwaiter {
    Gate<T>* gate;
    // A gate opened before it is awaited lets the coroutine carry on without suspending; nothing
    // would resume it otherwise.
    bool await_ready() const { return gate->value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) { gate->waiter = h; }
    // Moves the result out, which leaves the optional engaged but its content used up. A gate
    // therefore delivers its result once.
    T await_resume() { return std::move(*gate->value); }
};

// Turns a gate into the task type that the decoder and renderer return. The shared pointer is
// taken by value so that it lives in the coroutine's frame for as long as the wait lasts.
template <class T>
QCoro::Task<T> through(std::shared_ptr<Gate<T>> gate) {
    co_return co_await GateAwaiter<T>{gate.get()};
}

// One call of the decoder. Every record makes its own gate, so two decodes under way can be
// finished separately and in either order.
struct Decode {
    QString path;
    std::shared_ptr<Gate<std::optional<QImage>>> gate = std::make_shared<Gate<std::optional<QImage>>>();
};
// One call of the renderer, with the photo and look it was given, so tests can check what was
// computed as well as how often.
struct Render {
    QImage photo;
    DevelopSettings settings;
    std::shared_ptr<Gate<Histogram>> gate = std::make_shared<Gate<Histogram>>();
};

// A histogram whose only bin says which it is.
Histogram tagged(int level) {
    // All four channels share the one filled bin, so two tagged histograms are equal only if their
    // levels are.
    Histogram::Bins b{};
    b[level] = 1;
    return {b, b, b, b};
}

// Records every decode and render that a CurveHistogram asks for and leaves it to the test to
// finish them. The sizes of the two queues show how much work was started, and the gates decide
// when and in what order it ends.
class CurveHistogramTest : public ::testing::Test {
protected:
    // Both callbacks add a record first and then wait on that record's gate. They capture the
    // fixture, so a histogram made here must not call them after the fixture is gone.
    std::unique_ptr<CurveHistogram> make(const DevelopSettings& settings = {}) {
        auto decoder = [this](const QString& path) {
            decodes.push_back({path});
            return through(decodes.back().gate);
        };
        auto renderer = [this](const QImage& photo, const DevelopSettings& look) {
            renders.push_back({photo, look});
            return through(renders.back().gate);
        };
        return std::make_unique<CurveHistogram>(selected, settings, nullptr, decoder, renderer);
    }
    // Selects a photo and lets it decode to a flat image and render to the
    // histogram tagged `level`.
    std::unique_ptr<CurveHistogram> shown(const QString& path, int level, const DevelopSettings& settings = {}) {
        // The selection has to be set before make(), because the new histogram starts decoding the
        // selected photo at once and the next steps use that decode. Opening the decode runs on
        // into the renderer before open() returns, so the matching render is already the last
        // record when it is opened.
        selected.setValue(path);
        auto histogram = make(settings);
        decodes.back().gate->open(flat({8, 8}, QColor(level, level, level)));
        renders.back().gate->open(tagged(level));
        return histogram;
    }

    // Work still under way when a test ends finishes now, after its
    // histograms went, so no coroutine is left suspended.
    void TearDown() override {
        // Gates opened during the test still hold an engaged value and are skipped. An empty image
        // or histogram is enough to let the remaining coroutines run to their end.
        for (auto& d : decodes)
            if (!d.gate->value) d.gate->open(std::nullopt);
        for (auto& r : renders)
            if (!r.gate->value) r.gate->open(Histogram());
    }

    // The selection that the histograms under test follow. Changing it is how a test switches
    // photos.
    SelectedPhotoNotifier selected;
    // Calls in the order they were made, index 0 first. A deque keeps references to earlier
    // records valid when new ones are added at the end.
    std::deque<Decode> decodes;
    std::deque<Render> renders;
};

TEST_F(CurveHistogramTest, OneComputationPerBurstOfLookChanges) {
    auto histogram = shown("/shoot/a.jpg", 100);
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(histogram->histogram(), tagged(100));
    // Ten changes from 0.1 to 1.0 stops, as from a dragged slider. Each replaces the pending look,
    // so just the last one should reach the renderer.
    for (int step = 1; step <= 10; ++step) histogram->setSettings(DevelopSettings{}.withExposure(step * 0.1));
    EXPECT_TRUE(histogram->debounceTimer().isActive());
    EXPECT_EQ(histogram->debounceTimer().interval(), 120);
    EXPECT_TRUE(histogram->debounceTimer().isSingleShot());
    EXPECT_EQ(renders.size(), 1u);  // nothing before the pause
    // Stands in for the pause running out, so the test does not have to wait in real time.
    histogram->fireDebounceTimer();
    ASSERT_EQ(renders.size(), 2u);
    EXPECT_EQ(renders.back().settings, DevelopSettings{}.withExposure(1.0));
    EXPECT_EQ(renders.back().photo, flat({8, 8}, QColor(100, 100, 100)));  // decoded once, reused
    EXPECT_EQ(decodes.size(), 1u);
    QSignalSpy changed(histogram.get(), &CurveHistogram::histogramChanged);
    // The rest of the computation runs inside open(), so the signal and the new bins can be
    // checked directly, without an event loop.
    renders.back().gate->open(tagged(110));
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(histogram->histogram(), tagged(110));
    // Setting the look that is already shown must not start the timer, or identical bins would be
    // computed again.
    histogram->setSettings(DevelopSettings{}.withExposure(1.0));  // the look it shows
    EXPECT_FALSE(histogram->debounceTimer().isActive());
}

// An edit to the look and whether it calls for a new histogram. The edit is a function pointer, so
// the lambdas in the table cannot capture.
struct LookChange {
    const char* name;
    DevelopSettings (*change)(const DevelopSettings&);
    bool recomputes;
    friend void PrintTo(const LookChange& c, std::ostream* os) { *os << c.name; }
};

// Adds the parameter interface to the existing fixture, so the cases can use shown() and its
// records.
class CurveHistogramLookChange : public CurveHistogramTest, public ::testing::WithParamInterface<LookChange> {};

TEST_P(CurveHistogramLookChange, RestartsTheDebounceUnlessOnlyTheCurvesMoved) {
    const DevelopSettings start = DevelopSettings{}.withContrast(20);
    auto histogram = shown("/shoot/a.jpg", 90, start);
    histogram->setSettings(GetParam().change(start));
    // An active timer is the sign that a recount was requested. The render count stays at 1 in
    // both kinds of case, since nothing is computed before the timer fires.
    EXPECT_EQ(histogram->debounceTimer().isActive(), GetParam().recomputes);
    EXPECT_EQ(renders.size(), 1u);
}

// At namespace scope because the captureless lambdas below can use it only there.
const CurvePoints bent{{0, 0.1}, {0.4, 0.6}, {1, 1}};

// The first four changes leave the look before its curves untouched, so beforeCurves gives the
// same settings and no recount is due. A region split is not removed there, so it restarts the
// timer like exposure or the mixer.
INSTANTIATE_TEST_SUITE_P(
    Cases, CurveHistogramLookChange,
    ::testing::Values(
        LookChange{"MasterCurve", [](const DevelopSettings& s) { return s.withCurve(bent); }, false},
        LookChange{"ChannelCurves",
                   [](const DevelopSettings& s) { return s.withCurveRed(bent).withCurveGreen(bent).withCurveBlue(bent); },
                   false},
        LookChange{"RegionAmounts",
                   [](const DevelopSettings& s) {
                       return s.withParametricHighlights(50).withParametricLights(-10).withParametricDarks(5)
                           .withParametricShadows(-70);
                   },
                   false},
        LookChange{"SameLookAgain", [](const DevelopSettings& s) { return s; }, false},
        LookChange{"RegionSplit", [](const DevelopSettings& s) { return s.withParametricMidtoneSplit(60); }, true},
        LookChange{"Exposure", [](const DevelopSettings& s) { return s.withExposure(-1); }, true},
        LookChange{"Mixer", [](const DevelopSettings& s) { return s.withMixerSaturation({0, 0, 0, 40, 0, 0, 0, 0}); },
                   true},
        LookChange{"LutAmount", [](const DevelopSettings& s) { return s.withLutAmount(40); }, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The renderer must receive the temperature alone: the curve and the darks amount are taken out
// before the look is handed over, not ignored afterwards.
TEST_F(CurveHistogramTest, ComputesWithTheLookBeforeItsCurves) {
    const DevelopSettings look = DevelopSettings{}.withTemperature(30).withCurve(bent).withParametricDarks(25);
    auto histogram = shown("/shoot/a.jpg", 70, look);
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0].settings, DevelopSettings{}.withTemperature(30));
}

// The look's LUT imported after it was found missing: the histogram is
// counted again with it, as the viewer then shows it, instead of keeping the
// counts of the look without the LUT until the next change.
TEST_F(CurveHistogramTest, ALutImportedForTheLookCountsAgain) {
    const QString lut = QStringLiteral("00112233445566aa");
    auto histogram = shown("/shoot/a.jpg", 60, DevelopSettings{}.withLut(lut));
    ASSERT_EQ(renders.size(), 1u);
    emit LutStore::events().added(QStringLiteral("ffeeddccbbaa9988"));  // another LUT
    // Delivers anything queued, so the unchanged count that follows means the other LUT was
    // ignored and not that its signal was still waiting.
    QCoreApplication::processEvents();
    EXPECT_EQ(renders.size(), 1u);
    emit LutStore::events().added(lut);
    QCoreApplication::processEvents();
    // The recount comes without a debounce being fired, and with an unchanged look: what changed
    // is the LUT the look refers to, so comparing settings alone would not have found it.
    ASSERT_EQ(renders.size(), 2u);
    EXPECT_EQ(renders.back().settings, DevelopSettings{}.withLut(lut));
}

// Two decodes are under way at once and the first selected ends first. Its image must not reach
// the renderer, or the bins of photo a could appear for photo b.
TEST_F(CurveHistogramTest, ALateDecodeOfAnEarlierPhotoIsDropped) {
    selected.setValue(QStringLiteral("/shoot/a.jpg"));
    auto histogram = make();
    selected.setValue(QStringLiteral("/shoot/b.cr3"));
    ASSERT_EQ(decodes.size(), 2u);
    EXPECT_EQ(decodes[1].path, "/shoot/b.cr3");
    decodes[0].gate->open(flat({4, 4}, Qt::white));
    EXPECT_TRUE(renders.empty());
    decodes[1].gate->open(flat({4, 4}, Qt::black));
    ASSERT_EQ(renders.size(), 1u);
    EXPECT_EQ(renders[0].photo, flat({4, 4}, Qt::black));
}

// The second render starts before the first has ended, then finishes before it. Results must be
// accepted by which computation is newest, not by which arrives last.
TEST_F(CurveHistogramTest, ALateRenderIsDroppedForTheNewerOne) {
    selected.setValue(QStringLiteral("/shoot/a.jpg"));
    auto histogram = make();
    decodes[0].gate->open(flat({4, 4}, Qt::gray));
    histogram->setSettings(DevelopSettings{}.withExposure(1));
    histogram->fireDebounceTimer();
    ASSERT_EQ(renders.size(), 2u);
    renders[1].gate->open(tagged(20));
    EXPECT_EQ(histogram->histogram(), tagged(20));
    renders[0].gate->open(tagged(10));  // started first, finished last
    EXPECT_EQ(histogram->histogram(), tagged(20));
}

TEST_F(CurveHistogramTest, APhotoChangeDropsTheRenderUnderWay) {
    selected.setValue(QStringLiteral("/shoot/a.jpg"));
    auto histogram = make();
    decodes[0].gate->open(flat({4, 4}, Qt::gray));
    // The decode of b stays open, so nothing newer can replace the result of a. The histogram must
    // still be empty afterwards, which shows that the photo change alone made the render outdated.
    selected.setValue(QStringLiteral("/shoot/b.jpg"));
    renders[0].gate->open(tagged(10));
    EXPECT_EQ(histogram->histogram(), std::nullopt);
}

// While b is being computed, the bins on show still belong to a. Comparing the returning look just
// with what is shown would find no change, and b's result would then appear under look a. The
// timer must therefore start, and the third render must win over the second.
TEST_F(CurveHistogramTest, ALookChangedBackDuringAComputationIsComputedAgain) {
    const DevelopSettings a = DevelopSettings{}.withExposure(0.5);
    const DevelopSettings b = DevelopSettings{}.withExposure(-0.5);
    auto histogram = shown("/shoot/a.jpg", 50, a);
    histogram->setSettings(b);
    histogram->fireDebounceTimer();
    histogram->setSettings(a);  // back before b's histogram has come
    EXPECT_TRUE(histogram->debounceTimer().isActive());
    histogram->fireDebounceTimer();
    ASSERT_EQ(renders.size(), 3u);
    EXPECT_EQ(renders[2].settings, a);
    renders[1].gate->open(tagged(60));
    renders[2].gate->open(tagged(50));
    EXPECT_EQ(histogram->histogram(), tagged(50));
}

// Switching photos keeps the old bins through both the decode and the render, so the display does
// not go blank in between. The single signal comes with the new bins.
TEST_F(CurveHistogramTest, ThePreviousHistogramStaysUntilTheNextIsReady) {
    auto histogram = shown("/shoot/a.jpg", 40);
    QSignalSpy changed(histogram.get(), &CurveHistogram::histogramChanged);
    selected.setValue(QStringLiteral("/shoot/b.jpg"));
    EXPECT_EQ(histogram->histogram(), tagged(40));
    decodes.back().gate->open(flat({4, 4}, Qt::gray));
    EXPECT_EQ(histogram->histogram(), tagged(40));
    renders.back().gate->open(tagged(41));
    EXPECT_EQ(histogram->histogram(), tagged(41));
    EXPECT_EQ(changed.size(), 1);
}

// A failed decode clears the histogram instead of leaving the bins of the previous photo. A later
// look change then has no image to work on, so the render count stays at the 1 from the first
// photo.
TEST_F(CurveHistogramTest, NoHistogramWithoutADecodablePhoto) {
    auto histogram = shown("/shoot/a.jpg", 40);
    selected.setValue(QStringLiteral("/shoot/no-preview.nef"));
    decodes.back().gate->open(std::nullopt);
    EXPECT_EQ(histogram->histogram(), std::nullopt);
    histogram->setSettings(DevelopSettings{}.withExposure(1));
    histogram->fireDebounceTimer();  // nothing to compute
    EXPECT_EQ(renders.size(), 1u);
}

// Deselecting clears the bins at once and signals it once, with no decode to wait for.
TEST_F(CurveHistogramTest, NoHistogramWithoutASelection) {
    auto histogram = shown("/shoot/a.jpg", 40);
    QSignalSpy changed(histogram.get(), &CurveHistogram::histogramChanged);
    selected.setValue(std::nullopt);
    EXPECT_EQ(histogram->histogram(), std::nullopt);
    EXPECT_EQ(changed.size(), 1);
    EXPECT_EQ(decodes.size(), 1u);
}

// Destroys the histogram at each of the two points where its work can be suspended, during the
// decode and during the render. The resumed coroutine must notice that its owner is gone before
// touching it or calling the renderer.
TEST_F(CurveHistogramTest, WorkFinishingAfterTheHistogramWentIsDropped) {
    selected.setValue(QStringLiteral("/shoot/a.jpg"));
    auto histogram = make();
    histogram.reset();
    decodes[0].gate->open(flat({4, 4}, Qt::gray));
    EXPECT_TRUE(renders.empty());

    histogram = shown("/shoot/b.jpg", 30);
    histogram->setSettings(DevelopSettings{}.withExposure(1));
    histogram->fireDebounceTimer();
    histogram.reset();
    renders.back().gate->open(tagged(31));  // no one left to show it
}

TEST_F(CurveHistogramTest, FollowsAnotherNotifier) {
    auto histogram = shown("/shoot/a.jpg", 40);
    SelectedPhotoNotifier other;
    other.setValue(QStringLiteral("/other/c.jpg"));
    // Switching must pick up the photo already selected in the new notifier, without waiting for
    // its next change, and must stop listening to the old one.
    histogram->setSelectedPhoto(other);
    ASSERT_EQ(decodes.size(), 2u);
    EXPECT_EQ(decodes[1].path, "/other/c.jpg");
    selected.setValue(QStringLiteral("/shoot/ignored.jpg"));
    EXPECT_EQ(decodes.size(), 2u);
}

// The other tests fire the debounce by hand; this one lets the real timer run through the event
// loop. The 2000 ms limit leaves ample room over the 120 ms interval.
TEST_F(CurveHistogramTest, TheDebounceTimerComputesWhenItFires) {
    auto histogram = shown("/shoot/a.jpg", 40);
    histogram->setSettings(DevelopSettings{}.withExposure(1));
    QSignalSpy timeout(&histogram->debounceTimer(), &QTimer::timeout);
    ASSERT_TRUE(timeout.wait(2000));
    EXPECT_EQ(renders.size(), 2u);
}

// --- The app's own decoding ---------------------------------------------

QCoro::Task<std::optional<QByteArray>> preview(std::optional<QByteArray> bytes) { co_return bytes; }

// The level of the tallest bin.
int peak(const Histogram::Bins& bins) { return int(std::max_element(bins.begin(), bins.end()) - bins.begin()); }

class CurveHistogramPhotos : public ::testing::Test {
protected:
    void TearDown() override {
        PreviewCache::instance().setLoader([](const QString& path) { return bridge::loadPreview(path); });
    }
};

// JPEG files decoded directly, RAW files through the camera library's
// preview (here a stand-in), both at most 512 pixels wide.
TEST_F(CurveHistogramPhotos, ComeByTheViewsRouteAtMost512Wide) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString jpeg = dir.filePath(QStringLiteral("IMG_0001.JPG"));
    ASSERT_TRUE(kiravo::testing::writeJpeg(jpeg, flat({1200, 800}, QColor(128, 128, 128))));
    QByteArray embedded;
    QBuffer buffer(&embedded);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(flat({900, 600}, QColor(60, 60, 60)).save(&buffer, "JPEG", 95));
    // Answers by file extension alone, so the CR3 and NEF paths used later need no files on disk.
    // The bytes are captured by value, since the loader outlives this test's body until TearDown.
    PreviewCache::instance().setLoader([embedded](const QString& path) {
        return preview(path.endsWith(QLatin1String(".CR3")) ? std::optional(embedded) : std::nullopt);
    });

    std::vector<QSize> rendered;
    auto renderer = [&rendered](const QImage& photo, const DevelopSettings& look) {
        rendered.push_back(photo.size());
        return Histogram::of(photo, look);
    };
    SelectedPhotoNotifier selected;
    selected.setValue(jpeg);
    // The empty decoder makes the histogram use its own decoding. The renderer notes the size it
    // receives and then does the real computation.
    CurveHistogram histogram(selected, {}, nullptr, {}, renderer);
    QSignalSpy changed(&histogram, &CurveHistogram::histogramChanged);
    // A change may come at once (a cached answer) or after a decode.
    auto changes = [&](int n) { return QTest::qWaitFor([&] { return changed.size() >= n; }, 5000); };
    ASSERT_TRUE(changes(1));
    ASSERT_EQ(rendered.size(), 1u);
    // Both sources have a 3:2 shape: 800 × 512 / 1200 and 600 × 512 / 900 are each about 341.3,
    // which gives 341.
    EXPECT_EQ(rendered[0], QSize(512, 341));
    // JPEG is lossy, so a flat grey may come back a level off. The tallest bin is compared with a
    // tolerance of 1 instead of expecting one exact level.
    EXPECT_NEAR(peak(histogram.histogram()->luma()), 128, 1);

    selected.setValue(dir.filePath(QStringLiteral("IMG_0002.CR3")));
    ASSERT_TRUE(changes(2));
    ASSERT_EQ(rendered.size(), 2u);
    EXPECT_EQ(rendered[1], QSize(512, 341));
    EXPECT_NEAR(peak(histogram.histogram()->luma()), 60, 1);

    selected.setValue(dir.filePath(QStringLiteral("IMG_0003.NEF")));  // no preview
    // The missing preview still counts as a change, because the previous bins are cleared, yet the
    // renderer is not called again and the recorded sizes stay at 2.
    ASSERT_TRUE(changes(3));
    EXPECT_EQ(histogram.histogram(), std::nullopt);
    EXPECT_EQ(rendered.size(), 2u);
}

}  // namespace
