#include "../support/paint_counter.h"

#include "kit/buttons.h"
#include "kit/fonts.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/messages.h"
#include "kit/overlays.h"

#include "kit/theme.h"

#include <QFontDatabase>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <gtest/gtest.h>

#include <memory>

namespace {

struct Window {
    QMainWindow window;
    Window() {
        window.resize(1000, 700);
        window.setCentralWidget(new QWidget);
        window.show();
    }
};

TEST(SnackBar, ANewMessageReplacesTheShownOneAndStaysPlainText) {
    Window w;
    SnackBar::show(w.window.centralWidget(), "first");
    SnackBar* second = SnackBar::show(w.window.centralWidget(), "<b>IMG_0001.CR3</b> failed");
    QApplication::processEvents();
    EXPECT_EQ(SnackBar::current(&w.window), second);
    EXPECT_EQ(second->message(), "<b>IMG_0001.CR3</b> failed");
    EXPECT_EQ(second->findChild<QLabel*>()->textFormat(), Qt::PlainText);
    EXPECT_LE(second->width(), 560);
}

TEST(SnackBar, ALongMessageStopsAtThreeLinesAndTheCloseButtonDismissesIt) {
    Window w;
    QString trace = "Caused by:\n";
    for (int i = 0; i < 40; ++i) trace += QStringLiteral("frame %1 in some_function_with_a_long_name\n").arg(i);
    QPointer<SnackBar> bar = SnackBar::show(w.window.centralWidget(), "camera failed\n" + trace);
    QApplication::processEvents();
    auto* text = bar->findChild<ElidedLabel*>("snackBarText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->shownText().count('\n'), SnackBar::kMaxLines - 1);
    EXPECT_TRUE(text->shownText().endsWith(QChar(0x2026)));
    EXPECT_LT(bar->height(), 4 * text->fontMetrics().lineSpacing() + 24);
    EXPECT_GE(bar->y(), 0);
    EXPECT_EQ(bar->message(), "camera failed\n" + trace) << "the whole message is kept";

    auto* close = bar->findChild<QToolButton*>("snackBarClose");
    ASSERT_NE(close, nullptr);
    close->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(bar.isNull());
}

// An error stays long enough to be read, and its time stands still while
// nobody can read it: its window without the keyboard (a dialog or another
// program on top) or the pointer resting on it.
TEST(SnackBar, AnErrorsTimeRunsOnlyWhileItCanBeRead) {
    using std::chrono::milliseconds;
    EXPECT_GE(SnackBar::readingTime("x"), milliseconds(10'000));
    EXPECT_GT(SnackBar::readingTime(QString(150, 'x')), SnackBar::readingTime(QString(20, 'x')));
    EXPECT_EQ(SnackBar::readingTime(QString(5000, 'x')), SnackBar::readingTime(QString(300, 'x')))
        << "only what three lines show is read";
    EXPECT_GT(SnackBar::readingTime("x"), SnackBar::kInfoTime);

    Window w;
    QWidget other;
    other.show();
    // The platform's own activations of the two windows just shown come
    // through the event queue; they are let in first, so that they do not
    // undo the ones the test makes below.
    QApplication::processEvents();
    QApplication::setActiveWindow(&other);
    QPointer<SnackBar> bar = SnackBar::showError(w.window.centralWidget(), "broken.cube is not a .cube LUT.");
    EXPECT_FALSE(bar->isCounting()) << "shown while another window had the keyboard";
    EXPECT_EQ(bar->timeLeft(), SnackBar::readingTime(bar->message()));
    QApplication::setActiveWindow(&w.window);
    QApplication::processEvents();
    EXPECT_TRUE(bar->isCounting());
    QEvent enter(QEvent::Enter);
    bar->setAttribute(Qt::WA_UnderMouse);  // what a real pointer on it sets
    QApplication::sendEvent(bar, &enter);
    EXPECT_FALSE(bar->isCounting()) << "the pointer rests on it";
    bar->setAttribute(Qt::WA_UnderMouse, false);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar, &leave);
    EXPECT_TRUE(bar->isCounting());
    EXPECT_LE(bar->timeLeft(), SnackBar::readingTime(bar->message()));
    QApplication::setActiveWindow(&other);
    QApplication::processEvents();
    EXPECT_FALSE(bar->isCounting());
    EXPECT_FALSE(bar.isNull());
}

// Over the marked area (the photo), the bar covers nothing of the controls
// beside it, such as the Capture button at the window's foot; hidden, the
// area gives the bar the window again.
TEST(SnackBar, GoesOverTheMarkedAreaClearOfTheControlsBesideIt) {
    Window w;
    auto* central = w.window.centralWidget();
    auto* photo = new QWidget(central);
    photo->setGeometry(0, 0, 640, 700);
    auto* capture = new QPushButton("Capture", central);
    capture->setGeometry(660, 620, 320, 56);
    photo->show();
    capture->show();
    markSnackBarArea(photo);
    SnackBar* bar = SnackBar::showError(central, "broken.cube is not a .cube LUT (Unexpected line: LUT_3D_SIZE x).");
    QApplication::processEvents();
    const QRect shown(bar->mapTo(&w.window, QPoint(0, 0)), bar->size());
    const QRect button(capture->mapTo(&w.window, QPoint(0, 0)), capture->size());
    EXPECT_FALSE(shown.intersects(button));
    EXPECT_TRUE(QRect(photo->mapTo(&w.window, QPoint(0, 0)), photo->size()).contains(shown));

    photo->setGeometry(0, 0, 400, 700);
    QApplication::processEvents();
    EXPECT_LE(bar->width(), 400 - 32) << "it follows the area";
    photo->hide();
    SnackBar* across = SnackBar::show(central, "1 preset exported to ~/looks.zip");
    QApplication::processEvents();
    EXPECT_GT(across->x() + across->width(), 400) << "no area shown: centred on the window";
}

// A control at the foot of the area that the bar keeps clear of (the
// upload pill with Retry): the bar goes up above it, follows it when it
// appears later, moves or grows, and comes back down once it is hidden.
TEST(SnackBar, GoesAboveAControlItKeepsClearOfAndFollowsIt) {
    Window w;
    auto* central = w.window.centralWidget();
    auto* photo = new QWidget(central);
    photo->setGeometry(0, 0, 640, 700);
    photo->show();
    markSnackBarArea(photo);
    auto* pill = new QPushButton("1 upload failed · Retry", photo);
    keepClearOfSnackBars(pill);
    pill->hide();
    SnackBar* bar = SnackBar::showError(central, "Upload of IMG_0001.JPG failed: No such gallery");
    QApplication::processEvents();
    auto shown = [&] { return QRect(bar->mapTo(&w.window, QPoint(0, 0)), bar->size()); };
    auto control = [&] { return QRect(pill->mapTo(&w.window, QPoint(0, 0)), pill->size()); };
    const QRect alone = shown();

    struct Step {
        const char* name;
        QRect geometry;
    };
    // Under the bar's right end, as in a window 900 wide; then wider, then
    // higher, then to the left below the bar's middle.
    const Step steps[] = {{"appears under the bar", QRect(420, 660, 200, 28)},
                          {"grows to the left", QRect(300, 660, 320, 28)},
                          {"moves up", QRect(300, 600, 320, 28)},
                          {"moves under the middle", QRect(200, 650, 120, 40)}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        pill->setGeometry(step.geometry);
        pill->show();
        QApplication::processEvents();
        EXPECT_FALSE(shown().intersects(control().adjusted(-8, -8, 8, 8))) << "with a gap between them";
        EXPECT_EQ(shown().x(), alone.x()) << "only up, not aside";
        const QPoint middle = pill->mapTo(&w.window, pill->rect().center());
        EXPECT_EQ(w.window.childAt(middle), pill) << "a click on it reaches it";
    }
    pill->hide();
    QApplication::processEvents();
    EXPECT_EQ(shown(), alone);
}

TEST(BottomSheet, ClosesOnEscOrTheBarrierAndSaysSo) {
    Window w;
    for (bool byEsc : {true, false}) {
        SCOPED_TRACE(byEsc ? "Esc" : "barrier");
        auto* content = new QLabel("sheet");
        content->setMinimumHeight(200);
        BottomSheet* sheet = BottomSheet::open(&w.window, content);
        QSignalSpy closed(sheet, &BottomSheet::closed);
        EXPECT_EQ(BottomSheet::current(&w.window), sheet);
        QWidget* panel = content->parentWidget();
        EXPECT_LE(panel->width(), 640);
        EXPECT_EQ(panel->geometry().bottom(), w.window.height() - 1);
        if (byEsc) QTest::keyClick(sheet, Qt::Key_Escape);
        else QTest::mouseClick(sheet, Qt::LeftButton, {}, QPoint(5, 5));
        EXPECT_EQ(closed.count(), 1);
        EXPECT_EQ(BottomSheet::current(&w.window), nullptr);
        QApplication::processEvents();
    }
}

// The layer covers the window, so a repaint of it is one of the whole window
// beneath: Qt's own repaint as the layer gains or loses the keyboard made
// one at every click on a button in the sheet and every dialog over it.
TEST(BottomSheet, TheKeyboardMovingInAndOutOfItRepaintsNothingBeneath) {
    Window w;
    // Clear of the panel, which rises from the bottom.
    auto* beneath = new QLabel("beneath", w.window.centralWidget());
    beneath->resize(400, 300);
    beneath->show();
    auto* content = new QPushButton("in the sheet");
    content->setMinimumHeight(200);
    BottomSheet* sheet = BottomSheet::open(&w.window, content);
    QApplication::setActiveWindow(&w.window);
    sheet->setFocus(Qt::OtherFocusReason);
    kiravo::testing::PaintCounter counter;
    counter.watch("beneath", beneath);
    kiravo::testing::settleFrames();
    ASSERT_TRUE(sheet->hasFocus());
    counter.reset();
    content->setFocus(Qt::MouseFocusReason);
    kiravo::testing::settleFrames();
    sheet->setFocus(Qt::OtherFocusReason);
    kiravo::testing::settleFrames();
    EXPECT_EQ(counter.paints("beneath"), 0) << counter.paintedWidgets("beneath").join(", ").toStdString();
    sheet->dismiss();
}

TEST(Chip, ItsIconIsDrawnLeftOfTheTextAndCentredInAnyHeight) {
    // The icon area of a chip with an icon differs from the same area of a
    // chip without one; at 48 high the glyph sits in the middle.
    applyTheme(buildTheme(Brightness::light));
    Window w;
    auto iconArea = [&](const QString& icon) {
        auto* chip = new Chip("Neutral", icon, w.window.centralWidget());
        chip->setMinimumHeight(48);
        chip->resize(140, 48);
        chip->show();
        QApplication::processEvents();
        QImage image = chip->grab().toImage();
        delete chip;
        return image.copy(QRect(6, 0, 22, 48));
    };
    QImage with = iconArea("auto_awesome");
    QImage without = iconArea({});
    ASSERT_EQ(with.size(), without.size());
    int changedTop = -1, changedBottom = -1;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (with.pixel(x, y) != without.pixel(x, y)) {
                if (changedTop < 0) changedTop = y;
                changedBottom = y;
            }
    ASSERT_GE(changedTop, 0) << "no icon drawn";
    EXPECT_NEAR((changedTop + changedBottom) / 2.0, 24.0, 4.0);
}

TEST(SegmentedButton, ExactlyOneSegmentIsSelected) {
    SegmentedButton seg;
    seg.setSegments({"System", "Light", "Dark"}, 1);
    QSignalSpy changed(&seg, &SegmentedButton::selectedChanged);
    EXPECT_EQ(seg.selected(), 1);
    seg.segment(2)->click();
    EXPECT_EQ(seg.selected(), 2);
    EXPECT_FALSE(seg.segment(1)->isChecked());
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toInt(), 2);
}

// A glyph icon draws each mode and state in its own colour, when asked:
// normal (and active, and selected) in the colour, disabled and checked in
// theirs when given, else in the colour too.
TEST(GlyphIcon, DrawsEachModeInItsColour) {
    const QColor normal(200, 0, 0), disabled(0, 0, 200), checked(0, 200, 0);
    // The most saturated pixel of a drawn icon: the glyph's colour.
    auto ink = [](const QIcon& icon, QIcon::Mode mode, QIcon::State state) {
        const QImage image = icon.pixmap(QSize(24, 24), mode, state).toImage().convertToFormat(QImage::Format_ARGB32);
        QColor best;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.alpha() > 200 && (!best.isValid() || c.alpha() > best.alpha())) best = c;
            }
        return best.isValid() ? QColor(best.red(), best.green(), best.blue()) : QColor();
    };
    const QIcon full = glyphIcon("photo_camera", 24, normal, disabled, checked);
    EXPECT_EQ(ink(full, QIcon::Normal, QIcon::Off), normal);
    EXPECT_EQ(ink(full, QIcon::Active, QIcon::Off), normal);
    EXPECT_EQ(ink(full, QIcon::Selected, QIcon::Off), normal);
    EXPECT_EQ(ink(full, QIcon::Disabled, QIcon::Off), disabled);
    EXPECT_EQ(ink(full, QIcon::Normal, QIcon::On), checked);
    EXPECT_EQ(ink(full, QIcon::Disabled, QIcon::On), disabled);
    const QIcon plain = glyphIcon("photo_camera", 24, normal);
    EXPECT_EQ(ink(plain, QIcon::Disabled, QIcon::Off), normal);
    EXPECT_EQ(ink(plain, QIcon::Normal, QIcon::On), normal);
    EXPECT_FALSE(plain.isNull());
}

// A glyph button is as large as the toolkit made it when the icon font's
// missing space was measured in the monospace fall-back: the header's and
// the dialogs' buttons keep their places, at every size the program uses.
struct GlyphButtonCase {
    const char* glyph;
    int size;
};
class GlyphButtonSize : public testing::TestWithParam<GlyphButtonCase> {};

TEST_P(GlyphButtonSize, IsTheSizeItHadWithTheFallBacksSpace) {
    if (!QFontDatabase::hasFamily("DejaVu Sans Mono")) GTEST_SKIP() << "DejaVu Sans Mono is not installed";
    const GlyphButtonCase c = GetParam();
    std::unique_ptr<QToolButton> glyph(glyphButton(c.glyph, c.size, "glyph"));
    QToolButton measured;
    QFont font(iconFontFamily(), c.size);
    font.setFamilies({iconFontFamily(), "DejaVu Sans Mono"});
    measured.setFont(font);
    measured.setText(c.glyph);
    measured.setAutoRaise(true);
    EXPECT_EQ(glyph->sizeHint(), measured.sizeHint());
    EXPECT_EQ(glyph->minimumSizeHint(), measured.minimumSizeHint());
}

INSTANTIATE_TEST_SUITE_P(Sizes, GlyphButtonSize,
                         testing::Values(GlyphButtonCase{"dark_mode", 22}, GlyphButtonCase{"close", 22},
                                         GlyphButtonCase{"refresh", 20}, GlyphButtonCase{"restart_alt", 18},
                                         GlyphButtonCase{"check_box_outline_blank", 16},
                                         GlyphButtonCase{"checklist", 15}, GlyphButtonCase{"delete", 14}));

// Text sizes are pixels like the rest of the look, not points (13pt is about
// 17 px, as large as the Capture button's label).
TEST(ThemeTextSizes, SegmentsAndTooltipsAreSmallPixelSizes) {
    applyTheme(buildTheme(Brightness::light));
    QWidget host;
    SegmentedButton seg(&host);
    seg.setSegments({"JPEG", "RAW", "Both"}, 0);
    host.show();
    seg.segment(0)->ensurePolished();
    EXPECT_EQ(seg.segment(0)->font().pixelSize(), 13);

    QToolTip::showText(host.mapToGlobal(QPoint(4, 4)), "Rescan USB", &host);
    QWidget* tip = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->inherits("QTipLabel")) tip = w;
    ASSERT_NE(tip, nullptr);
    tip->ensurePolished();
    EXPECT_EQ(tip->font().pixelSize(), 12);
    QToolTip::hideText();
}

}  // namespace
