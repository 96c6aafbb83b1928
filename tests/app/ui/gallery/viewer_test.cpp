// The viewer: the photo's badge and arrows, stepping by swipe, zoom that
// starts anew for every photo, rotation, before/after compare, the live view
// turned the right way, the idle screen, the capture and download badge and
// the rounded corners.
#include "../../support/paint_counter.h"
#include "../../support/photo_fixtures.h"
#include "gallery_fixture.h"

#include "develop/develop_fallback.h"
#include "kit/labels.h"
#include "ui/gallery/viewer.h"
#include "ui/gallery/viewer_overlays.h"
#include "ui/gallery/viewer_zoom.h"
#include "ui/photos/photo_image.h"

#include <QBuffer>
#include <QEnterEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <cstdlib>

namespace kiravo::testing {
namespace {

using Kind = wire::CameraEventKind;

// Shared ground for the viewer's tests. showViewer() and liveView() may come in either order,
// since some tests need live view on before the viewer exists, but sendFrame() needs liveView()
// first and the mouse helpers need showViewer() first.
class ViewerTest : public GalleryFixture {
public:
    // The default size of 480 x 320 is what the positions and transforms in the tests below are
    // worked out from. A second call shows a fresh viewer and points `viewer` at that one.
    Viewer& showViewer(Viewer::Options options = {}, QSize size = {480, 320}) {
        viewer = show(new Viewer(*controller, *develop, std::move(options)), size);
        return *viewer;
    }
    // The first call connects a camera and keeps its connection; later calls reuse it, so one test
    // can switch live view several times on the same camera.
    ScriptedConnection& liveView(bool on = true) {
        auto& connection = connection_ ? *connection_ : connectCamera();
        connection_ = &connection;
        auto e = event(Kind::liveViewChanged);
        e.live_view = on;
        connection.send(e);
        return connection;
    }
    // Goes out on the connection that liveView() stored, so calling it before liveView() would
    // dereference null. Without `turns` the event's field stays as event() left it, which stands
    // for a camera that reports no orientation.
    void sendFrame(std::optional<int> turns) {
        auto e = event(Kind::liveViewFrame);
        e.frame = std::make_shared<const QByteArray>(jpegFrame(Qt::green, {40, 20}));
        if (turns) e.turns = uint8_t(*turns);
        connection_->send(e);
    }
    // The pointer entered `w`, as the application tells a widget (the
    // offscreen platform moves no pointer of its own).
    static void pointAt(QWidget* w) {
        // QWidget::underMouse() reads this attribute, so it is set before the event goes out and a
        // handler that asks during the event already gets true.
        w->setAttribute(Qt::WA_UnderMouse, true);
        const QPointF centre = QRectF(w->rect()).center();
        QEnterEvent enter(centre, w->mapTo(w->window(), centre), w->mapToGlobal(centre));
        QApplication::sendEvent(w, &enter);
    }
    // A mouse event at a given time, for drags with a speed.
    void mouse(QEvent::Type type, QPointF at, quint64 ms, Qt::MouseButtons buttons = Qt::LeftButton) {
        QWidget* target = viewer->zoomArea();
        QMouseEvent e(type, at, target->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        // The events are sent back to back with hardly any real time between them, so the speed of
        // a drag has to come from these stamps and not from the clock.
        e.setTimestamp(ms);
        QApplication::sendEvent(target, &e);
    }
    // Presses at 1000 ms, moves in five even steps and releases at the end point. drag(300, 200,
    // 100) moves to 280, 260, 240, 220 and 200 at 1020 to 1100 ms: 100 pixels in a tenth of a
    // second, or 1000 per second to the left.
    void drag(double fromX, double toX, quint64 ms) {
        mouse(QEvent::MouseButtonPress, {fromX, 150}, 1000);
        const int steps = 5;
        for (int i = 1; i <= steps; ++i)
            mouse(QEvent::MouseMove, {fromX + (toX - fromX) * i / steps, 150}, 1000 + ms * i / steps);
        // `buttons` is what is still held after the event, so a release of the only button carries
        // none, while the button that caused the event stays the left one.
        mouse(QEvent::MouseButtonRelease, {toX, 150}, 1000 + ms, Qt::NoButton);
    }

    // Not owned: the viewer goes away with the window, so a test that resets the window must clear
    // this pointer too.
    Viewer* viewer = nullptr;
    ScriptedConnection* connection_ = nullptr;
};

// Indexes count from zero and the badge from one: index 2 of the twelve padded names is
// IMG_0003.JPG, shown as 3 / 12.
TEST_F(ViewerTest, TheBadgeNamesThePhotoAndItsPlace) {
    QStringList names;
    for (int i = 1; i <= 12; ++i) names.append(QString("IMG_%1.JPG").arg(i, 4, 10, QChar('0')));
    listPhotos(names);
    controller->selectPhoto(2);
    showViewer();
    EXPECT_EQ(viewer->nameText()->text(), "IMG_0003.JPG   3 / 12");
    EXPECT_TRUE(viewer->nameBadge()->isVisible());
    EXPECT_FALSE(viewer->liveBadge()->isVisible());
}

// Names of one shoot differ only at the end; a narrow viewer cuts them in
// the middle so the sequence number (and the place, and the download) shows.
TEST_F(ViewerTest, ALongNameIsCutInTheMiddle) {
    QStringList names;
    for (int i = 1; i <= 12; ++i) names.append(QString("20261216-Smith Wedding Reception-%1.jpg").arg(i, 4, 10, QChar('0')));
    listPhotos(names);
    controller->selectPhoto(2);
    showViewer({}, {360, 320});
    const QString name = viewer->nameText()->shownText();
    // 0x2026 is the code point of the ellipsis character. The "2026" looked for in the next check
    // is plain text, the first four characters of the file name.
    EXPECT_TRUE(name.contains(QChar(0x2026))) << "too narrow for the whole name: " << name.toStdString();
    EXPECT_TRUE(name.startsWith("2026")) << name.toStdString();
    EXPECT_TRUE(name.endsWith("0003.jpg   3 / 12")) << name.toStdString();

    // The activity badge gets the same treatment: its text is the word and the file name together,
    // and the cut has to leave both the word and the number at the end readable.
    auto& connection = connectCamera();
    auto downloading = event(Kind::downloading);
    downloading.message = "20261216-Smith Wedding Reception-0013.CR3";
    connection.send(downloading);
    ASSERT_TRUE(viewer->activityBadge()->isVisible());
    const QString activity = viewer->activityText()->shownText();
    EXPECT_TRUE(activity.startsWith("Downloading ")) << activity.toStdString();
    EXPECT_TRUE(activity.endsWith("0013.CR3")) << activity.toStdString();
}

TEST_F(ViewerTest, AFileNameThatLooksLikeMarkupIsShownAsItIs) {
    listPhotos({"<b>IMG_1<i>.jpg"});
    showViewer();
    // The format is what matters here. A label left to detect rich text would still return the raw
    // string from text(), so the comparison below would pass even with the name drawn in bold.
    EXPECT_EQ(viewer->nameText()->textFormat(), Qt::PlainText);
    EXPECT_EQ(viewer->nameText()->text(), "<b>IMG_1<i>.jpg   1 / 1");
}

// `showArrows` is the option the viewer is built with, and `shown` is whether the arrows are then
// visible. They differ when there is one photo or when live view is on.
struct ArrowCase {
    const char* name;
    int photos;
    bool showArrows;
    bool live;
    bool shown;
};
// GoogleTest finds this by its name and signature and prints the case's name in a failure; without
// it the struct would appear as a dump of its bytes.
void PrintTo(const ArrowCase& c, std::ostream* os) { *os << c.name; }

class ViewerArrows : public ViewerTest, public ::testing::WithParamInterface<ArrowCase> {};

TEST_P(ViewerArrows, ShowFromTwoPhotosOutsideLiveView) {
    const ArrowCase& c = GetParam();
    QStringList names;
    for (int i = 0; i < c.photos; ++i) names.append(QString("p%1.jpg").arg(i));
    listPhotos(names);
    // Live view starts before the viewer is made, so the viewer has to take the state from the
    // controller when it is built, not only from a later change.
    if (c.live) liveView();
    Viewer::Options options;
    options.showArrows = c.showArrows;
    showViewer(options);
    if (!c.showArrows) {
        // Without the option the arrows are not made at all, so the accessor gives null and the
        // test must return before the visibility checks dereference it.
        EXPECT_EQ(viewer->next(), nullptr);
        return;
    }
    EXPECT_EQ(viewer->next()->isVisible(), c.shown);
    EXPECT_EQ(viewer->previous()->isVisible(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Arrows, ViewerArrows,
                         ::testing::Values(ArrowCase{"one_photo_no_arrows", 1, true, false, false},
                                           ArrowCase{"two_photos_arrows", 2, true, false, true},
                                           ArrowCase{"live_view_hides_them", 2, true, true, false},
                                           ArrowCase{"narrow_layouts_have_none", 3, false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerTest, ArrowsStepAndStopAtTheEnds) {
    listPhotos({"a.jpg", "b.jpg"});
    Viewer::Options options;
    options.showArrows = true;
    showViewer(options);
    // Listing photos leaves the last one selected, so the first click on next already meets the
    // end of the list.
    ASSERT_EQ(controller->selectedIndex(), 1);
    viewer->next()->click();
    EXPECT_EQ(controller->selectedIndex(), 1) << "still shown at the end; stepping is clamped";
    viewer->previous()->click();
    EXPECT_EQ(controller->selectedIndex(), 0);
}

// The velocity is in pixels per second and signed: negative is a movement to the left, which
// brings the next photo. The middle photo starts selected so that a step either way would show.
struct SwipeCase {
    const char* name;
    double velocity;
    int selected;  // of three, the middle one selected before
};
void PrintTo(const SwipeCase& c, std::ostream* os) { *os << c.name; }

class ViewerSwipe : public ViewerTest, public ::testing::WithParamInterface<SwipeCase> {};

TEST_P(ViewerSwipe, StepsOnlyWhenFastEnough) {
    listPhotos({"a.jpg", "b.jpg", "c.jpg"});
    controller->selectPhoto(1);
    showViewer();
    // Calls the swipe directly, so the exact limit can be tried without the rounding that a
    // simulated drag would bring.
    viewer->swipe(GetParam().velocity);
    EXPECT_EQ(controller->selectedIndex(), GetParam().selected);
}

// The limit of 250 counts as fast enough in both directions: -250 goes from index 1 to 2 and 250
// from 1 to 0, while 249 and -249.9 leave the selection alone.
INSTANTIATE_TEST_SUITE_P(Speeds, ViewerSwipe,
                         ::testing::Values(SwipeCase{"slow_drag_does_nothing", 249, 1},
                                           SwipeCase{"slow_drag_left_does_nothing", -249.9, 1},
                                           SwipeCase{"left_shows_the_next", -250, 2},
                                           SwipeCase{"right_shows_the_previous", 250, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerTest, ADragIsASwipeUnlessZoomedWhenItPans) {
    listPhotos({"a.jpg", "b.jpg", "c.jpg"});
    controller->selectPhoto(1);
    showViewer();
    drag(300, 200, 100);  // 1000 pixels per second to the left
    EXPECT_EQ(controller->selectedIndex(), 2);
    drag(200, 260, 400);  // 150 per second: too slow
    EXPECT_EQ(controller->selectedIndex(), 2);

    // Zoomed in, the same drag moves the photo instead.
    viewer->zoomArea()->toggleZoom({240, 160});
    ASSERT_TRUE(viewer->zoomArea()->zoomed());
    const QTransform before = viewer->zoomArea()->transform();
    // At 1000 pixels per second this would step if the photo were whole. Zooming three times
    // around x = 240 put dx at -480, and the drag takes it to -580, well within the -960 to 0 that
    // keeps a 480 wide view covered.
    drag(300, 200, 100);
    EXPECT_EQ(controller->selectedIndex(), 2);
    EXPECT_EQ(viewer->zoomArea()->transform().dx(), before.dx() - 100);
}

TEST_F(ViewerTest, DoubleClickZoomsThreeTimesAroundThePointAndBack) {
    listPhotos({"a.jpg"});
    showViewer();
    ZoomArea* zoom = viewer->zoomArea();
    QTest::mouseDClick(zoom, Qt::LeftButton, {}, QPoint(100, 80));
    EXPECT_TRUE(zoom->zoomed());
    // Scaling by 3 around a point p needs a shift of p - 3p, or -2p: for (100, 80) that is (-200,
    // -160).
    EXPECT_EQ(zoom->transform(), QTransform(3, 0, 0, 3, -200, -160));
    EXPECT_EQ(zoom->transform().map(QPointF(100, 80)), QPointF(100, 80)) << "the clicked point stays";
    // The zoom is real layout: the photo widget itself grows to three times 480 x 320 and moves by
    // the same shift, so its edges lie outside the zoom area.
    EXPECT_EQ(zoom->photo()->geometry(), QRect(-200, -160, 1440, 960));
    QTest::mouseDClick(zoom, Qt::LeftButton, {}, QPoint(100, 80));
    EXPECT_FALSE(zoom->zoomed());
    EXPECT_EQ(zoom->transform(), QTransform());
}

TEST_F(ViewerTest, AHairOfZoomIsNotZoomedAndANewPhotoStartsWhole) {
    listPhotos({"a.jpg", "b.jpg"});
    showViewer();
    ZoomArea* zoom = viewer->zoomArea();
    // A pinch seldom ends at exactly 1. A factor of 1.005 still counts as whole, otherwise a
    // leftover this small would turn the next swipe into a pan.
    zoom->zoomBy(1.005, {10, 10});
    EXPECT_FALSE(zoom->zoomed());
    drag(300, 200, 100);
    EXPECT_EQ(controller->selectedIndex(), 1) << "a swipe still steps (to the clamped end)";
    // Goes back to the first photo so that the step at the end really changes the photo; from the
    // last one it would be clamped and nothing would be new.
    controller->selectPhoto(0);
    zoom->zoomBy(4, {240, 160});
    ASSERT_TRUE(zoom->zoomed());
    // Factors multiply, so this asks for 4 x 100 = 400 and is held at 12.
    zoom->zoomBy(100, {240, 160});
    EXPECT_EQ(zoom->transform().m11(), 12) << "at most twelve times";
    controller->step(1);
    EXPECT_FALSE(zoom->zoomed());
    EXPECT_EQ(zoom->transform(), QTransform());
}

TEST_F(ViewerTest, ZoomedFarInTheFrameKeepsWithinItsBound) {
    const QString path = shoot() + "/wide.jpg";
    // Large enough that the frame at twelve times can hold more detail than the 1200 pixel wide
    // view, which the width check further down relies on.
    writePhoto(path, {3000, 2000}, Qt::darkCyan);
    bridge.folders[shoot()] = {path};
    async::waitFor(controller->reloadPhotos());
    showViewer({}, {1200, 800});
    PhotoImage* photo = viewer->zoomArea()->photo();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !photo->frame().isNull(); }, 5000));
    // Taken before zooming because the widget gets its new size at once but the sharper frame
    // arrives later; the wait below needs a count to compare with.
    const int renders = photo->renderCount();
    viewer->zoomArea()->zoomBy(12, {600, 400});
    EXPECT_EQ(photo->size(), QSize(14400, 9600)) << "the photo is laid out at the zoomed size";
    ASSERT_TRUE(QTest::qWaitFor([&] { return photo->renderCount() > renders; }, 5000));
    const QSize frame = photo->frame().size();
    // The whole photo at twelve times would be 14400 x 9600, about 138 million pixels. The frame
    // has a limit on its area, so it may be smaller than the widget it is drawn in.
    EXPECT_LE(double(frame.width()) * frame.height(), PhotoImage::kMaxFramePixels);
    EXPECT_GT(frame.width(), 4000) << "still sharper than at the whole view";
    // Painted, not only rendered: the frame drawn scaled up over the view
    // came out as nothing at twelve times.
    const QColor shown = viewer->zoomArea()->grab().toImage().pixelColor(600, 400);
    const QColor cyan(Qt::darkCyan);
    // Takes the largest difference of the three channels, so one channel that is off cannot be
    // hidden by two that match. The small margin leaves room for rounding and compression.
    EXPECT_LE(std::max({std::abs(shown.red() - cyan.red()), std::abs(shown.green() - cyan.green()),
                        std::abs(shown.blue() - cyan.blue())}),
              4)
        << "the magnified photo is on screen; it shows " << shown.name().toStdString();
}

TEST_F(ViewerTest, RotateButtonsTurnThePhotoOrTheLiveView) {
    const QStringList paths = listPhotos({"a.jpg"});
    showViewer();
    EXPECT_EQ(viewer->rotateRight()->toolTip(), "Rotate preview right (R)");
    EXPECT_EQ(viewer->rotateLeft()->toolTip(), "Rotate preview left (Shift+R)");
    viewer->rotateRight()->click();
    EXPECT_EQ(controller->rotationOf(paths[0]), 1);
    // Quarter turns wrap at four: one to the right gives 1, then two to the left give 0 and 3,
    // never -1.
    viewer->rotateLeft()->click();
    viewer->rotateLeft()->click();
    EXPECT_EQ(controller->rotationOf(paths[0]), 3);
    // The same two buttons now act on the live view. Its rotation is kept apart from the photo's,
    // so the photo still has its 3 after the click below.
    liveView();
    EXPECT_EQ(viewer->rotateRight()->toolTip(), "Rotate live view right (R)");
    EXPECT_EQ(viewer->rotateLeft()->toolTip(), "Rotate live view left (Shift+R)");
    viewer->rotateRight()->click();
    EXPECT_EQ(controller->liveViewRotation(), 1);
    EXPECT_EQ(controller->rotationOf(paths[0]), 3);
}

TEST_F(ViewerTest, HoldingCompareShowsThePhotoWithoutItsLook) {
    const QString path = shoot() + "/hues.png";
    const QImage photo = huePhoto();
    // Saved as PNG, which loses nothing, because the frames are compared with a difference of
    // exactly zero.
    ASSERT_TRUE(photo.save(path));
    bridge.folders[shoot()] = {path};
    async::waitFor(controller->reloadPhotos());
    // The viewer has the photo's own size, so the frame is not scaled and can match the expected
    // image pixel for pixel.
    showViewer({}, {192, 128});
    PhotoImage* view = viewer->zoomArea()->photo();
    // The frame for a changed look is rendered later, so this polls until it matches and fails
    // only after five seconds.
    auto shows = [&](const QImage& expected) {
        return QTest::qWaitFor([&] { return maxDifference(view->frame(), expected) == 0; }, 5000);
    };
    EXPECT_FALSE(viewer->compareButton()->isVisible()) << "nothing to compare with a neutral look";
    // A preview is only a look being tried out. The button depends on the current look, which is
    // still neutral here.
    develop->setPreview(standardLooks()[4].settings);
    EXPECT_FALSE(viewer->compareButton()->isVisible()) << "the preview alone does not bring the button";
    develop->setPreview(std::nullopt);
    const DevelopSettings vivid = standardLooks()[1].settings;
    develop->update(vivid);
    ASSERT_TRUE(viewer->compareButton()->isVisible());
    EXPECT_EQ(viewer->compareButton()->toolTip(), "Hold to compare with the original");
    ASSERT_TRUE(shows(DevelopFallback::developed(photo, vivid)));
    QTest::mousePress(viewer->compareButton(), Qt::LeftButton);
    EXPECT_TRUE(viewer->comparing());
    EXPECT_TRUE(shows(photo)) << "held: the original";
    QTest::mouseRelease(viewer->compareButton(), Qt::LeftButton);
    EXPECT_FALSE(viewer->comparing());
    EXPECT_TRUE(shows(DevelopFallback::developed(photo, vivid)));
    // A hold cut short by the button going away ends too.
    QTest::mousePress(viewer->compareButton(), Qt::LeftButton);
    // Resetting makes the look neutral and hides the button while it is held. No release is sent,
    // so the viewer has to end the comparison by itself or it would stay stuck on the original.
    develop->reset();
    EXPECT_FALSE(viewer->comparing());
}

// `orientation` is the number of turns sent with the frame, `rotation` the number the user adds,
// and `shown` the sum modulo four the viewer should draw with.
struct TurnCase {
    const char* name;
    bool autoRotate;
    std::optional<int> orientation;
    int rotation;
    int shown;
};
void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.name; }

class ViewerLiveTurns : public ViewerTest, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(ViewerLiveTurns, AddTheCamerasOrientationWhenAsked) {
    const TurnCase& c = GetParam();
    async::waitFor(controller->setAutoRotateLiveView(c.autoRotate));
    showViewer();
    liveView();
    EXPECT_TRUE(viewer->spinner()->isVisible()) << "no frame yet";
    // Live view is already on, so these turns go to the live view and not to a photo.
    for (int i = 0; i < c.rotation; ++i) controller->rotate(1);
    sendFrame(c.orientation);
    EXPECT_TRUE(viewer->liveFrame()->isVisible());
    EXPECT_FALSE(viewer->spinner()->isVisible());
    EXPECT_TRUE(viewer->liveBadge()->isVisible());
    EXPECT_EQ(viewer->liveTurns(), c.shown);
}

// With automatic rotation 1 + 3 = 4 wraps to 0 and 3 + 2 = 5 wraps to 1. Without it the camera's 1
// is dropped and the user's 3 stands alone, and a missing orientation adds nothing to the user's
// 2.
INSTANTIATE_TEST_SUITE_P(
    Turns, ViewerLiveTurns,
    ::testing::Values(TurnCase{"orientation_one_and_rotation_three_cancel", true, 1, 3, 0},
                      TurnCase{"orientation_ignored_without_auto_rotate", false, 1, 3, 3},
                      TurnCase{"no_orientation_counts_as_none", true, std::nullopt, 2, 2},
                      TurnCase{"turns_wrap_around", true, 3, 2, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerTest, AViewerGoneWhileAFrameDecodesIsLeftAlone) {
    showViewer();
    liveView();
    sendFrame(0);
    // Destroys the viewer with its window right after a frame was sent, while that frame may still
    // be decoding on the thread pool.
    window.reset();
    viewer = nullptr;
    sendFrame(1);
    // Lets the running decodes finish and then delivers the events they posted. A result that
    // still reached for the viewer would do so here, inside the test, and a crash is the failure
    // being looked for.
    QThreadPool::globalInstance()->waitForDone(5000);
    drainEvents();
    SUCCEED();
}

TEST_F(ViewerTest, EachLiveFrameIsPaintedOnce) {
    // As the wide layout shows it: rounded corners and arrows over the frame.
    listPhotos({"a.jpg", "b.jpg"});
    Viewer::Options wide;
    wide.borderRadius = 14;
    wide.showArrows = true;
    showViewer(wide);
    liveView();
    sendFrame(0);
    // The first frame and the paints of showing the window must be over before the counters start,
    // or they would be counted as repaints.
    settleFrames();
    ASSERT_TRUE(viewer->liveFrame()->isVisible());

    PaintCounter count;
    count.watch("live frame", viewer->liveFrame());
    count.watch("viewer", viewer);
    count.watch("window", window.get());
    constexpr int frames = 8;
    for (int i = 1; i <= frames; ++i) {
        sendFrame(0);
        // Frames go one at a time because Qt merges pending updates: eight sent at once could end
        // in a single paint. Settling after the wait leaves time for an extra paint to turn up and
        // be counted.
        ASSERT_TRUE(QTest::qWaitFor([&] { return count.paints("live frame") >= i; }, 5000)) << "frame " << i << " is painted";
        settleFrames();
    }
    EXPECT_EQ(count.paints("live frame"), frames) << "a new frame's bytes alone repaint the image before it";
    // The frame paints opaque: what lies behind the viewer repaints nothing.
    EXPECT_EQ(count.paints("window"), count.paints("viewer")) << "a frame repainted what lies behind the viewer";

    // No new frame is sent, so the one extra paint has to come from drawing the last frame again
    // with its new turn.
    controller->rotate(1);
    settleFrames();
    EXPECT_EQ(count.paints("live frame"), frames + 1) << "a new turn is painted at once";
}

// Live view in the viewer as each layout shows it, the pointer resting on a
// rotate button or not: over a run of frames, only the frame repaints (the
// live marker, the buttons and the corners over it are painted by it).
struct LivePaintCase {
    const char* name;
    int borderRadius;
    bool showArrows;
    bool hoverRotate;
};
void PrintTo(const LivePaintCase& c, std::ostream* os) { *os << c.name; }

class ViewerLivePaints : public ViewerTest, public ::testing::WithParamInterface<LivePaintCase> {};

TEST_P(ViewerLivePaints, OnlyTheFrameRepaintsForANewFrame) {
    const LivePaintCase& c = GetParam();
    listPhotos({"a.jpg", "b.jpg"});
    Viewer::Options options;
    options.borderRadius = c.borderRadius;
    options.showArrows = c.showArrows;
    showViewer(options);
    liveView();
    sendFrame(0);
    settleFrames();
    ASSERT_TRUE(viewer->liveFrame()->isVisible());
    ASSERT_TRUE(viewer->liveBadge()->isVisible());
    // Hovering changes the button's look and so causes a paint of its own. It is done and settled
    // before counting, which leaves only the paints caused by frames.
    if (c.hoverRotate) {
        pointAt(viewer->rotateRight());
        settleFrames();
    }

    PaintCounter count;
    count.watch("window", window.get());
    count.watch("live frame", viewer->liveFrame());
    constexpr int frames = 8;
    for (int i = 1; i <= frames; ++i) {
        sendFrame(0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return count.paints("live frame") >= i; }, 5000)) << "frame " << i;
        settleFrames();
    }
    // Watching the window also records the widgets inside it, so a button, badge or corner that
    // repainted on its own would add its name to this list.
    EXPECT_EQ(count.paintedWidgets("window").join(", ").toStdString(), "viewerLiveFrame");
    EXPECT_EQ(count.paints("window"), frames) << "each frame painted once";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ViewerLivePaints,
                         ::testing::Values(LivePaintCase{"wide_with_corners_and_arrows", 14, true, false},
                                           LivePaintCase{"narrow_square_corners", 0, false, false},
                                           LivePaintCase{"pointer_on_a_rotate_button", 14, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// What the frame paints over the picture is what the overlays look like:
// the red live marker, the translucent rotate buttons, darker while the
// pointer is on one, and the page's colour outside the rounded corners.
TEST_F(ViewerTest, TheOverlaysShowOverTheLiveFrame) {
    Viewer::Options rounded;
    rounded.borderRadius = 14;
    showViewer(rounded);
    auto& connection = liveView();
    // Built by hand because the 40 x 20 picture from sendFrame() has another shape: fitted into
    // 480 x 320 it would be 480 x 240 and leave 40 pixels bare at the top, where the overlays are.
    auto e = event(Kind::liveViewFrame);
    // As wide as the viewer: the picture lies under the whole top row.
    e.frame = std::make_shared<const QByteArray>(jpegFrame(Qt::green, {480, 320}));
    connection.send(e);
    settleFrames();
    ASSERT_TRUE(viewer->liveFrame()->isVisible());
    // Grabs the whole window and not just the widget, so the colour read is the overlay as blended
    // with the picture beneath it.
    auto at = [&](QWidget* w, QPoint offset) {
        const QImage shot = window->grab().toImage();
        return QColor(shot.pixel(w->mapTo(window.get(), offset)));
    };

    const QColor marker = at(viewer->liveBadge(), {4, viewer->liveBadge()->height() / 2});
    EXPECT_GT(marker.red(), 180) << marker.name().toStdString();
    EXPECT_LT(marker.green(), 100) << marker.name().toStdString();

    // The ring of the button (inside its circle, clear of its glyph).
    const QPoint ring(8, 24);
    // Black at 55 % leaves 45 % of the green: 255 x 0.45 is about 115, in the middle of the 60 to
    // 160 that the two checks allow.
    const QColor resting = at(viewer->rotateRight(), ring);
    EXPECT_LT(resting.green(), 160) << "black at 55 % over green: " << resting.name().toStdString();
    EXPECT_GT(resting.green(), 60) << resting.name().toStdString();
    pointAt(viewer->rotateRight());
    settleFrames();
    const QColor hovered = at(viewer->rotateRight(), ring);
    EXPECT_LT(hovered.green(), resting.green()) << "a hovered button is darker";

    const QColor corner = at(viewer, {0, 0});
    EXPECT_EQ(corner, window->palette().color(QPalette::Window)) << corner.name().toStdString();
}

TEST_F(ViewerTest, TheIdleScreenSaysWhetherACameraIsThere) {
    bool asked = false;
    Viewer::Options options;
    options.onConnect = [&] { asked = true; };
    showViewer(options);
    EXPECT_TRUE(viewer->idleScreen()->isVisible());
    EXPECT_EQ(viewer->idleTitle()->text(), "No camera connected");
    ASSERT_NE(viewer->connectButton(), nullptr);
    EXPECT_EQ(viewer->connectButton()->text(), "Connect camera");
    viewer->connectButton()->click();
    EXPECT_TRUE(asked);
    // The same viewer follows the connection: its title changes, and the button is only hidden, so
    // it can still be asked about below.
    connectCamera();
    EXPECT_EQ(viewer->idleTitle()->text(), "Ready to shoot");
    EXPECT_FALSE(viewer->connectButton()->isVisible());
    EXPECT_FALSE(viewer->rotateRight()->isVisible()) << "no top row without a photo";
}

TEST_F(ViewerTest, TheActivityBadgeFollowsCaptureAndDownload) {
    showViewer();
    auto& connection = connectCamera();
    EXPECT_FALSE(viewer->activityBadge()->isVisible());
    connection.send(event(Kind::captureStarted));
    ASSERT_TRUE(viewer->activityBadge()->isVisible());
    EXPECT_EQ(viewer->activityText()->text(), "Capturing…");
    auto downloading = event(Kind::downloading);
    downloading.message = "IMG_0001.CR3";
    connection.send(downloading);
    EXPECT_EQ(viewer->activityText()->text(), "Downloading IMG_0001.CR3");
    // The file is on disk before the event that announces it, as with a real download, so the
    // controller finds a photo to select.
    const QString saved = writePhoto(shoot() + "/IMG_0001.jpg");
    connection.send(savedEvent(saved));
    EXPECT_FALSE(viewer->activityBadge()->isVisible());
}

// Nothing is over the idle screen at start, so the overlays are made by the
// first change that shows one of them: they come up placed and shown as the
// state is, not as made.
TEST_F(ViewerTest, OverlaysFirstMadeByACaptureShowAsTheStateIs) {
    showViewer();
    auto& connection = connectCamera();
    connection.send(event(Kind::captureStarted));
    // Looked up by object name in the widget tree, so a result shows that the capture event itself
    // led to the badge being made.
    auto* activity = viewer->findChild<QWidget*>("viewerActivity");
    ASSERT_NE(activity, nullptr);
    EXPECT_TRUE(activity->isVisible());
    EXPECT_EQ(activity->geometry().left(), 12);
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height. A
    // margin of 12 in a viewer 320 high therefore gives 307.
    EXPECT_EQ(activity->geometry().bottom(), viewer->height() - 12 - 1);
    EXPECT_FALSE(viewer->findChild<QWidget*>("viewerTopRow")->isVisible()) << "no photo yet";
    EXPECT_FALSE(viewer->rotateLeft()->isVisible());
}

TEST_F(ViewerTest, OnlyRoundedCornersAreClipped) {
    showViewer();
    EXPECT_EQ(viewer->cornerMask(), nullptr);
    Viewer::Options rounded;
    rounded.borderRadius = 14;
    showViewer(rounded);
    ASSERT_NE(viewer->cornerMask(), nullptr);
    const QImage shot = window->grab().toImage();
    // (0, 0) lies outside a corner of radius 14 and (20, 20) is past the curve, so one pixel shows
    // the page and the other the viewer's own ground.
    const QColor corner = shot.pixelColor(0, 0), inside = shot.pixelColor(20, 20);
    EXPECT_EQ(inside, QColor(0x11, 0x12, 0x15));
    EXPECT_EQ(corner, window->palette().color(QPalette::Window)) << "the corner shows what lies behind";
}

}  // namespace
}  // namespace kiravo::testing
