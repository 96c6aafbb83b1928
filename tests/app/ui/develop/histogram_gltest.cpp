// The histogram through the develop program on Mesa's software GL: the same
// program as the photo views draws the look, read back and binned, and the
// tone curves stay out of it.
#include "../../support/gl_test.h"

#include "base/async.h"
#include "state/tether_controller.h"
#include "ui/develop/histogram.h"

#include <QSignalSpy>

namespace {

using namespace kiravo::testing;

QImage flat(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QCoro::Task<std::optional<QImage>> readyPhoto(QImage image) { co_return image; }

// The level of the one non-empty bin, or -1.
int onlyLevel(const Histogram::Bins& bins) {
    int found = -1;
    for (int i = 0; i < Histogram::binCount; ++i) {
        if (bins[i] == 0) continue;
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

class HistogramProgram : public GlTest {};

// A look the program draws without changing a level (no grain): a colour
// swapped, premultiplied or gamma-shifted on the way back would show here.
TEST_F(HistogramProgram, ALookThatChangesNoLevelKeepsEveryChannel) {
    const DevelopSettings noChange = DevelopSettings{}.withGrainSize(60);
    ASSERT_FALSE(noChange.isNeutral());
    const QImage photo = flat({512, 341}, QColor(200, 100, 50));
    const QImage rendered = async::waitFor(Histogram::render(photo, noChange));
    EXPECT_EQ(rendered.size(), QSize(256, 171));
    const Histogram h = Histogram::fromImage(rendered);
    EXPECT_EQ(onlyLevel(h.red()), 200);
    EXPECT_EQ(onlyLevel(h.green()), 100);
    EXPECT_EQ(onlyLevel(h.blue()), 50);
}

// The program draws the vignette, the colour matrix cannot: the histogram
// of a flat photo spreads into darker levels only by the program's route.
TEST_F(HistogramProgram, TheProgramsOwnStagesAreInIt) {
    const QImage photo = flat({300, 200}, QColor(128, 128, 128));
    const Histogram vignetted = async::waitFor(Histogram::of(photo, DevelopSettings{}.withVignette(-100)));
    double darker = 0;
    for (int i = 0; i < 120; ++i) darker += vignetted.luma()[i];
    EXPECT_GT(darker, 0) << "no darkened corners: the colour matrix drew it";
}

TEST_F(HistogramProgram, ToneCurvesChangeThePhotoButNotItsHistogram) {
    QImage ramp(256, 8, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x)
        for (int y = 0; y < 8; ++y) ramp.setPixelColor(x, y, QColor(x, x, x));
    const DevelopSettings look = DevelopSettings{}.withExposure(0.3).withContrast(15);
    const DevelopSettings curved = look.withCurve({{0, 0.4}, {0.5, 0.9}, {1, 1}}).withParametricDarks(80);
    const Histogram plain = async::waitFor(Histogram::of(ramp, look));
    // The curves are drawn by the program (so leaving them out matters) …
    ASSERT_NE(async::waitFor(Histogram::of(ramp, curved)), plain);

    // … and the kept-current histogram leaves them out.
    SelectedPhotoNotifier selected;
    selected.setValue(QStringLiteral("/shoot/ramp.png"));
    auto decoder = [ramp](const QString&) -> QCoro::Task<std::optional<QImage>> { return readyPhoto(ramp); };
    CurveHistogram histogram(selected, curved, nullptr, decoder);
    if (!histogram.histogram()) {
        QSignalSpy ready(&histogram, &CurveHistogram::histogramChanged);
        ASSERT_TRUE(ready.wait(5000));
    }
    EXPECT_EQ(histogram.histogram(), plain);
}

}  // namespace
