/*
 * Tests the controller behind the develop settings: the current look, its preview, the user's
 * presets with their groups, and the favourite and recent marks, together with how all of it is
 * stored and read back. Many tests use a store in memory and a controller whose init has ended,
 * then compare lists, stored values and the number of notifications. The restart tests use the
 * store based on QSettings instead; there a run is started, changed and stopped, and the next run
 * reads a copy of its file. Damaged values are seeded before the first start to see what is kept,
 * reported and copied aside.
 */
#include "state/develop.h"

#include "../support/bounded_wait.h"
#include "../support/dutch_locale.h"
#include "../support/unwritable_folder.h"
#include "base/async.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

// Outside the fixture because a Qt message handler is a plain function pointer and cannot carry an
// object. The fixture empties it before a test starts.
QStringList captured;
void captureMessage(QtMsgType, const QMessageLogContext&, const QString& message) { captured.append(message); }

QStringList namesOf(const std::vector<DevelopPreset>& presets) {
    QStringList names;
    for (const auto& p : presets) names.append(p.name());
    return names;
}

// The looks below are derived from this one while the file's globals are initialised, which
// happens in order of definition, so it has to stay first.
const DevelopSettings neutral;
const DevelopSettings warm = neutral.withTemperature(20);
const DevelopSettings cold = neutral.withTemperature(-20);
const DevelopSettings bright = neutral.withExposure(1);

// Without further arguments the look is warm and the group empty. Several tests lean on that:
// applying preset("Portrait") leaves warm as the current look.
DevelopPreset preset(const QString& name, const DevelopSettings& look = warm, const QString& group = {}) {
    return {name, look, group};
}

// Compares the exact letters, unlike the controller's own lookup, and throws for a name that is
// not there, so a misspelt name ends the test instead of yielding some other preset.
const DevelopPreset& standard(const char* name) {
    for (const auto& p : DevelopController::standardPresets())
        if (p.name() == name) return p;
    throw std::out_of_range(name);
}

// A controller on a preference store in memory, with its notifications and
// debug lines counted.
class DevelopControllerFixture : public ::testing::Test {
public:
    void SetUp() override {
        captured.clear();
        // The handler belongs to the whole process, so the previous one is kept and put back in
        // TearDown; otherwise later tests would go on writing to this list.
        previousHandler_ = qInstallMessageHandler(captureMessage);
    }
    void TearDown() override { qInstallMessageHandler(previousHandler_); }

    // Starts a controller on the fixture's store and waits until the stored values are read. The
    // count is set to 0 afterwards, so tests see just the notifications of their own calls. A
    // second call acts as the next start on the same store: it destroys the earlier controller,
    // and references returned before become invalid.
    DevelopController& make() {
        develop = std::make_unique<DevelopController>(&prefs);
        QObject::connect(develop.get(), &DevelopController::changed, [this] { ++notified; });
        async::waitFor(develop->init());
        notified = 0;
        return *develop;
    }

    // A key that is not in the store reads as an empty text, so comparing with "" cannot tell a
    // missing value from an empty one.
    QString storedText(const QString& key) const { return prefs.value(key).value_or(QVariant()).toString(); }
    QStringList storedList(const QString& key) const {
        return prefs.value(key).value_or(QVariant()).toStringList();
    }
    // Counts the keys in the store, not the write calls: writing the same key twice still gives 1.
    // A result of 0 therefore proves that nothing is stored, while an unchanged number proves just
    // that no key was added or removed on balance.
    int writes() const { return int(prefs.values().size()); }

    // Declared before the controller, which is given a pointer to it, so that the controller is
    // destroyed first.
    MemoryPreferenceStore prefs;
    std::unique_ptr<DevelopController> develop;
    int notified = 0;

private:
    QtMessageHandler previousHandler_ = nullptr;
};

using DevelopControllerStateTest = DevelopControllerFixture;

TEST_F(DevelopControllerStateTest, UpdateWritesAndNotifiesOnlyForAnotherLook) {
    DevelopController& d = make();
    d.update(neutral.withContrast(0));
    EXPECT_EQ(notified, 0);
    EXPECT_EQ(writes(), 0) << "an equal record is no change";

    // Gives update a preview it could wrongly clear. The preview notifies as well, hence the count
    // starts again from 0 afterwards.
    d.setPreview(cold);
    notified = 0;
    d.update(warm);
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(storedText("developSettings"), QString::fromStdString(warm.toJson().dump()));
    EXPECT_EQ(d.preview(), cold) << "update leaves the preview";

    // NaN is unequal even to itself, so a comparison of old and new look would not be enough to
    // keep it out; it would count as a change.
    d.update(neutral.withExposure(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_EQ(d.settings(), warm) << "a number that is not finite never enters the look";
    EXPECT_EQ(notified, 1);

    d.reset();
    EXPECT_TRUE(d.settings().isNeutral());
    EXPECT_EQ(notified, 2);
}

TEST_F(DevelopControllerStateTest, PreviewNotifiesOnlyWhenItChanges) {
    DevelopController& d = make();
    // Clearing a preview that is not there gives no notification, setting warm gives the first,
    // and an equal record built anew gives none, as looks are compared by value. Clearing it at
    // the end gives the second.
    d.setPreview(std::nullopt);
    d.setPreview(warm);
    d.setPreview(neutral.withTemperature(20));
    EXPECT_EQ(notified, 1);
    d.setPreview(std::nullopt);
    EXPECT_EQ(notified, 2);
    EXPECT_EQ(writes(), 0) << "the preview is never stored";
}

// Listeners that do not show the preview tell its notifications apart by
// the revision, which every other change moves on.
TEST_F(DevelopControllerStateTest, TheRevisionMovesWithEveryChangeButThePreview) {
    DevelopController& d = make();
    const quint64 start = d.revision();
    d.setPreview(warm);
    d.setPreview(std::nullopt);
    EXPECT_EQ(d.revision(), start);
    d.update(warm);
    EXPECT_GT(d.revision(), start);
    quint64 seen = d.revision();
    d.update(warm);
    EXPECT_EQ(d.revision(), seen) << "no change, no notification";
    d.apply(standard("Vivid"));
    EXPECT_GT(d.revision(), seen) << "apply clears the preview and changes the look";
    seen = d.revision();
    d.apply(standard("Vivid"));
    EXPECT_GT(d.revision(), seen) << "applying the same look again still moves the recent list";
}

TEST_F(DevelopControllerStateTest, ApplyKeepsFiveRecentAndNotifiesOnce) {
    DevelopController& d = make();
    d.setPreview(warm);
    notified = 0;
    d.apply(standard("As Shot"));
    EXPECT_EQ(notified, 1) << "the same look still notifies, once";
    EXPECT_FALSE(d.preview().has_value());
    // The list holds names in small letters, the form in which names are compared, while recent()
    // gives back the presets with their own spelling.
    EXPECT_EQ(storedList("developRecent"), QStringList{"as shot"});
    EXPECT_FALSE(prefs.value("developSettings")) << "the look did not change";

    // With "As Shot" before them these make six applied presets. Five are kept, newest first, so
    // "As Shot" drops off the end.
    for (const char* name : {"Vivid", "Warm", "Cool", "Black & White", "Matte"}) d.apply(standard(name));
    EXPECT_EQ(namesOf(d.recent()), (QStringList{"Matte", "Black & White", "Cool", "Warm", "Vivid"}));
    // A preset that is already listed moves to the front, here from third place, and is not listed
    // twice; nothing drops off the end this time.
    d.apply(standard("Cool"));
    EXPECT_EQ(namesOf(d.recent()), (QStringList{"Cool", "Matte", "Black & White", "Warm", "Vivid"}));
    EXPECT_EQ(storedList("developRecent"), (QStringList{"cool", "matte", "black & white", "warm", "vivid"}));
    EXPECT_EQ(d.settings(), standard("Cool").settings());
    EXPECT_EQ(d.activePreset()->name(), "Cool");
    // One for "As Shot", five from the loop and one for "Cool" applied again.
    EXPECT_EQ(notified, 7);
}

TEST_F(DevelopControllerStateTest, SaveAsTrimsAndReplacesInPlace) {
    DevelopController& d = make();
    d.update(warm);
    d.saveAs("  Portrait ", " People  ");
    d.saveAs("Landscape");
    d.update(cold);
    // Matches "Portrait" in spite of the letter case. The entry keeps its place at the front but
    // takes the new spelling, the current cold look and, as no group is passed, an empty group
    // instead of "People".
    d.saveAs("portrait");
    auto users = d.userPresets();
    ASSERT_EQ(namesOf(users), (QStringList{"portrait", "Landscape"})) << "replaced in its place, written anew";
    EXPECT_EQ(users[0].settings(), cold);
    EXPECT_EQ(users[0].group(), "") << "the new save's group";
    EXPECT_EQ(users[1].settings(), warm);

    int before = notified;
    d.saveAs("vivid");
    d.saveAs("   ");
    EXPECT_EQ(notified, before) << "a standard or empty name does nothing";
    EXPECT_EQ(d.userPresets().size(), 2u);

    auto stored = nlohmann::json::parse(storedText("developPresets").toStdString());
    ASSERT_TRUE(stored.is_array());
    EXPECT_EQ(stored[1]["name"], "Landscape");
    EXPECT_FALSE(stored[1].contains("group")) << "no group, no key";
}

// The stored list keeps each unchanged preset's entry from the last write;
// after every kind of change it must still read exactly as the whole list
// written afresh, in order, with no entry left from before.
TEST_F(DevelopControllerStateTest, TheStoredListIsAlwaysTheListAsItIsNow) {
    DevelopController& d = make();
    // Writes the whole list without the entries kept from earlier writes. The result is compared
    // as text, so the order of the keys counts as well; ordered_json keeps them in the order they
    // were added.
    const auto afresh = [](const DevelopController& c) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const DevelopPreset& p : c.userPresets()) list.push_back(p.toJson());
        return QString::fromStdString(list.dump());
    };
    // The steps build on one another and cannot be reordered. The import adds "Beach" and, for its
    // second look, "Beach (2)". "Landscape" becomes "Hills" and joins "Trips", which is then
    // renamed to "Holidays" together with the group of both beaches. Deleting "Beach" frees the
    // name that "Hills" takes next, so an entry kept under the old name would show up here as a
    // wrong look or group.
    const std::vector<std::pair<const char*, std::function<void()>>> steps{
        {"save", [&] { d.update(warm); d.saveAs("Portrait", "People"); }},
        {"save another", [&] { d.update(cold); d.saveAs("Landscape"); }},
        {"replace with a new look", [&] { d.update(bright); d.saveAs("portrait"); }},
        {"import", [&] { d.addAll({preset("Beach", warm, "Trips"), preset("Beach", cold, "Trips")}); }},
        {"duplicate", [&] { d.duplicate(*d.userPreset("Landscape")); }},
        {"rename", [&] { d.rename(*d.userPreset("Landscape"), "Hills"); }},
        {"move to a group", [&] { d.moveToGroup({*d.userPreset("Hills")}, "Trips"); }},
        {"rename a group", [&] { d.renameGroup("trips", "Holidays"); }},
        {"delete", [&] { d.deletePreset(*d.userPreset("Beach")); }},
        {"rename to a name that was deleted", [&] { d.rename(*d.userPreset("Hills"), "Beach"); }},
        {"delete all", [&] { d.deleteAll(d.userPresets()); }},
        {"save after all went", [&] { d.saveAs("Portrait"); }},
    };
    for (const auto& [name, step] : steps) {
        step();
        EXPECT_EQ(storedText("developPresets"), afresh(d)) << "after: " << name;
    }

    // The next run makes the entries of what it read on a worker; changes
    // made before and after those come in are written as they are.
    d.addAll({preset("Beach", warm, "Trips"), preset("Hills", cold)});
    DevelopController& next = make();  // `d` is gone
    next.rename(*next.userPreset("Beach"), "Shore");
    EXPECT_EQ(storedText("developPresets"), afresh(next)) << "a change before the entries came in";
    // First the worker has to finish, then the event loop has to run to hand its result to this
    // thread. The other way round the entries could still be under way at the next change.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    next.moveToGroup({*next.userPreset("Hills")}, "Mountains");
    EXPECT_EQ(storedText("developPresets"), afresh(next)) << "a change after they came in";
}

// Both sides are trimmed and compared without letter case, against the standard presets as well as
// the user's. Other spelling makes another name, as "Black and White" shows.
TEST_F(DevelopControllerStateTest, NamesAreComparedTrimmedAndWithoutCase) {
    DevelopController& d = make();
    d.addAll({preset("Portrait"), preset("landscape", cold)});
    EXPECT_FALSE(d.canUseName("  Black & white "));
    EXPECT_TRUE(d.canUseName("Black and White"));
    EXPECT_FALSE(d.canUseName(" \t"));
    EXPECT_EQ(d.userPreset(" PORTRAIT ")->name(), "Portrait");
    EXPECT_FALSE(d.userPreset("Vivid").has_value()) << "standard presets are not user presets";
    DevelopPreset portrait = *d.userPreset("portrait");
    EXPECT_TRUE(d.canRename(portrait, "PORTRAIT")) << "its own name in other letters";
    EXPECT_FALSE(d.canRename(portrait, "Landscape"));
    EXPECT_FALSE(d.canRename(portrait, "matte"));
}

TEST_F(DevelopControllerStateTest, AddAllNumbersClashingNames) {
    DevelopController& d = make();
    d.addAll({preset("portrait")});
    notified = 0;
    // Equal in name, apart from letter case, and equal in look, so the preset is skipped and the
    // returned list of added presets is empty.
    EXPECT_TRUE(d.addAll({preset("Portrait")}).empty()) << "same name and look: already there";
    EXPECT_EQ(notified, 0);

    EXPECT_EQ(namesOf(d.addAll({preset("Portrait", cold)})), QStringList{"Portrait (2)"});
    // The look equals that of "Portrait (2)", but the comparison is with "Portrait", which is
    // warm. The preset therefore counts as a clash and gets the next free number.
    EXPECT_EQ(namesOf(d.addAll({preset("Portrait", cold)})), QStringList{"Portrait (3)"})
        << "only the unnumbered name is compared";
    // Blank names become "Preset", and the second of them is numbered because its look differs.
    // "Matte" clashes with a standard preset, which takes part in the search for a free name. The
    // group is trimmed like the name.
    EXPECT_EQ(namesOf(d.addAll({preset("   ", cold), preset("", bright), preset(" Matte ", cold, " Film ")})),
              (QStringList{"Preset", "Preset (2)", "Matte (2)"}));
    EXPECT_EQ(d.userPreset("Matte (2)")->group(), "Film");
    EXPECT_FALSE(d.userPreset("Matte (2)")->isStandard());
    // One for each of the three imports that added something, however many presets it held: the
    // last one added three.
    EXPECT_EQ(notified, 3);
    // An infinite value in the look keeps the whole preset out, even though its name is free.
    EXPECT_TRUE(d.addAll({preset("Broken", neutral.withContrast(std::numeric_limits<double>::infinity()))}).empty());
}

// Names and groups from files may hold line breaks and tabs; shown on one
// line they would spill over the rows and fields around them.
TEST_F(DevelopControllerStateTest, AddAllPutsImportedNamesAndGroupsOnOneLine) {
    DevelopController& d = make();
    // Control characters and the Unicode line and paragraph separators each become one space, and
    // the ends are trimmed after that. "\r\n" inside the group thus leaves two spaces, the
    // trailing separator of the third name disappears, and the last name ends up blank and becomes
    // "Preset".
    const auto added = d.addAll({preset("line1\nline2", warm, "Weird\r\nGroup"), preset("\ttabbed\x01", cold),
                                 preset(QString("a") + QChar::LineSeparator + "b" + QChar::ParagraphSeparator, bright),
                                 preset("\n\t\n", neutral.withExposure(1))});
    EXPECT_EQ(namesOf(added), (QStringList{"line1 line2", "tabbed", "a b", "Preset"}));
    EXPECT_EQ(added[0].group(), "Weird  Group");
    EXPECT_EQ(d.userPreset("line1 line2")->settings(), warm);
    // The name is cleaned before it is compared. Compared raw, the line break would make it a new
    // name and a repeated import would add the preset again.
    EXPECT_TRUE(d.addAll({preset("line1\nline2", warm)}).empty()) << "the same preset again is already there";
}

// The free-name search remembers where it got to within one import; it must
// still find a gap below that, and give every clash of a big import its
// number in order.
TEST_F(DevelopControllerStateTest, AddAllFindsGapsAndNumbersThousandsInOrder) {
    DevelopController& d = make();
    d.addAll({preset("Portrait"), preset("Portrait (3)", cold)});
    // The first takes the gap at 2. For the second 3 is taken, so it gets 4. The third has the
    // same look as that one, but is compared with the warm "Portrait" alone and becomes 5.
    EXPECT_EQ(namesOf(d.addAll({preset("portrait", cold), preset("Portrait", bright), preset("PORTRAIT", bright)})),
              (QStringList{"portrait (2)", "Portrait (4)", "PORTRAIT (5)"}));

    std::vector<DevelopPreset> many;
    // Exposures run from 0 to 2.999 in steps of 0.001, so no later preset equals the unnumbered
    // "Shoot" in look and none is skipped as already there.
    for (int i = 0; i < 3000; ++i) many.push_back(preset("Shoot", neutral.withExposure(i / 1000.0)));
    auto added = d.addAll(many);
    ASSERT_EQ(added.size(), 3000u);
    EXPECT_EQ(added[0].name(), "Shoot");
    EXPECT_EQ(added[1].name(), "Shoot (2)");
    EXPECT_EQ(added[2999].name(), "Shoot (3000)");
    // The first preset, for i = 0, has no number and the one for i = 1 is "(2)", so "(1500)"
    // belongs to i = 1499 and exposure 1.499.
    EXPECT_EQ(d.userPreset("shoot (1500)")->settings(), neutral.withExposure(1.499));
}

TEST_F(DevelopControllerStateTest, DuplicateGoesRightAfterItsSource) {
    DevelopController& d = make();
    d.addAll({preset("Portrait", warm, "People"), preset("Landscape", cold)});
    // A standard preset has no place in the user's list, so its copy goes to the end. It keeps the
    // name with a number, where a copy of a user preset gets "copy" added.
    EXPECT_EQ(d.duplicate(standard("Vivid")).name(), "Vivid (2)");
    DevelopPreset copy = d.duplicate(*d.userPreset("Portrait"));
    EXPECT_EQ(copy.name(), "Portrait copy");
    EXPECT_EQ(copy.group(), "People");
    // The new copy goes directly after its source and so before the earlier copy, which is why
    // "(2)" comes first in the list below.
    EXPECT_EQ(d.duplicate(*d.userPreset("Portrait")).name(), "Portrait copy (2)");
    EXPECT_EQ(namesOf(d.userPresets()),
              (QStringList{"Portrait", "Portrait copy (2)", "Portrait copy", "Landscape", "Vivid (2)"}));
    EXPECT_EQ(d.userPreset("Vivid (2)")->group(), "");
    // One for the import and one for each of the three duplicates.
    EXPECT_EQ(notified, 4);
}

TEST_F(DevelopControllerStateTest, RenameCarriesTheMarks) {
    DevelopController& d = make();
    d.addAll({preset("Portrait"), preset("Landscape", cold)});
    // Marked in the opposite order to the preset list, so that the stored favourites, which keep
    // the order of marking, can be told from favorites(), which follows the presets.
    d.setFavorite({*d.userPreset("Landscape"), *d.userPreset("Portrait")}, true);
    d.apply(*d.userPreset("Portrait"));
    d.apply(standard("Vivid"));
    d.rename(*d.userPreset("Portrait"), "  Headshot ");
    EXPECT_EQ(namesOf(d.userPresets()), (QStringList{"Headshot", "Landscape"}));
    EXPECT_EQ(namesOf(d.favorites()), (QStringList{"Headshot", "Landscape"})) << "listed in preset order";
    EXPECT_EQ(storedList("developFavorites"), (QStringList{"landscape", "headshot"})) << "the new name goes last";
    EXPECT_EQ(storedList("developRecent"), (QStringList{"vivid", "headshot"})) << "in the same place";

    int before = notified;
    // Three ways to be refused: the name of another user preset, a standard preset as the source,
    // and the name of a standard preset as the target.
    d.rename(*d.userPreset("Headshot"), "landscape");
    d.rename(standard("Warm"), "Toasty");
    d.rename(*d.userPreset("Headshot"), "Cool");
    EXPECT_EQ(notified, before) << "refused without a change";
    // The name matches the preset's own entry, which does not count as taken, so a change of
    // letter case alone goes through.
    d.rename(*d.userPreset("Headshot"), "HEADSHOT");
    EXPECT_EQ(namesOf(d.userPresets()), (QStringList{"HEADSHOT", "Landscape"}));
}

TEST_F(DevelopControllerStateTest, DeleteAllDropsPresetsAndMarksButNotTheLook) {
    DevelopController& d = make();
    d.addAll({preset("Portrait"), preset("Landscape", cold), preset("Street", bright)});
    // A standard preset can be a favourite too. Its mark has to survive both deletions below, the
    // refused one and the one that removes "Portrait".
    d.setFavorite({*d.userPreset("Portrait"), standard("Matte")}, true);
    d.apply(*d.userPreset("Portrait"));
    notified = 0;
    int keys = writes();
    d.deleteAll({standard("Matte"), standard("Vivid")});
    EXPECT_EQ(notified, 0) << "standard presets are never deleted";
    EXPECT_EQ(writes(), keys);

    // "Portrait" is passed twice, which has no further effect. The deletion of two presets and
    // their marks is announced once, not per preset.
    d.deleteAll({*d.userPreset("Portrait"), *d.userPreset("Portrait"), *d.userPreset("Street")});
    EXPECT_EQ(namesOf(d.userPresets()), QStringList{"Landscape"});
    EXPECT_EQ(storedList("developFavorites"), QStringList{"matte"});
    EXPECT_TRUE(storedList("developRecent").isEmpty());
    EXPECT_EQ(d.settings(), warm) << "the look that came from the preset stays";
    EXPECT_EQ(notified, 1);
    d.deletePreset(*d.userPreset("Landscape"));
    EXPECT_TRUE(d.userPresets().empty());
    // Marks are stored by name. One left behind by the deleted "Portrait" would attach itself to
    // this preset, although it is new and has another look.
    d.addAll({preset("Portrait", bright)});
    EXPECT_FALSE(d.isFavorite(*d.userPreset("Portrait"))) << "a new preset of a deleted one's name is not marked";
    EXPECT_TRUE(d.recent().empty());
}

TEST_F(DevelopControllerStateTest, GroupsMergeByLetterCase) {
    DevelopController& d = make();
    d.addAll({preset("A", warm, "Travel"), preset("B", cold, "travel"), preset("C", bright),
              preset("D", neutral.withContrast(5), "Studio")});
    // "Travel" and "travel" are one group, shown in the spelling of the first preset. The list is
    // sorted, as "Studio" was added last, and a preset without a group adds no empty entry.
    EXPECT_EQ(d.groups(), (QStringList{"Studio", "Travel"}));
    d.renameGroup("TRAVEL", "Trips");
    EXPECT_EQ(d.groups(), (QStringList{"Studio", "Trips"}));
    EXPECT_EQ(d.userPreset("B")->group(), "Trips");
    // A blank new name dissolves the group: its presets stay, with an empty group.
    d.renameGroup("Trips", "   ");
    EXPECT_EQ(d.groups(), QStringList{"Studio"});
    EXPECT_EQ(d.userPreset("A")->group(), "");
    notified = 0;
    d.moveToGroup({}, "Nowhere");
    EXPECT_EQ(notified, 1) << "moving nothing still saves and notifies";
}

TEST_F(DevelopControllerStateTest, HiddenStandardPresetsStillMatchTheLook) {
    DevelopController& d = make();
    d.addAll({preset("Portrait")});
    d.setFavorite({standard("Vivid"), *d.userPreset("Portrait")}, true);
    d.apply(standard("Vivid"));
    d.apply(*d.userPreset("Portrait"));
    // The look now equals a standard preset that was never applied. activePreset() finds it by
    // comparing looks, so it answers "Matte" even while the standard presets are hidden from the
    // lists.
    d.update(standard("Matte").settings());
    d.setHideStandard(true);
    EXPECT_EQ(namesOf(d.presets()), QStringList{"Portrait"});
    EXPECT_EQ(namesOf(d.favorites()), QStringList{"Portrait"});
    EXPECT_EQ(namesOf(d.recent()), QStringList{"Portrait"});
    EXPECT_EQ(d.activePreset()->name(), "Matte");
    EXPECT_TRUE(d.isFavorite(standard("Vivid"))) << "the mark stays, only unlisted";
    EXPECT_EQ(prefs.value("developHideStandard"), QVariant(true));
    d.setHideStandard(false);
    // The six standard presets, listed first, and "Portrait".
    EXPECT_EQ(d.presets().size(), 7u);
    EXPECT_EQ(d.presets().front().name(), "As Shot");
}

TEST_F(DevelopControllerStateTest, PresetWithoutGroupIsReadAndWrittenWithoutOne) {
    prefs.setValue("developPresets", R"([{"name":"Soft","settings":{"v":2,"clarity":-20}},)"
                                     R"({"name":"Hard","settings":{},"group":null},)"
                                     R"({"name":" Odd ","settings":{"v":2},"group":"Set"}])");
    DevelopController& d = make();
    // Reading takes names as they stand, so " Odd " keeps its spaces, where saving or importing
    // would trim them. A group that is null reads like one that is missing.
    ASSERT_EQ(namesOf(d.userPresets()), (QStringList{"Soft", "Hard", " Odd "})) << "names as stored";
    EXPECT_EQ(d.userPresets()[0].group(), "");
    EXPECT_EQ(d.userPresets()[0].settings(), neutral.withClarity(-20));
    EXPECT_EQ(d.userPresets()[2].group(), "Set");
    EXPECT_TRUE(captured.isEmpty()) << captured.join("\n").toStdString();
    // Moves nothing, but makes the controller write the list, so the test sees how the presets it
    // has just read are written back.
    d.moveToGroup({}, "");
    auto stored = nlohmann::json::parse(storedText("developPresets").toStdString());
    EXPECT_FALSE(stored[0].contains("group"));
    EXPECT_EQ(stored[2]["group"], "Set");
    EXPECT_EQ(stored[0]["settings"]["clarity"], -20.0);
}

// ---- unreadable stored values ----------------------------------------------

struct UnreadableCase {
    const char* name;
    // The preference that gets the broken value. The test also chooses its expectations by this
    // key.
    const char* key;
    QVariant value;
    // What of the broken item is still read: the user presets, or whether
    // the favourite mark "soft" is.
    QStringList presets = {};
    bool favorite = false;
    // GoogleTest uses this to print a parameter; without it a failure would show the bytes of the
    // struct.
    friend void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }
};

class UnreadableStoreTest : public DevelopControllerFixture,
                            public ::testing::WithParamInterface<UnreadableCase> {};

// Every other item is stored readable beside the broken one: the broken item
// keeps its start value with one debug line (and the entries of a list that
// do read are kept), the others are still read, and the user is told, with
// a copy of what was stored kept aside before anything replaces it.
TEST_P(UnreadableStoreTest, OneDebugLineAndTheRestIsRead) {
    const auto& c = GetParam();
    const QString look = QString::fromStdString(warm.toJson().dump());
    prefs.setValue("developSettings", look);
    prefs.setValue("developPresets", R"([{"name":"Soft","settings":{"v":2}}])");
    prefs.setValue("developFavorites", QStringList{"soft"});
    prefs.setValue("developRecent", QStringList{"vivid", "soft"});
    prefs.setValue("developHideStandard", true);
    // Overwrites one of the readable values just stored, so it has to come after them.
    prefs.setValue(c.key, c.value);
    // Built here rather than with make(), because the report is sent while init reads and the
    // listener has to be connected before that.
    develop = std::make_unique<DevelopController>(&prefs);
    QStringList told;
    QObject::connect(develop.get(), &DevelopController::reported, [&](const QString& message, bool error) {
        EXPECT_TRUE(error);
        told << message;
    });
    async::waitFor(develop->init());
    DevelopController& d = *develop;

    ASSERT_EQ(captured.size(), 1) << captured.join("\n").toStdString();
    EXPECT_TRUE(captured[0].startsWith("Ignoring unreadable develop settings: ")) << captured[0].toStdString();
    EXPECT_GT(captured[0].size(), QString("Ignoring unreadable develop settings: ").size()) << "with the reason";
    const QString key = c.key;
    EXPECT_EQ(d.settings(), key == "developSettings" ? neutral : warm);
    EXPECT_EQ(namesOf(d.userPresets()), key == "developPresets" ? c.presets : QStringList{"Soft"});
    // Marks are looked up by name, so this works with a preset made on the spot, also in the cases
    // where the stored presets were not read.
    EXPECT_EQ(d.isFavorite(preset("Soft")), key != "developFavorites" || c.favorite);
    // "vivid" is listed only while the standard presets show, "soft" only
    // while the presets were read.
    std::size_t recent = key == "developRecent"
                             ? 0
                             : (key == "developHideStandard") + (key != "developPresets" || !c.presets.isEmpty());
    // With the hide flag broken the standard presets show and both names are listed, giving 2.
    // With the settings broken "vivid" stays hidden and "soft" remains, giving 1. With a preset
    // list of which nothing could be read neither is left, giving 0.
    EXPECT_EQ(d.recent().size(), recent);
    EXPECT_EQ(d.hideStandard(), key != "developHideStandard");

    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("memory:" + key)) << "names where the stored value is kept: " << told[0].toStdString();
    EXPECT_EQ(prefs.copies().value(key), c.value) << "the copy is the value as it was stored";
}

// The kind of a value is checked strictly: a number or a text is not accepted for a boolean, nor a
// text for a number. 1e400 is well-formed JSON but beyond the range of a double. Where a list is
// partly readable the case names what remains, such as the first preset or the text "soft". The
// last argument turns the case names into test names, so they may hold just letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    DevelopController, UnreadableStoreTest,
    ::testing::Values(
        UnreadableCase{"SettingsNotJson", "developSettings", "{not json"},
        UnreadableCase{"SettingsNotAnObject", "developSettings", "[1,2]"},
        UnreadableCase{"SettingsWithTextExposure", "developSettings", R"({"v":2,"exposure":"1"})"},
        UnreadableCase{"SettingsOfAnotherKind", "developSettings", QVariant(5)},
        UnreadableCase{"SettingsNumberTooBig", "developSettings", R"({"v":2,"exposure":1e400})"},
        UnreadableCase{"PresetsNotAnArray", "developPresets", R"({"name":"Soft"})"},
        UnreadableCase{"SecondPresetWithoutNameKeepsTheFirst", "developPresets",
                       R"([{"name":"Soft","settings":{}},{"settings":{}}])", {"Soft"}},
        UnreadableCase{"PresetSettingsNotAnObject", "developPresets", R"([{"name":"A","settings":[]}])"},
        UnreadableCase{"PresetGroupANumber", "developPresets",
                       R"([{"name":"A","settings":{},"group":3},{"name":"Soft","settings":{}}])", {"Soft"}},
        UnreadableCase{"PresetWithUnreadableSettings", "developPresets",
                       R"([{"name":"A","settings":{"gradeGlobal":[true,0,0]}}])"},
        UnreadableCase{"FavoritesANumber", "developFavorites", QVariant(7)},
        UnreadableCase{"FavoritesListWithANumberKeepsTheTexts", "developFavorites", QVariantList{"soft", 3}, {}, true},
        UnreadableCase{"FavoritesListWithAnEmptyValueKeepsTheTexts", "developFavorites",
                       QVariantList{"soft", QVariant()}, {}, true},
        UnreadableCase{"RecentABoolean", "developRecent", QVariant(false)},
        UnreadableCase{"HideStandardAText", "developHideStandard", "yes"},
        UnreadableCase{"HideStandardANumber", "developHideStandard", QVariant(1)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- between runs ----------------------------------------------------------

// The app's own store (QSettings) in a temporary folder. QSettings keeps
// what it wrote in a cache for the whole process; a restart must read the
// file as the next run would, with its conversions (booleans as texts, a
// one-element list as one text, an empty list as an invalid value), so each
// run gets a folder of its own holding a copy of the last run's file.
class DevelopRestartTest : public DevelopControllerFixture {
public:
    void SetUp() override {
        DevelopControllerFixture::SetUp();
        ASSERT_TRUE(dir_.isValid());
    }

    // `before` runs once the run's file is in place, before the store opens
    // it, with the folder that holds the file.
    std::unique_ptr<DevelopController> run(const std::function<void(const QString&)>& before = {}) {
        QString folder = dir_.filePath(QString::number(runs_++));
        QDir().mkpath(folder);
        // Applies to QSettings objects made from here on, so it has to come before the next line
        // asks for the file name and before the store is opened.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
        const QString file = QSettings().fileName();
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (!lastFile_.isEmpty()) {
            // The copy has to be in place before the store opens its file. QFile::copy does not
            // overwrite, which works here because the run has a new folder.
            EXPECT_TRUE(QFile::copy(lastFile_, file)) << lastFile_.toStdString();
            // The presets live beside it, in a file of their own.
            const QString presets = QFileInfo(lastFile_).absoluteDir().filePath(QStringLiteral("presets.json"));
            if (QFileInfo::exists(presets))
                EXPECT_TRUE(QFile::copy(presets, QFileInfo(file).absoluteDir().filePath(QStringLiteral("presets.json"))));
        }
        if (before) before(QFileInfo(file).absolutePath());
        store_ = std::make_unique<SettingsPreferenceStore>();
        auto controller = std::make_unique<DevelopController>(store_.get());
        // Emptied per run, and the connection is made before init, so the list holds exactly what
        // this start and the changes after it reported.
        told.clear();
        QObject::connect(controller.get(), &DevelopController::reported,
                         [this](const QString& message, bool error) { told << (error ? "error: " : "note: ") + message; });
        async::waitFor(controller->init());
        return controller;
    }
    void stop(std::unique_ptr<DevelopController>& controller) {
        // The controller was given a pointer to the store and has to go first. Only then is the
        // file settled and its name remembered as the source for the next run. Calling run() again
        // without this would replace the store under a living controller.
        controller.reset();
        store_.reset();
        QSettings settings;
        settings.sync();
        lastFile_ = settings.fileName();
    }
    // The first run reads a file that holds `value` under `key`, written by
    // QSettings and then damaged as a crash or a disk fault would: "<NUL>"
    // becomes a NUL byte, and the line is cut short at "<CUT>".
    void seed(const QString& key, const QString& value) {
        const QString path = dir_.filePath(QStringLiteral("seed.conf"));
        {
            // The inner block ends the life of this object, which writes the file. The raw bytes
            // are read after that; inside the block they might not be on disk yet.
            QSettings seeded(path, QSettings::IniFormat);
            seeded.setValue(key, value);
            // A second, sound value beside the damaged one, with which a test can see that the
            // damage stays limited to its own key.
            seeded.setValue(QStringLiteral("developHideStandard"), true);
        }
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QByteArray bytes = f.readAll();
        f.close();
        bytes.replace("<NUL>", QByteArray(1, '\0'));
        // Removes from the marker up to the line break and leaves the break itself, so just this
        // key's value is cut short.
        if (const qsizetype cut = bytes.indexOf("<CUT>"); cut >= 0) bytes.remove(cut, bytes.indexOf('\n', cut) - cut);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        // From here run() treats the damaged file like that of an earlier run and copies it into
        // its folder, so seeding has to happen before the first run.
        lastFile_ = path;
    }
    // What a file holds under a key, read as the next run would: from a
    // copy, as QSettings may still hold the file itself in its cache.
    QVariant storedIn(const QString& file, const QString& key) {
        // The counter gives a name not used before, so QSettings has nothing cached for it and
        // reads the disk. If the copying fails, the invalid value returned makes a comparison with
        // a real value fail.
        const QString copy = dir_.filePath(QStringLiteral("read%1.conf").arg(reads_++));
        if (!QFile::copy(file, copy)) return {};
        return QSettings(copy, QSettings::IniFormat).value(key);
    }
    SettingsPreferenceStore& store() { return *store_; }
    // What the first run's file holds under a key.
    QVariant lastStored(const QString& key) { return storedIn(lastFile_, key); }
    // The copies kept aside beside the current run's file.
    QStringList copiesOf(const QString& key) const {
        // The path set by the latest run() decides which folder this is, so after a restart the
        // copies of the earlier run are not found here.
        const QDir folder = QFileInfo(QSettings().fileName()).absoluteDir();
        QStringList paths;
        for (const QString& name : folder.entryList({"*." + key + ".*.bak"}, QDir::Files)) paths << folder.filePath(name);
        return paths;
    }

    QStringList told;

    // The stored file as text, for what the next run reads.
    QString lastFileText() const {
        QFile f(lastFile_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

private:
    QTemporaryDir dir_;
    int runs_ = 0;
    int reads_ = 0;
    // Empty until stop() or seed() sets it; a first run without a seed therefore starts with
    // nothing stored.
    QString lastFile_;
    // A member, while the controllers that point to it are locals of the tests: these are gone
    // before the fixture is destroyed, even when a test ends early.
    std::unique_ptr<SettingsPreferenceStore> store_;
};

TEST_F(DevelopRestartTest, RestartKeepsLookPresetsMarksAndGroups) {
    // Chosen for what a settings file can lose: fractions, lists of points and numbers, quotation
    // marks outside ASCII and a comma inside a text.
    const DevelopSettings look = neutral.withExposure(0.5)
                                     .withCurveRed({{0, 0.05}, {0.5, 0.6}, {1, 1}})
                                     .withMixerHue({10, 0, 0, 0, 0, 0, 0, -3.25})
                                     .withLut("0123456789abcdef")
                                     .withLutName(QString::fromUtf8("Film “400”, warm"));
    {
        auto first = run();
        first->update(look);
        first->saveAs("Portrait, soft", "People");
        first->addAll({preset("Landscape", cold, "Travel"), preset("Alone", bright)});
        first->setFavorite({*first->userPreset("Portrait, soft")}, true);
        first->apply(*first->userPreset("Landscape"));
        first->apply(standard("Vivid"));
        // The two presets applied before this replaced the look, so it is set once more. The
        // restart is then expected to find "Portrait, soft" as the active preset, by its look
        // alone.
        first->update(look);
        first->setHideStandard(true);
        stop(first);
    }
    auto second = run();
    EXPECT_TRUE(captured.isEmpty()) << captured.join("\n").toStdString();
    EXPECT_EQ(second->settings(), look);
    EXPECT_EQ(namesOf(second->userPresets()), (QStringList{"Portrait, soft", "Landscape", "Alone"}));
    EXPECT_EQ(second->userPreset("Portrait, soft")->settings(), look);
    EXPECT_EQ(second->groups(), (QStringList{"People", "Travel"}));
    EXPECT_EQ(namesOf(second->favorites()), QStringList{"Portrait, soft"})
        << "one favourite whose name holds a comma";
    EXPECT_TRUE(second->hideStandard());
    // While the standard presets are hidden "Vivid" would be missing from the recent list, though
    // it is stored there.
    second->setHideStandard(false);
    EXPECT_EQ(namesOf(second->recent()), (QStringList{"Vivid", "Landscape"}));
    EXPECT_EQ(second->activePreset()->name(), "Portrait, soft");
}

TEST_F(DevelopRestartTest, EmptiedListsAndFalseReadBackWithoutComplaint) {
    {
        auto first = run();
        first->addAll({preset("Portrait")});
        // Marked and unmarked again, which leaves an empty list in the store rather than no list.
        // Applying and then deleting the preset does the same to the recent list, and warm remains
        // as the look.
        first->toggleFavorite(*first->userPreset("Portrait"));
        first->toggleFavorite(*first->userPreset("Portrait"));
        first->apply(*first->userPreset("Portrait"));
        first->deletePreset(*first->userPreset("Portrait"));
        first->setHideStandard(false);
        stop(first);
    }
    auto second = run();
    EXPECT_TRUE(captured.isEmpty()) << captured.join("\n").toStdString();
    EXPECT_TRUE(second->userPresets().empty());
    EXPECT_TRUE(second->favorites().empty());
    EXPECT_TRUE(second->recent().empty());
    EXPECT_FALSE(second->hideStandard());
    EXPECT_EQ(second->settings(), warm);
}

TEST_F(DevelopRestartTest, DutchDesktopRestartsWithTheSameLook) {
    const DevelopSettings look = neutral.withExposure(0.5).withSharpenRadius(2.25).withGradeBalance(-12.5);
    // Stays in force for both runs. Dutch writes a comma in decimals, so a number formatted or
    // parsed by locale would change the look or break the stored JSON.
    kiravo::testing::DutchLocale dutch;
    ASSERT_TRUE(dutch.active());
    {
        auto first = run();
        first->update(look);
        first->saveAs("Zacht");
        stop(first);
    }
    auto second = run();
    EXPECT_TRUE(captured.isEmpty()) << captured.join("\n").toStdString();
    EXPECT_EQ(second->settings(), look);
    EXPECT_EQ(second->userPreset("zacht")->settings(), look);
    // The JSON is stored as a quoted text, so its own quotation marks have a backslash before them
    // in the file. The point in 0.5 and the comma right after it show that the number was written
    // whole and without the locale.
    EXPECT_TRUE(lastFileText().contains("\\\"exposure\\\":0.5,")) << lastFileText().toStdString();
}

// ---- damaged preferences files ---------------------------------------------

struct DamagedPresetsCase {
    const char* name;
    // The stored "developPresets", with "<NUL>" for a NUL byte and the line
    // cut short at "<CUT>".
    const char* stored;
    QStringList read;
    // The entries the user is told were left out; none for a value that
    // cannot be read at all.
    QStringList named;
};

// Makes a failing case show its name instead of the bytes of the struct.
void PrintTo(const DamagedPresetsCase& c, std::ostream* os) { *os << c.name; }

class DamagedPresetsFile : public DevelopRestartTest, public ::testing::WithParamInterface<DamagedPresetsCase> {};

// One entry that does not read costs only itself: the others are read, the
// user is told which entry is left out and where the stored value is kept,
// and the next save keeps everything that was read instead of writing the
// one new preset over all of it.
TEST_P(DamagedPresetsFile, KeepsWhatReadsAndSetsTheStoredValueAside) {
    const DamagedPresetsCase& c = GetParam();
    seed("developPresets", QString::fromUtf8(c.stored));
    // Read after the damage was done and the way the controller's store will read it, so this is
    // the value the copy kept aside has to equal.
    const QVariant original = lastStored("developPresets");
    ASSERT_TRUE(original.isValid());

    auto first = run();
    EXPECT_EQ(namesOf(first->userPresets()), c.read);
    EXPECT_TRUE(first->hideStandard()) << "the other items are still read";
    const QStringList copies = copiesOf("developPresets");
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(storedIn(copies[0], "developPresets"), original) << "the copy is exactly what was stored";
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].startsWith("error: ")) << told[0].toStdString();
    EXPECT_TRUE(told[0].contains(copies[0])) << told[0].toStdString();
    for (const QString& name : c.named) EXPECT_TRUE(told[0].contains(name)) << told[0].toStdString();
    if (c.named.isEmpty()) EXPECT_TRUE(told[0].contains("The stored presets could not be read.")) << told[0].toStdString();
    // This save replaces the damaged list. If it wrote the new preset alone, or ran before the
    // copy was made, the entries that did read would be missing after the restart.
    first->saveAs("New");
    stop(first);

    auto second = run();
    EXPECT_TRUE(told.isEmpty()) << told.join("\n").toStdString();
    EXPECT_EQ(namesOf(second->userPresets()), c.read + QStringList{"New"});
    // run() takes along the settings file and the presets file but no copies, so one found here
    // would have been made by this start. None is needed, as the save left a list that reads.
    EXPECT_TRUE(copiesOf("developPresets").isEmpty()) << "no copy a start";
}

// An entry is reported by its name where that can still be read, otherwise by its position counted
// from 1, as in "entry 2". Damage inside one entry leaves those after it readable, whereas a cut
// takes the rest of the line with it: in the third of four "C" is reported and "D" is gone without
// a trace. A value that holds no list at all yields no presets and the general message.
INSTANTIATE_TEST_SUITE_P(
    DevelopController, DamagedPresetsFile,
    ::testing::Values(
        DamagedPresetsCase{"FieldOfTheWrongKind",
                           R"([{"name":"Soft","settings":{"v":2}},{"name":"Warm","settings":{"v":2,"exposure":"0.0"}},)"
                           R"({"name":"Cold","settings":{"v":2,"temperature":-20}}])",
                           {"Soft", "Cold"},
                           {"Warm"}},
        DamagedPresetsCase{"CutShort",
                           R"([{"name":"Soft","settings":{"v":2}},{"name":"Cold","settings":{"v":2}},)"
                           R"({"name":"Warm","settings":{"v":2,"expo<CUT>sure":1}}])",
                           {"Soft", "Cold"},
                           {"Warm"}},
        DamagedPresetsCase{"NulByte",
                           R"([{"name":"Soft","settings":{"v":2}},{"name":"Warm","settings":{"v":2,<NUL>"exposure":1}},)"
                           R"({"name":"Cold","settings":{}}])",
                           {"Soft", "Cold"},
                           {"Warm"}},
        // The second of four entries damaged as a crash or a disk fault
        // would: only it is lost, the two after it are read too.
        DamagedPresetsCase{"CutQuoteInTheSecondOfFour",
                           R"([{"name":"A","settings":{"v":2}},{"name":"B","settings":{"v":2,"lutName:"Film"}},)"
                           R"({"name":"C","settings":{"v":2}},{"name":"D","settings":{"v":2,"exposure":1}}])",
                           {"A", "C", "D"},
                           {"B"}},
        DamagedPresetsCase{"CutBraceInTheSecondOfFour",
                           R"([{"name":"A","settings":{"v":2}},{"name":"B","settings":{"v":2,"exposure":1},)"
                           R"({"name":"C","settings":{"v":2}},{"name":"D","settings":{"v":2}}])",
                           {"A", "C", "D"},
                           {"B"}},
        DamagedPresetsCase{"StrayByteInTheSecondOfFour",
                           R"([{"name":"A","settings":{"v":2}},{"name":"B","settings":{"v":2,["exposure":1}},)"
                           R"({"name":"C","settings":{"v":2}},{"name":"D","settings":{"v":2}}])",
                           {"A", "C", "D"},
                           {"B"}},
        DamagedPresetsCase{"StrayByteWhereTheSecondOfFourBegins",
                           R"([{"name":"A","settings":{"v":2}},{"na"me":"B","settings":{"v":2}},)"
                           R"({"name":"C","settings":{"v":2}},{"name":"D","settings":{"v":2}}])",
                           {"A", "C", "D"},
                           {"entry 2"}},
        DamagedPresetsCase{"WrongTypeInTheSecondOfFour",
                           R"([{"name":"A","settings":{"v":2}},{"name":"B","settings":"warm"},)"
                           R"({"name":"C","settings":{"v":2}},{"name":"D","settings":{"v":2}}])",
                           {"A", "C", "D"},
                           {"B"}},
        DamagedPresetsCase{"TruncatedInTheThirdOfFour",
                           R"([{"name":"A","settings":{"v":2}},{"name":"B","settings":{"v":2}},)"
                           R"({"name":"C","settings":{"v":2,"expo<CUT>sure":1}},{"name":"D","settings":{"v":2}}])",
                           {"A", "B"},
                           {"C"}},
        DamagedPresetsCase{"EntryWithoutAName", R"([{"settings":{"v":2}},{"name":"Soft","settings":{}}])", {"Soft"},
                           {"entry 1"}},
        DamagedPresetsCase{"NoListAtAll", R"({"name":"Soft","settings":{}})", {}, {}},
        DamagedPresetsCase{"NoJsonAtAll", "Soft<NUL>Warm", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the stored value cannot be copied aside (the folder takes no
// writes), it is all there is: nothing replaces it until a copy is made.
TEST_F(DevelopRestartTest, AValueThatCannotBeCopiedAsideIsNotReplaced) {
    seed("developPresets", R"({"name":"Soft","settings":{}})");
    const QVariant original = lastStored("developPresets");
    std::unique_ptr<kiravo::testing::ReadOnlyFolder> readOnly;
    // The folder is closed to writes between two steps of run(): the file has to be copied in
    // first, and the store has to find the folder already closed when it opens.
    auto first = run([&](const QString& folder) { readOnly = std::make_unique<kiravo::testing::ReadOnlyFolder>(folder); });
    KIRAVO_REQUIRE_MOUNTED(readOnly->available());
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told[0].contains("could not be copied aside")) << told[0].toStdString();
    // The controller takes the preset into its own list, but the store keeps the old value, as
    // writing now would destroy the sole copy of it.
    first->saveAs("New");
    EXPECT_EQ(store().value("developPresets"), original) << "not even in the store's memory";

    // Nothing is written at this moment. The next save is what asks for the copy again.
    readOnly->lift();
    first->saveAs("Other");
    // The copy is made on the store's writer thread. The one "New" asked
    // for may have run before the folder could be written again: it failed,
    // and the copy is made once more.
    ASSERT_TRUE(kiravo::testing::spinUntil([&] {
        store().flush();
        return told.size() >= 2;
    }));
    ASSERT_EQ(told.size(), 2);
    EXPECT_TRUE(told[1].startsWith("note: What was stored and could not be read is now kept in ")) << told[1].toStdString();
    const QStringList copies = copiesOf("developPresets");
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(storedIn(copies[0], "developPresets"), original);
    stop(first);
    auto second = run();
    // "New" was never written while the folder was closed. It waited in the controller and went to
    // the file together with "Other" once the copy was made.
    EXPECT_EQ(namesOf(second->userPresets()), (QStringList{"New", "Other"}));
}

// The stored presets are read on a worker while the window comes up. A
// change of the list made before that read has ended (an import, a save, a
// delete, at once) waits for it and is made to the whole list: the stored
// presets are all kept, in memory and in the store, beside the change.
TEST(DevelopControllerTest, AChangeOfTheListWhileTheStoredPresetsAreReadKeepsThemAll) {
    struct Change {
        const char* what;
        std::function<void(DevelopController&)> make;
        QStringList names;
    };
    // The import brings a "Soft" with clarity 3 where the stored one has -20, so it must be
    // numbered, which is possible only if the stored list is known by then. The delete passes a
    // preset made on the spot and finds the stored one by name.
    const Change changes[] = {
        {"save", [](DevelopController& d) { d.saveAs("New"); }, {"Soft", "Warm", "Cold", "New"}},
        {"import", [](DevelopController& d) { d.addAll({DevelopPreset("Soft", DevelopSettings().withClarity(3))}); },
         {"Soft", "Warm", "Cold", "Soft (2)"}},
        {"delete", [](DevelopController& d) { d.deleteAll({DevelopPreset("Warm", DevelopSettings())}); },
         {"Soft", "Cold"}},
        {"regroup", [](DevelopController& d) { d.renameGroup("", "Travel"); }, {"Soft", "Warm", "Cold"}},
    };
    for (const Change& change : changes) {
        MemoryPreferenceStore prefs;
        prefs.setValue("developPresets", R"([{"name":"Soft","settings":{"v":2,"clarity":-20}},)"
                                         R"({"name":"Warm","settings":{"v":2}},{"name":"Cold","settings":{"v":2}}])");
        DevelopController develop(&prefs);
        // A QCoro task starts running when it is called, so the read is under way here, but its
        // result is not awaited yet.
        QCoro::Task<> init = develop.init();
        // No turn of the event loop yet: the read cannot have been taken in.
        change.make(develop);
        // Already complete here, before init has been awaited: the change itself waited for the
        // read. The second check then shows that the end of init does not put the stored list back
        // over the change.
        EXPECT_EQ(namesOf(develop.userPresets()), change.names) << change.what;
        QCoro::waitFor(std::move(init));
        EXPECT_EQ(namesOf(develop.userPresets()), change.names) << change.what << ", once the read has ended";
        // A second controller on the same store shows what was written, where the checks before it
        // saw the first one's memory.
        DevelopController next(&prefs);
        QCoro::waitFor(next.init());
        EXPECT_EQ(namesOf(next.userPresets()), change.names) << change.what << ", at the next start";
    }
}

TEST(DevelopControllerTest, UnreadableSettingsKeepTheNeutralLook) {
    MemoryPreferenceStore prefs;
    prefs.setValue("developSettings", "{not json");
    DevelopController develop(&prefs);
    QCoro::waitFor(develop.init());
    EXPECT_TRUE(develop.settings().isNeutral());
    const DevelopSettings look = DevelopSettings().withContrast(10);
    // Replaces the unreadable text in the store. The neutral look was just the start value in its
    // place and does not block later changes from being stored.
    develop.update(look);
    DevelopController again(&prefs);
    QCoro::waitFor(again.init());
    EXPECT_EQ(again.settings(), look);
}

}  // namespace
