// The current look on the grid's and the filmstrip's thumbnails, drawn by the
// develop program.
#include "../../support/gl_test.h"
#include "../../support/photo_fixtures.h"

#include "develop/luts.h"
#include "ui/photos/thumbnail_developer.h"

#include <QTest>

namespace {

using namespace kiravo::testing;

class ThumbnailsOfALook : public GlTest {};

// A look whose LUT is not in the store develops the thumbnails without it;
// importing the LUT afterwards develops them again with it, as the viewer does,
// instead of leaving the grid and the filmstrip showing the look without it.
TEST_F(ThumbnailsOfALook, LutImportedAfterItWasMissingIsDrawn) {
    QString cube = QStringLiteral("TITLE \"Swap red and blue\"\nLUT_3D_SIZE 2\n");
    for (int i = 0; i < 8; ++i) cube += QStringLiteral("%1 %2 %3\n").arg(i >> 2).arg((i >> 1) & 1).arg(i & 1);
    const QString id = LutStore::idOf(cube);  // not yet imported
    const QImage plain = huePhoto();
    const DevelopSettings look = DevelopSettings{}.withLut(id);

    ThumbnailDeveloper thumbnails;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            thumbnails.developed(QStringLiteral("hue"), plain, look);
            return thumbnails.developedCount() > 0;
        },
        10000));
    EXPECT_LE(maxDifference(thumbnails.developed(QStringLiteral("hue"), plain, look), plain), 1)
        << "without its LUT the look is neutral";

    LutStore::add(cube);
    QImage shown;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            shown = thumbnails.developed(QStringLiteral("hue"), plain, look);
            return maxDifference(shown, plain) > 100;
        },
        10000))
        << "the thumbnail still shows the look without its LUT";
    const QColor in = plain.pixelColor(100, 60), out = shown.pixelColor(100, 60);
    EXPECT_NEAR(out.red(), in.blue(), 2);
    EXPECT_NEAR(out.blue(), in.red(), 2);
}

}  // namespace
