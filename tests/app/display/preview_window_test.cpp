/*
 * Checks how the preview window's start text is parsed and how two controllers treat the contents
 * of their preference store. The parsing cases come from a table that pairs a text with whether it
 * may yield arguments, and a separate test compares the parsed values. The controller tests with
 * stored values fill a MemoryPreferenceStore first and then wait for init() before they look at
 * the result.
 */
#include "display/preview_window.h"
#include "state/develop.h"
#include "state/gallery.h"

#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* name;
    // nullopt is no text at all, a different input from the empty string; neither may yield
    // arguments.
    std::optional<QString> text;
    bool parses;
};

class PreviewArgsParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(PreviewArgsParse, YieldsArgumentsOnlyForACompleteObject) {
    EXPECT_EQ(PreviewWindowArgs::tryParse(GetParam().text).has_value(), GetParam().parses);
}

const char* kGood = R"({"display":"HDMI-1","x":10,"y":-20,"width":1920,"height":1080,"port":5123,"token":"abc"})";

// The last three rejected objects have every field and one bad value each: a port in quotes, 70000
// where a 16-bit port ends at 65535, and a width of 1.5.
INSTANTIATE_TEST_SUITE_P(
    Texts, PreviewArgsParse,
    ::testing::Values(
        ParseCase{"unset", std::nullopt, false}, ParseCase{"empty", QString(), false},
        ParseCase{"complete", QString(kGood), true}, ParseCase{"not_json", QStringLiteral("{display:"), false},
        ParseCase{"array", QStringLiteral("[1,2]"), false},
        ParseCase{"missing_token",
                  QStringLiteral(R"({"display":"a","x":0,"y":0,"width":1,"height":1,"port":1})"), false},
        ParseCase{"port_as_text",
                  QStringLiteral(R"({"display":"a","x":0,"y":0,"width":1,"height":1,"port":"1","token":"t"})"),
                  false},
        ParseCase{"port_out_of_range",
                  QStringLiteral(R"({"display":"a","x":0,"y":0,"width":1,"height":1,"port":70000,"token":"t"})"),
                  false},
        ParseCase{"fractional_width",
                  QStringLiteral(R"({"display":"a","x":0,"y":0,"width":1.5,"height":1,"port":1,"token":"t"})"),
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PreviewArgsParse, KeepsEveryField) {
    auto args = PreviewWindowArgs::tryParse(QString(kGood));
    ASSERT_TRUE(args);
    EXPECT_EQ(args->display, "HDMI-1");
    EXPECT_EQ(args->rect, QRect(10, -20, 1920, 1080));
    EXPECT_EQ(args->port, 5123);
    EXPECT_EQ(args->token, "abc");
}

TEST(GalleryControllerTest, ReadsItsPreferencesWithinBounds) {
    struct Case {
        const char* name;
        qint64 tile;
        QString format;
        int wantTile;
        PhotoFormat wantFormat;
    };
    // A tile size of 10 is raised to 96, 9000 is lowered to 360 and 200 stays as it is; the
    // unknown format "tiff" falls back to both.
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
    QObject::connect(&gallery, &GalleryController::changed, [&] { ++notified; });
    // Keeping a superset of the selection drops nothing, and /c.jpg, which was not selected, must
    // not be added, so the count stays at 0.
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
    // Nothing but update() is called before the second controller loads from the same store, so
    // update() itself has to replace the unreadable text.
    develop.update(look);
    DevelopController again(&prefs);
    QCoro::waitFor(again.init());
    EXPECT_EQ(again.settings(), look);
}

}  // namespace
