// The viewer shows the selected capture through the photo view with the
// current look, the preset browser's previewed look while there is one, and
// the photo's quarter turns (offscreen: the colour-matrix fallback).
#include "../../support/photo_fixtures.h"
#include "../../support/tether_fixture.h"

#include "develop/develop_fallback.h"
#include "state/develop.h"
#include "ui/gallery/viewer.h"
#include "ui/photos/photo_image.h"

#include <QTest>

namespace {

using namespace kiravo::testing;

class ViewerLook : public TetherFixture {
protected:
    void SetUp() override {
        TetherFixture::SetUp();
        make();
        auto& connection = connectCamera();
        photoPath = shoot() + QStringLiteral("/IMG_0001.png");
        QDir().mkpath(shoot());
        ASSERT_TRUE(photo.save(photoPath));
        connection.send(savedEvent(photoPath));
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller->selectedPhoto() == photoPath; }, 5000));
        develop = std::make_unique<DevelopController>(&prefs);
        viewer = std::make_unique<Viewer>(*controller, *develop, Viewer::Options{});
        viewer->resize(192, 128);  // the photo fills the viewer at its own size
        viewer->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(viewer.get()));
        view = viewer->findChild<PhotoImage*>(QStringLiteral("viewerPhoto"));
        ASSERT_NE(view, nullptr);
    }
    void TearDown() override {
        viewer.reset();
        TetherFixture::TearDown();
    }

    // Waits until the viewer shows the photo through `look`.
    bool shows(const DevelopSettings& look) {
        const QImage expected = DevelopFallback::developed(photo, look);
        return QTest::qWaitFor([&] { return maxDifference(view->frame(), expected) == 0; }, 5000);
    }

    QImage photo = huePhoto();
    QString photoPath;
    std::unique_ptr<DevelopController> develop;
    std::unique_ptr<Viewer> viewer;
    PhotoImage* view = nullptr;
};

TEST_F(ViewerLook, CurrentLookThenThePreviewedOneThenBack) {
    const DevelopSettings vivid = standardLooks()[1].settings, mono = standardLooks()[4].settings;
    EXPECT_TRUE(shows(DevelopSettings{}));
    develop->update(vivid);
    EXPECT_TRUE(shows(vivid)) << "the current look";
    develop->setPreview(mono);
    EXPECT_TRUE(shows(mono)) << "the look under the pointer in the preset browser";
    develop->setPreview(std::nullopt);
    EXPECT_TRUE(shows(vivid)) << "back to the current look";
}

TEST_F(ViewerLook, QuarterTurnOfTheSelectedPhoto) {
    controller->rotate(1);
    // Turned, the photo fits the box's height: drawn 128 x 85, shown 85 x 128.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->frame().size() == QSize(128, 85); }, 5000));
    const QImage screen = view->grab().toImage();
    const QImage expected = photo.transformed(QTransform().rotate(90));
    const QRect shown((screen.width() - 85) / 2, 0, 85, 128);
    EXPECT_LE(worstCellDistance(cellColors(screen.copy(shown), 4, 4), cellColors(expected, 4, 4)), 12);
}

// A RAW file without a preview shows the placeholder, in a grey that reads
// on the viewer's dark background (the theme's muted text colour is dark in
// the light theme).
TEST_F(ViewerLook, PlaceholderReadsOnTheDarkViewer) {
    const QString raw = shoot() + QStringLiteral("/IMG_0002.CR2");
    writeFile(raw);
    bridge.lastConnection().send(savedEvent(raw));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->selectedPhoto() == raw; }, 5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->state() == PhotoImage::State::unreadable; }, 5000));
    const QImage screen = viewer->grab().toImage().copy(view->geometry());
    EXPECT_LT(qGray(screen.pixel(2, 2)), 0x30) << "the viewer's dark ground";
    int brightest = 0;
    for (int y = 0; y < screen.height(); ++y)
        for (int x = 0; x < screen.width(); ++x) brightest = std::max(brightest, qGray(screen.pixel(x, y)));
    EXPECT_GE(brightest, 0x90);
}

}  // namespace
