// The filmstrip: thumbnail sizes, the selected photo kept in sight only when
// the number of photos or the selection changed, clicks during live view,
// the scroll bar below the thumbnails, and thumbnails in the current look.
#include "gallery_fixture.h"

#include "ui/gallery/filmstrip.h"
#include "ui/gallery/gallery.h"

#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollBar>

namespace kiravo::testing {
namespace {

class FilmstripTest : public GalleryFixture {
public:
    Filmstrip& showStrip(int height = 100, int width = 600) {
        strip = show(new Filmstrip(*controller, *develop, height), QSize(width, height));
        return *strip;
    }
    QStringList photos(int n) {
        QStringList names;
        for (int i = 0; i < n; ++i) names.append(QString("IMG_%1.jpg").arg(i, 4, 10, QChar('0')));
        return listPhotos(names);
    }
    // Lets the strip lay out and its scroll animation end.
    int settledScroll() {
        drainEvents();
        if (strip->scrollAnimation()->state() == QAbstractAnimation::Running)
            strip->scrollAnimation()->setCurrentTime(strip->scrollAnimation()->duration());
        return strip->list()->horizontalScrollBar()->value();
    }

    Filmstrip* strip = nullptr;
};

TEST_F(FilmstripTest, ThumbnailsAreOnePointFourFiveTimesTheirHeightWide) {
    photos(3);
    showStrip(100);
    EXPECT_DOUBLE_EQ(strip->itemWidth(), 121.8);
    const QRectF first = strip->list()->tileRect(0), second = strip->list()->tileRect(1);
    EXPECT_EQ(first, QRectF(8, 8, 121.8, 84));
    EXPECT_DOUBLE_EQ(second.left() - first.right(), 6);
    EXPECT_EQ(strip->height(), 100);
}

TEST_F(FilmstripTest, TheSelectedPhotoComesToTheMiddle) {
    photos(40);
    showStrip(100, 600);
    controller->selectPhoto(10);
    const int at = settledScroll();
    // 10 × 127.8 − 300 + 60.9, or the greatest offset when that is smaller.
    const int greatest = strip->list()->horizontalScrollBar()->maximum();
    EXPECT_EQ(at, std::min(greatest, 1039));
    EXPECT_DOUBLE_EQ(strip->scrollTarget(10), std::min<double>(greatest, 1038.9));
    controller->selectPhoto(0);
    EXPECT_EQ(settledScroll(), 0);
}

TEST_F(FilmstripTest, TheFirstCaptureInAnEmptyFolderScrollsToTheStart) {
    showStrip();
    EXPECT_EQ(strip->emptyText()->text(), "No photos in this folder yet");
    auto& connection = connectCamera();
    const QString first = writePhoto(shoot() + "/first.jpg");
    connection.send(savedEvent(first));
    EXPECT_EQ(settledScroll(), 0);
    EXPECT_FALSE(strip->emptyText()->isVisible());
    // Made by the capture, as the empty folder had no list.
    EXPECT_TRUE(strip->list()->isVisible());
}

TEST_F(FilmstripTest, OnlyANewCountOrSelectionMovesTheStrip) {
    photos(40);
    showStrip(100, 600);
    controller->selectPhoto(20);
    settledScroll();
    // The user scrolls away; a rotation or a new look leaves that alone.
    strip->list()->horizontalScrollBar()->setValue(0);
    controller->rotate(1);
    develop->update(DevelopSettings().withExposure(1));
    EXPECT_EQ(settledScroll(), 0);
    // A capture that keeps the selection still scrolls back to it.
    async::waitFor(controller->setAutoSelectNewest(false));
    auto& connection = connectCamera();
    const QString more = writePhoto(shoot() + "/more.jpg");
    connection.send(savedEvent(more));
    ASSERT_EQ(controller->selectedIndex(), 20);
    EXPECT_EQ(settledScroll(), int(std::lround(strip->scrollTarget(20))));
    EXPECT_GT(settledScroll(), 0);
}

TEST_F(FilmstripTest, DuringLiveViewNothingIsMarkedAndAClickLeavesIt) {
    photos(3);
    auto& connection = connectCamera();
    auto on = event(wire::CameraEventKind::liveViewChanged);
    on.live_view = true;
    connection.send(on);
    showStrip();
    clickTile(strip->list(), 1);
    drainEvents();
    EXPECT_EQ(controller->selectedIndex(), 1);
    EXPECT_EQ(bridge.liveViewCalls, std::vector<bool>{false});
}

TEST_F(FilmstripTest, TheScrollBarLiesBelowTheThumbnails) {
    photos(30);
    showStrip(100, 500);
    QScrollBar* bar = strip->list()->horizontalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    const QRect barRect(bar->mapTo(strip, QPoint(0, 0)), bar->size());
    const QRectF thumb = strip->list()->shownRect(0).translated(strip->list()->viewport()->mapTo(strip, QPoint(0, 0)));
    EXPECT_GE(barRect.top(), thumb.bottom()) << "the bar must not cover the thumbnails";
    EXPECT_LE(barRect.bottom(), strip->height() - 1);
}

TEST_F(FilmstripTest, ThumbnailsShowTheCurrentLookAndShareTheGridsDecode) {
    const QStringList paths = photos(2);
    // The grid decodes first, at 256 pixels; the strip needs 240.
    GalleryView grid(*controller, *gallery, *develop);
    grid.resize(700, 500);
    grid.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    ASSERT_TRUE(spinUntil([&] { return ThumbnailCache::instance().size() == 2; }));
    ThumbnailCache::instance().waitForIdle();
    const int decodes = ThumbnailCache::instance().decodesStarted();
    develop->update(standardLooks()[4].settings);  // black and white
    showStrip(100, 400);
    // The red photo comes out grey.
    const QPoint middle = strip->list()->shownRect(0).center().toPoint();
    ASSERT_TRUE(spinUntil([&] {
        strip->list()->viewport()->repaint();
        const QColor c = strip->list()->viewport()->grab().toImage().pixelColor(middle);
        return std::abs(c.red() - c.green()) < 12 && c.red() > 20;
    })) << "the thumbnail was not drawn in the look";
    EXPECT_EQ(ThumbnailCache::instance().decodesStarted(), decodes) << "no second decode for the strip";
}

}  // namespace
}  // namespace kiravo::testing
