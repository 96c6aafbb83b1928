// The gallery's screens on a tether controller with a scripted camera: real
// little JPEG files in the shoot folder, the develop and gallery controllers,
// and a window to show a screen in, offscreen.
#pragma once

#include "../../support/bounded_wait.h"
#include "../../support/tether_fixture.h"

#include "state/develop.h"
#include "state/gallery.h"
#include "ui/photos/thumbnail_cache.h"
#include "ui/photos/tile_view.h"

#include <QApplication>
#include <QImage>
#include <QImageWriter>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <memory>

namespace kiravo::testing {

class GalleryFixture : public TetherFixture {
public:
    void SetUp() override {
        TetherFixture::SetUp();
        QDir().mkpath(shoot());
        make();
        develop = std::make_unique<DevelopController>(&prefs);
        gallery = std::make_unique<GalleryController>(&prefs);
        ThumbnailCache::instance().setLoader({});
    }
    void TearDown() override {
        window.reset();
        ThumbnailCache::instance().waitForIdle();
        ThumbnailCache::instance().clear();
        TetherFixture::TearDown();
    }

    // A small photo of one colour; `turn` writes an EXIF orientation that
    // shows it a quarter turn clockwise.
    static QString writePhoto(const QString& path, QSize size = {64, 48}, QColor color = Qt::red, bool turn = false) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        QImageWriter writer(path, QFileInfo(path).suffix().toLower() == "png" ? "png" : "jpeg");
        if (turn) writer.setTransformation(QImageIOHandler::TransformationRotate90);
        EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
        return path;
    }

    // The photos, written into the shoot folder and listed in this order.
    QStringList listPhotos(const QStringList& names) {
        QStringList paths;
        for (const QString& name : names) {
            const QString path = shoot() + "/" + name;
            if (isRawFile(path))
                writeFile(path, 64);
            else
                writePhoto(path);
            paths.append(path);
        }
        bridge.folders[shoot()] = paths;
        async::waitFor(controller->reloadPhotos());
        return paths;
    }

    // Shows `screen` alone in a window of that size.
    template <class W>
    W* show(W* screen, QSize size) {
        window = std::make_unique<QWidget>();
        window->resize(size);
        screen->setParent(window.get());
        screen->setGeometry(QRect(QPoint(0, 0), size));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
        return screen;
    }

    // A click in the middle of a tile, with the keys held.
    static void clickTile(TileView* view, int row, Qt::KeyboardModifiers mods = Qt::NoModifier,
                          QPoint inTile = QPoint(-1, -1)) {
        const QRect r = view->visualRect(view->model()->index(row, 0));
        const QPoint at = inTile.x() < 0 ? r.center() : r.topLeft() + inTile;
        QTest::mouseClick(view->viewport(), Qt::LeftButton, mods, at);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<DevelopController> develop;
    std::unique_ptr<GalleryController> gallery;
    std::unique_ptr<QWidget> window;
};

}  // namespace kiravo::testing
