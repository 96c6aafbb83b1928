#include "kit/window_fit.h"

#include <QDialog>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

struct PlacedCase {
    const char* name;
    QRect frame;
    QRect expected;
};

// A work area with a 30 px panel along the top of an 800 x 600 screen.
const QRect kArea(0, 30, 800, 570);

class PlacedInside : public ::testing::TestWithParam<PlacedCase> {};

TEST_P(PlacedInside, MovesTheFrameOnlyAsFarAsItMust) {
    EXPECT_EQ(placedInside(GetParam().frame, kArea), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, PlacedInside,
    ::testing::Values(PlacedCase{"InsideStays", {100, 100, 300, 200}, {100, 100, 300, 200}},
                      PlacedCase{"FlushWithTheCornerStays", {500, 400, 300, 200}, {500, 400, 300, 200}},
                      PlacedCase{"PastTheBottomMovesUp", {100, 500, 300, 200}, {100, 400, 300, 200}},
                      PlacedCase{"PastTheRightMovesLeft", {700, 100, 300, 200}, {500, 100, 300, 200}},
                      // The reported case: content at the corner, title bar above the screen.
                      PlacedCase{"TitleBarOffScreenComesDown", {-1, -20, 300, 200}, {0, 30, 300, 200}},
                      PlacedCase{"UnderThePanelComesDown", {100, 10, 300, 200}, {100, 30, 300, 200}},
                      PlacedCase{"TallerThanTheAreaFitsItFromTheTop", {100, 100, 300, 700}, {100, 30, 300, 570}},
                      PlacedCase{"WiderThanTheAreaFitsItFromTheLeft", {100, 100, 900, 200}, {0, 100, 800, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

// A shown top-level window resized through the helper on the offscreen
// screen, whose windows have a frame of a few pixels: the frame is what
// must stay inside.
class ResizeInPlace : public ::testing::Test {
protected:
    void SetUp() override {
        area = QGuiApplication::primaryScreen()->availableGeometry();
        window.setGeometry(area.x() + 100, area.y() + 100, 300, 200);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        frame = window.frameGeometry();
    }

    QRect area;
    QWidget window;
    QRect frame;
};

TEST_F(ResizeInPlace, ShrinkingKeepsTheTopLeft) {
    resizeInPlace(&window, {300, 120});
    EXPECT_EQ(window.geometry(), QRect(area.x() + 100, area.y() + 100, 300, 120));
}

TEST_F(ResizeInPlace, GrowingPastTheBottomMovesUpJustEnough) {
    const int height = area.height() - 50;
    resizeInPlace(&window, {300, height});
    EXPECT_EQ(window.size(), QSize(300, height));
    EXPECT_EQ(window.frameGeometry().left(), frame.left());
    EXPECT_EQ(window.frameGeometry().bottom(), area.bottom());
}

TEST_F(ResizeInPlace, GrowingPastTheScreenIsCutToTheWorkArea) {
    resizeInPlace(&window, {300, area.height() + 200});
    EXPECT_EQ(window.frameGeometry(), QRect(frame.left(), area.top(), frame.width(), area.height()));
}

TEST(ResizeInPlaceHidden, AWindowNotShownIsOnlyResized) {
    QWidget window;
    window.move(40, 60);
    resizeInPlace(&window, {300, 5000});
    EXPECT_EQ(window.size(), QSize(300, 5000));
    EXPECT_EQ(window.pos(), QPoint(40, 60));
}

// A dialog on a parent window whose content takes its size in steps after
// it is shown (a page that says it is checking, then shows its account).
class DialogPlaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        parent.setGeometry(area.x() + 40, area.y() + 30, 900, 700);
        parent.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
    }

    // Shown at `first`, then resized through `steps`: the frame it ends in.
    QRect endsAt(QSize first, std::vector<QSize> steps, const std::function<void(QDialog&)>& between = {}) {
        QDialog dialog(&parent);
        dialog.resize(first);
        dialog.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        DialogPlace place(&dialog);
        for (const QSize& size : steps) {
            place.resize(size);
            if (between) between(dialog);
        }
        return dialog.frameGeometry();
    }

    QWidget parent;
};

TEST_F(DialogPlaceTest, EndsInOnePlaceWhateverItShowedFirst) {
    const QRect direct = endsAt({520, 320}, {{520, 320}});
    EXPECT_EQ(direct.center(), parent.frameGeometry().center()) << "centred on its parent";
    EXPECT_EQ(endsAt({520, 160}, {{520, 320}}), direct) << "opened small, then grown";
    EXPECT_EQ(endsAt({520, 600}, {{520, 200}, {520, 320}}), direct) << "opened tall, shrunk, grown";
}

TEST_F(DialogPlaceTest, OnceMovedItKeepsItsTopLeft) {
    QPoint movedTo;
    const QRect frame = endsAt({520, 160}, {{520, 200}, {520, 320}, {520, 250}}, [&](QDialog& dialog) {
        if (!movedTo.isNull()) return;
        dialog.move(dialog.pos() + QPoint(-60, 80));  // as the user drags it
        movedTo = dialog.frameGeometry().topLeft();
    });
    EXPECT_EQ(frame.topLeft(), movedTo);
}

}  // namespace
