/*
 * Drives the gallery and develop controllers without a window, with preferences held in memory. A
 * test fills the store, waits for init to read it, and then looks at the controller's state.
 * Saving is checked by a second controller that reads the same store.
 */
#include "state/develop.h"
#include "state/gallery.h"

#include <gtest/gtest.h>

namespace {

TEST(GalleryControllerTest, ReadsItsPreferencesWithinBounds) {
    struct Case {
        const char* name;
        qint64 tile;
        QString format;
        int wantTile;
        PhotoFormat wantFormat;
    };
    // A tile size of 10 is raised to 96 and 9000 is lowered to 360, while 200 is kept. An unknown
    // format falls back to both.
    for (const Case& c : {Case{"too_small", 10, "raw", 96, PhotoFormat::raw},
                          Case{"too_large", 9000, "jpeg", 360, PhotoFormat::jpeg},
                          Case{"unknown_format", 200, "tiff", 200, PhotoFormat::both}}) {
        SCOPED_TRACE(c.name);
        MemoryPreferenceStore prefs;
        prefs.setValue("gallery.tileSize", c.tile);
        prefs.setValue("gallery.format", c.format);
        GalleryController gallery(&prefs);
        QCoro::waitFor(gallery.init());
        EXPECT_EQ(gallery.tileSize(), c.wantTile);
        EXPECT_EQ(gallery.format(), c.wantFormat);
        EXPECT_TRUE(gallery.newestFirst());
    }
}

TEST(GalleryControllerTest, KeepOnlyNotifiesOnlyWhenTheSelectionChanges) {
    GalleryController gallery;
    gallery.toggle("/a.jpg");
    gallery.toggle("/b.jpg");
    int notified = 0;
    // Connected after the two toggles, so the count covers keepOnly alone. The unselected /c.jpg
    // must not join the selection.
    QObject::connect(&gallery, &GalleryController::changed, [&] { ++notified; });
    gallery.keepOnly({"/a.jpg", "/b.jpg", "/c.jpg"});
    EXPECT_EQ(notified, 0);
    gallery.keepOnly({"/b.jpg"});
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(gallery.selection(), QSet<QString>{"/b.jpg"});
    gallery.dispose();
    gallery.toggleOpen();
    EXPECT_EQ(notified, 1) << "a disposed controller notifies nobody";
}

TEST(DevelopControllerTest, UnreadableSettingsKeepTheNeutralLook) {
    MemoryPreferenceStore prefs;
    prefs.setValue("developSettings", "{not json");
    DevelopController develop(&prefs);
    QCoro::waitFor(develop.init());
    EXPECT_TRUE(develop.settings().isNeutral());
    const DevelopSettings look = DevelopSettings().withContrast(10);
    develop.update(look);
    // Reads what update has just stored, which must have replaced the unreadable text.
    DevelopController again(&prefs);
    QCoro::waitFor(again.init());
    EXPECT_EQ(again.settings(), look);
}

}  // namespace
