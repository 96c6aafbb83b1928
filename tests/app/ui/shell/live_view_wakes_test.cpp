// A live-view frame in the whole shell wakes only what shows it: the viewer
// paints it and every preview window is sent it, while the control panel,
// the filmstrip, the gallery grid and whatever lies behind the viewer paint
// nothing over many frames.
#include "../../support/bounded_wait.h"
#include "../../support/paint_counter.h"
#include "../../support/preview_peer.h"
#include "../../support/shell_fixture.h"

#include "ui/gallery/filmstrip.h"
#include "ui/gallery/gallery.h"
#include "ui/gallery/viewer.h"
#include "ui/photos/thumbnail_cache.h"

#include <QAbstractAnimation>
#include <QPropertyAnimation>
#include <QThreadPool>

namespace kiravo::testing {
namespace {

using Kind = wire::CameraEventKind;

class LiveViewWakes : public ShellFixture {
public:
    void SetUp() override {
        ShellFixture::SetUp();
        displays->setDisplaySource(twoScreens);
        displays->setProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), kStandIn, root.filePath("starts.txt")});
        async::waitFor(displays->init());
    }
    void TearDown() override {
        QThreadPool::globalInstance()->waitForDone(kPeerWaitMs);
        peer.reset();
        displays.reset();  // ends the stand-in
        ShellFixture::TearDown();
    }

    void sendFrame(int i) {
        auto e = event(Kind::liveViewFrame);
        e.frame = std::make_shared<const QByteArray>(jpegFrame(QColor::fromHsv((i * 40) % 360, 255, 255)));
        camera->send(e);
    }
    void liveViewOn() {
        camera = &connectCamera();
        auto on = event(Kind::liveViewChanged);
        on.live_view = true;
        camera->send(on);
    }
    static void settleThumbnails() {
        settleFrames();
        ThumbnailCache::instance().waitForIdle();
        settleFrames();
    }

    ScriptedConnection* camera = nullptr;
    std::unique_ptr<Peer> peer;
};

constexpr int kFrames = 6;

TEST_F(LiveViewWakes, FramesReachTheViewerAndThePreviewWindowsOnly) {
    listTwoPhotos();
    HomePage& page = showHome({1280, 800});
    peer = connectAsWindow(*displays, displays->displays().back());
    ASSERT_TRUE(peer->next()) << "the selected photo, once the window is there";
    liveViewOn();
    sendFrame(0);
    ASSERT_TRUE(peer->next());
    auto* viewer = page.findChild<Viewer*>();
    auto* panel = page.findChild<QWidget*>(QStringLiteral("controlPanel"));
    auto* strip = page.findChild<Filmstrip*>();
    ASSERT_TRUE(viewer && panel && strip);
    ASSERT_TRUE(spinUntil([&] { return viewer->liveFrame()->isVisible(); }));
    settleFrames();
    // The strip's own scroll to the selected photo paints as it moves, and
    // so does each thumbnail as it arrives.
    ASSERT_TRUE(spinUntil([&] { return strip->scrollAnimation()->state() == QAbstractAnimation::Stopped; }));
    settleThumbnails();

    PaintCounter counter;
    counter.watch("live frame", viewer->liveFrame());
    counter.watch("viewer", viewer);
    counter.watch("window", window.get());
    counter.watch("control panel", panel);
    counter.watch("filmstrip", strip);
    for (int i = 1; i <= kFrames; ++i) {
        sendFrame(i);
        const auto sent = peer->next();
        ASSERT_TRUE(sent) << "frame " << i << " reaches the preview window";
        EXPECT_EQ(sent->image, *controller->frame()) << "frame " << i;
        ASSERT_TRUE(spinUntil([&] { return counter.paints("live frame") >= i; }, std::chrono::milliseconds(kPeerWaitMs)))
            << "frame " << i << " is painted in the viewer";
    }
    settleFrames();
    EXPECT_GE(counter.paints("live frame"), kFrames);
    EXPECT_EQ(counter.paints("control panel"), 0);
    EXPECT_EQ(counter.paints("filmstrip"), 0);
    // Neither the home page nor the window behind the viewer repaints for a
    // frame.
    EXPECT_EQ(counter.paints("window"), counter.paints("viewer"));

    // With the gallery open in place of the viewer.
    page.gallery().toggleOpen();
    auto* grid = page.findChild<GalleryView*>();
    ASSERT_NE(grid, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    settleThumbnails();
    counter.watch("gallery", grid);
    counter.reset();
    for (int i = 1; i <= kFrames; ++i) {
        sendFrame(kFrames + i);
        const auto sent = peer->next();
        ASSERT_TRUE(sent) << "frame " << i << " reaches the preview window";
        EXPECT_EQ(sent->image, *controller->frame()) << "each frame once, frame " << i;
    }
    settleFrames();
    EXPECT_EQ(counter.paints("gallery"), 0);
    EXPECT_EQ(counter.paints("control panel"), 0);
}

// In the whole window, every widget counted: a frame repaints the frame
// and nothing else, neither what lies over it (the live marker, the rotate
// buttons, the rounded corners) nor what lies beside or behind it.
TEST_F(LiveViewWakes, EachFrameRepaintsTheFrameAlone) {
    listTwoPhotos();
    HomePage& page = showHome({1280, 800});
    liveViewOn();
    sendFrame(0);
    auto* viewer = page.findChild<Viewer*>();
    auto* strip = page.findChild<Filmstrip*>();
    ASSERT_TRUE(viewer && strip);
    ASSERT_TRUE(spinUntil([&] { return viewer->liveFrame()->isVisible(); }));
    ASSERT_TRUE(spinUntil([&] { return strip->scrollAnimation()->state() == QAbstractAnimation::Stopped; }));
    settleThumbnails();

    PaintCounter counter;
    counter.watch("window", window.get());
    counter.watch("live frame", viewer->liveFrame());
    for (int i = 1; i <= kFrames; ++i) {
        sendFrame(i);
        ASSERT_TRUE(spinUntil([&] { return counter.paints("live frame") >= i; }, std::chrono::milliseconds(kPeerWaitMs)))
            << "frame " << i << " is painted in the viewer";
        settleFrames();
    }
    EXPECT_EQ(counter.paintedWidgets("window").join(", ").toStdString(), "viewerLiveFrame");
    EXPECT_EQ(counter.paints("window"), kFrames) << "each frame painted once";
}

}  // namespace
}  // namespace kiravo::testing
