// The gallery's view state: what its preferences yield after a restart,
// which photos the grid shows in which order, and how the selection grows
// from its anchor.
#include "base/async.h"
#include "state/gallery.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <limits>

namespace {

// Drives GalleryController through its public calls and compares the outcome with fixed
// expectations: the preferences it holds after init(), the list visible() returns and the
// selection set. Parameterized suites run one test body over named cases, while single tests cover
// sequences where the order of calls matters. Preference tests fill or share a
// MemoryPreferenceStore and wait for init() before reading the result. A QSignalSpy on changed
// counts notifications from the moment it is attached, so its place among the calls decides what
// is counted. Selections are compared as sets, without order; visible lists are compared in order.
QSet<QString> set(const QStringList& paths) { return {paths.begin(), paths.end()}; }

// ---- preferences -------------------------------------------------------

struct StoredCase {
    const char* name;
    // An empty optional leaves the key out of the store altogether, which is a different case from
    // a stored value that cannot be used. QVariant lets a case store a number, a boolean or text
    // under the same key.
    std::optional<QVariant> tile, format, newestFirst;
    double wantTile;
    PhotoFormat wantFormat;
    bool wantNewestFirst;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name on
// failure instead of the raw bytes of the struct.
void PrintTo(const StoredCase& c, std::ostream* os) { *os << c.name; }


class GalleryStoredValues : public ::testing::TestWithParam<StoredCase> {};

TEST_P(GalleryStoredValues, AreReadBackWithinTheirBounds) {
    const StoredCase& c = GetParam();
    MemoryPreferenceStore prefs;
    if (c.tile) prefs.setValue("gallery.tileSize", *c.tile);
    if (c.format) prefs.setValue("gallery.format", *c.format);
    if (c.newestFirst) prefs.setValue("gallery.newestFirst", *c.newestFirst);
    GalleryController gallery(&prefs);
    QSignalSpy notified(&gallery, &GalleryController::changed);
    async::waitFor(gallery.init());
    EXPECT_EQ(gallery.tileSize(), c.wantTile);
    EXPECT_EQ(gallery.format(), c.wantFormat);
    EXPECT_EQ(gallery.newestFirst(), c.wantNewestFirst);
    // One notification covers the whole of init(), whether the case stored three values or none.
    EXPECT_EQ(notified.count(), 1);
}

// Comparisons with NaN are false, so a plain clamp between two bounds would hand it through
// unchanged. The case using it expects the default 180, not a bound.
const double nan = std::numeric_limits<double>::quiet_NaN();

// The cases fix a tile range of 96 to 360 with 180 as the default: 500 becomes 360, 50 becomes 96,
// and 212.5 stays as it is, without rounding. A number outside the range moves to the nearest
// bound, but a value that is no usable number falls back to the default. The lambda turns each
// case name into part of the test name, so names must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Preferences, GalleryStoredValues,
    ::testing::Values(
        StoredCase{"nothing_stored_gives_the_defaults", {}, {}, {}, 180, PhotoFormat::both, true},
        StoredCase{"too_large_tile_is_clamped_down", 500.0, "raw", false, 360, PhotoFormat::raw, false},
        StoredCase{"too_small_tile_is_clamped_up", 50.0, "jpeg", true, 96, PhotoFormat::jpeg, true},
        StoredCase{"fractional_tile_is_kept", 212.5, "both", {}, 212.5, PhotoFormat::both, true},
        // QSettings hands numbers and booleans back as text from its files.
        StoredCase{"values_read_back_as_text", "200.5", "raw", "false", 200.5, PhotoFormat::raw, false},
        StoredCase{"unknown_format_name_is_both", {}, "tiff", {}, 180, PhotoFormat::both, true},
        StoredCase{"format_name_in_capitals_is_unknown", {}, "RAW", {}, 180, PhotoFormat::both, true},
        StoredCase{"tile_that_is_no_number_is_ignored", "big", {}, {}, 180, PhotoFormat::both, true},
        StoredCase{"tile_that_is_not_finite_is_ignored", nan, {}, {}, 180, PhotoFormat::both, true},
        StoredCase{"order_that_is_no_boolean_is_newest_first", {}, {}, "sometimes", 180, PhotoFormat::both,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

// Two controllers use the same store one after the other. The inner scope destroys the first
// before the second is built, so what the second knows can come only from the store.
TEST(GalleryPreferences, ChoicesSurviveARestart) {
    MemoryPreferenceStore prefs;
    {
        GalleryController gallery(&prefs);
        async::waitFor(gallery.init());
        gallery.setTileSize(20);  // clamped before it is stored
        gallery.setFormat(PhotoFormat::raw);
        gallery.setNewestFirst(false);
        // Query, selection and the open state are changed here so that the checks below would
        // notice if they were carried over.
        gallery.setQuery("IMG");
        gallery.toggle("/a.jpg");
        gallery.toggleOpen();
    }
    GalleryController again(&prefs);
    async::waitFor(again.init());
    EXPECT_EQ(again.tileSize(), 96);
    EXPECT_EQ(again.format(), PhotoFormat::raw);
    EXPECT_FALSE(again.newestFirst());
    // Search, selection and the open grid start fresh on every run.
    EXPECT_EQ(again.query(), "");
    EXPECT_FALSE(again.selecting());
    EXPECT_FALSE(again.open());
    // Pins the stored form: the format is kept as its lower-case name, the spelling init()
    // accepts, and not as the enum's number.
    EXPECT_EQ(prefs.values().value("gallery.format"), "raw");
}

// Until init() has run, setters change the value in memory and notify, but leave the store alone.
// Writing earlier would replace the stored jpeg before it had been read.
TEST(GalleryPreferences, ChangesBeforeInitAreNotSavedAndInitReadsTheStore) {
    MemoryPreferenceStore prefs;
    prefs.setValue("gallery.format", "jpeg");
    GalleryController gallery(&prefs);
    QSignalSpy notified(&gallery, &GalleryController::changed);
    gallery.setFormat(PhotoFormat::raw);
    gallery.setTileSize(1000);
    EXPECT_EQ(notified.count(), 2);
    EXPECT_EQ(gallery.tileSize(), 360);
    EXPECT_EQ(prefs.values().value("gallery.format"), "jpeg") << "saved before the store was taken up";
    EXPECT_FALSE(prefs.values().contains("gallery.tileSize"));
    async::waitFor(gallery.init());
    // A stored value wins over one set before init(): raw gives way to jpeg.
    EXPECT_EQ(gallery.format(), PhotoFormat::jpeg);
    EXPECT_EQ(gallery.tileSize(), 360) << "nothing stored: the size set meanwhile stays";
}

TEST(GalleryPreferences, InitAfterDisposeNotifiesNobody) {
    MemoryPreferenceStore prefs;
    GalleryController gallery(&prefs);
    QSignalSpy notified(&gallery, &GalleryController::changed);
    gallery.dispose();
    async::waitFor(gallery.init());
    gallery.toggleOpen();
    // The spy is still connected, so a count of 0 shows that dispose() silences the controller
    // itself, for init() as well as for a later toggle.
    EXPECT_EQ(notified.count(), 0);
}

// ---- the visible list --------------------------------------------------

struct VisibleCase {
    const char* name;
    QStringList photos;
    QString query;
    PhotoFormat format;
    // True returns the given photos in reverse, so callers pass them oldest first.
    bool newestFirst;
    QStringList want;
};
void PrintTo(const VisibleCase& c, std::ostream* os) { *os << c.name; }


class GalleryVisible : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(GalleryVisible, ShowsWhatTheFilterLetsThroughInOrder) {
    const VisibleCase& c = GetParam();
    // Built without a store and without init(): filtering and ordering need neither.
    GalleryController gallery;
    gallery.setQuery(c.query);
    gallery.setFormat(c.format);
    gallery.setNewestFirst(c.newestFirst);
    EXPECT_EQ(gallery.visible(c.photos), c.want);
}

// The search looks for the trimmed text anywhere in the file name, extension included, but not in
// the folder: "img" finds Holiday_img.jpg and misses /photos/img/DSC_0001.JPG. The jpeg filter
// really means "not raw", which is why png and tif pass while b.NEF is hidden. In the raw case
// a.png drops out and the remaining b.NEF, c.cr3 come back reversed.
INSTANTIATE_TEST_SUITE_P(
    Filter, GalleryVisible,
    ::testing::Values(
        VisibleCase{"newest_first_reverses_the_list", {"/s/a.jpg", "/s/b.jpg", "/s/c.jpg"}, "", PhotoFormat::both,
                    true, {"/s/c.jpg", "/s/b.jpg", "/s/a.jpg"}},
        VisibleCase{"oldest_first_keeps_the_list", {"/s/a.jpg", "/s/b.jpg"}, "", PhotoFormat::both, false,
                    {"/s/a.jpg", "/s/b.jpg"}},
        VisibleCase{"search_is_trimmed_and_ignores_case",
                    {"/s/img_0001.cr3", "/s/Holiday_img.jpg", "/s/DSC_0002.JPG"}, "  IMG ", PhotoFormat::both, false,
                    {"/s/img_0001.cr3", "/s/Holiday_img.jpg"}},
        VisibleCase{"search_never_looks_at_the_folder", {"/photos/img/DSC_0001.JPG"}, "img", PhotoFormat::both,
                    false, {}},
        VisibleCase{"search_of_spaces_only_hides_nothing", {"/s/a.jpg", "/s/b.nef"}, "   ", PhotoFormat::both,
                    false, {"/s/a.jpg", "/s/b.nef"}},
        VisibleCase{"search_matches_the_extension", {"/s/a.jpg", "/s/b.nef"}, ".NEF", PhotoFormat::both, false,
                    {"/s/b.nef"}},
        VisibleCase{"jpeg_filter_lets_png_through_and_hides_raw_in_capitals",
                    {"/s/a.png", "/s/b.NEF", "/s/c.jpeg", "/s/d.tif"}, "", PhotoFormat::jpeg, false,
                    {"/s/a.png", "/s/c.jpeg", "/s/d.tif"}},
        VisibleCase{"raw_filter_keeps_only_raw_files", {"/s/a.png", "/s/b.NEF", "/s/c.cr3"}, "", PhotoFormat::raw,
                    true, {"/s/c.cr3", "/s/b.NEF"}},
        VisibleCase{"search_and_filter_together", {"/s/x_1.cr3", "/s/x_1.jpg", "/s/y_1.cr3"}, "x_", PhotoFormat::raw,
                    false, {"/s/x_1.cr3"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- selection ---------------------------------------------------------

struct RangeCase {
    const char* name;
    QStringList before;                   // toggled in this order; the last one is the anchor
    QStringList list;                     // the visible list
    QString clicked;
    QStringList want;
};
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }


class GallerySelectRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(GallerySelectRange, GrowsFromTheAnchor) {
    const RangeCase& c = GetParam();
    GalleryController gallery;
    // Toggling a path twice deselects it but still leaves it as the anchor, so {"b", "b"} starts
    // with an empty selection anchored at b.
    for (const QString& p : c.before) gallery.toggle(p);
    // Attached after the toggles, so that the count covers selectRange() alone.
    QSignalSpy notified(&gallery, &GalleryController::changed);
    gallery.selectRange(c.list, c.clicked);
    EXPECT_EQ(gallery.selection(), set(c.want));
    // A range is announced once, however many photos it adds.
    EXPECT_EQ(notified.count(), 1);
}

// Ranges follow positions in this list, both ends included.
const QStringList fivePhotos{"a", "b", "c", "d", "e"};

// With e, c, b toggled, the anchor is b; clicking d fills b to d, and e outside the range stays
// selected. When the anchor (z) or the clicked photo (q) is not in the list there is no range to
// fill, and the click acts on that one photo.
INSTANTIATE_TEST_SUITE_P(
    Ranges, GallerySelectRange,
    ::testing::Values(
        RangeCase{"no_anchor_selects_only_the_clicked_photo", {}, fivePhotos, "c", {"c"}},
        RangeCase{"forward_from_the_anchor", {"b"}, fivePhotos, "d", {"b", "c", "d"}},
        RangeCase{"backward_from_the_anchor", {"d"}, fivePhotos, "a", {"a", "b", "c", "d"}},
        RangeCase{"selected_photos_inside_stay_and_outside_keep_their_state", {"e", "c", "b"}, fivePhotos, "d",
                  {"b", "c", "d", "e"}},
        RangeCase{"anchor_hidden_by_the_filter_toggles_only_the_clicked", {"z"}, fivePhotos, "c", {"z", "c"}},
        RangeCase{"an_unselected_anchor_still_anchors", {"b", "b"}, fivePhotos, "d", {"b", "c", "d"}},
        RangeCase{"clicked_photo_not_listed_toggles_it", {"b"}, fivePhotos, "q", {"b", "q"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GallerySelection, FurtherRangesGrowFromTheSameAnchor) {
    GalleryController gallery;
    gallery.selectRange(fivePhotos, "b");  // no anchor: b becomes it
    gallery.selectRange(fivePhotos, "d");
    EXPECT_EQ(gallery.selection(), set({"b", "c", "d"}));
    gallery.selectRange(fivePhotos, "a");
    // Ranges add up: clicking a does not drop c and d, though they lie outside a to b.
    EXPECT_EQ(gallery.selection(), set({"a", "b", "c", "d"})) << "the range from b, not from d";
}

TEST(GallerySelection, ClearingNothingKeepsTheAnchorAndSaysNothing) {
    GalleryController gallery;
    gallery.toggle("b");
    gallery.toggle("b");
    // An assertion that stops the test, because the rest has meaning only with an empty selection.
    ASSERT_FALSE(gallery.selecting());
    QSignalSpy notified(&gallery, &GalleryController::changed);
    gallery.clearSelection();
    EXPECT_EQ(notified.count(), 0);
    gallery.selectRange(fivePhotos, "d");
    // The anchor b survived the empty clear; without it the click would have selected d alone.
    EXPECT_EQ(gallery.selection(), set({"b", "c", "d"}));
}

TEST(GallerySelection, ClearingASelectionForgetsTheAnchor) {
    GalleryController gallery;
    gallery.toggle("b");
    QSignalSpy notified(&gallery, &GalleryController::changed);
    gallery.clearSelection();
    EXPECT_EQ(notified.count(), 1);
    gallery.selectRange(fivePhotos, "d");
    // The counterpart of the empty clear: with the anchor gone, the click on d selects d alone
    // instead of b to d.
    EXPECT_EQ(gallery.selection(), set({"d"}));
}

TEST(GallerySelection, SelectAllAddsAndKeepsTheAnchor) {
    GalleryController gallery;
    gallery.toggle("z");
    gallery.toggle("b");
    gallery.selectAll({"c", "d"});
    // selectAll() adds to the selection: z and b stay although they are not in the list it was
    // given.
    EXPECT_EQ(gallery.selection(), set({"z", "b", "c", "d"}));
    gallery.selectRange(fivePhotos, "a");
    EXPECT_EQ(gallery.selection(), set({"z", "a", "b", "c", "d"})) << "the anchor is still b";
}

TEST(GallerySelection, KeepOnlyDropsUnlistedPathsAndNotifiesOnce) {
    GalleryController gallery;
    gallery.toggle("/a.jpg");
    gallery.toggle("/b.jpg");
    QSignalSpy notified(&gallery, &GalleryController::changed);
    gallery.keepOnly({"/a.jpg", "/b.jpg", "/c.jpg"});
    // All selected paths are listed, so nothing changes; /c.jpg is listed but not selected, and
    // keepOnly() does not add it.
    EXPECT_EQ(notified.count(), 0);
    gallery.keepOnly({"/b.jpg"});
    gallery.keepOnly({"/b.jpg"});
    // The first narrowing drops /a.jpg and notifies; repeating it finds nothing to drop and stays
    // silent.
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(gallery.selection(), set({"/b.jpg"}));
    // The anchor stays even though its photo left the list.
    gallery.selectRange({"/a.jpg", "/b.jpg"}, "/a.jpg");
    EXPECT_EQ(gallery.selection(), set({"/a.jpg", "/b.jpg"}));
}

TEST(GalleryOpen, CloseSaysSomethingOnlyWhenItWasOpen) {
    GalleryController gallery;
    QSignalSpy notified(&gallery, &GalleryController::changed);
    gallery.close();
    EXPECT_EQ(notified.count(), 0);
    gallery.toggleOpen();
    EXPECT_TRUE(gallery.open());
    gallery.close();
    EXPECT_FALSE(gallery.open());
    gallery.toggleOpen();
    gallery.toggleOpen();
    // Four changes count: open, close, open and close again by toggling. The first close() found
    // the grid shut and adds nothing.
    EXPECT_EQ(notified.count(), 4);
}

TEST(GalleryControllerTest, ReadsItsPreferencesWithinBounds) {
    struct Case {
        const char* name;
        // Stored as an integer here, where the table above stores doubles and text.
        qint64 tile;
        QString format;
        int wantTile;
        PhotoFormat wantFormat;
    };
    for (const Case& c : {Case{"too_small", 10, "raw", 96, PhotoFormat::raw},
                          Case{"too_large", 9000, "jpeg", 360, PhotoFormat::jpeg},
                          Case{"unknown_format", 200, "tiff", 200, PhotoFormat::both}}) {
        // The loop runs the same checks for all cases, so the trace adds the case name to a
        // failure.
        SCOPED_TRACE(c.name);
        MemoryPreferenceStore prefs;
        prefs.setValue("gallery.tileSize", c.tile);
        prefs.setValue("gallery.format", c.format);
        GalleryController gallery(&prefs);
        QCoro::waitFor(gallery.init());
        EXPECT_EQ(gallery.tileSize(), c.wantTile);
        EXPECT_EQ(gallery.format(), c.wantFormat);
        // No case stores an order, so this is the default.
        EXPECT_TRUE(gallery.newestFirst());
    }
}

TEST(GalleryControllerTest, KeepOnlyNotifiesOnlyWhenTheSelectionChanges) {
    GalleryController gallery;
    gallery.toggle("/a.jpg");
    gallery.toggle("/b.jpg");
    int notified = 0;
    // Connected without a receiver, the lambda runs inside the emitting call, so the count is up
    // to date as soon as that call returns.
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

}  // namespace
