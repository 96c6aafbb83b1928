// Manage mode: selecting user presets by row, by section and all at once,
// the bar's count, favourite, move, export and delete, and the selection
// following renames and deletions.
#include "preset_browser_fixture.h"

#include "kit/buttons.h"
#include "ui/presets/preset_manage_bar.h"

#include <QFile>
#include <QTemporaryDir>
#include <QToolButton>

#include <nlohmann/json.hpp>

namespace {

using namespace kiravo::testing;

// The tests click rows, section boxes or bar buttons of a browser opened in manage mode, then read
// the outcome from the browser's selection, the bar and the develop controller. SetUp gives every
// test the same five user presets: two in Travel, one in Portrait and two without a group. The
// counts, mixed states and group results expected below all follow from that set, so a preset
// added here changes many of them.
class PresetManage : public PresetBrowserFixture {
protected:
    void SetUp() override {
        PresetBrowserFixture::SetUp();
        // The order of this list matters: the export test expects its file to follow it, whatever
        // the order of the clicks.
        add({{"Beach", look(1), "Travel"}, {"Night", look(2), "Travel"}, {"Studio", look(3), "Portrait"},
             {"Mono", look(4)}, {"Soft", look(5)}});
        open(true);
    }
    PresetManageBar* bar() const { return browser->manageBar(); }
    // Clicks the check part of each row in the order given instead of setting the selection
    // directly, so each test that uses it also covers the path from click to selection.
    void select(std::initializer_list<const char*> names) {
        for (const char* name : names) click(rowOf(QString::fromUtf8(name)), PresetListPart::check);
    }
};

TEST_F(PresetManage, StandardPresetsCannotBeSelected) {
    EXPECT_FALSE(sectionTitles().contains("Favorites"));
    // Three ways in are tried: the row's box, the row itself and the section's box. Each must
    // leave the selection empty.
    click(rowOf("Vivid"), PresetListPart::check);
    click(rowOf("Vivid"));
    click(sectionRow(PresetSectionKey::standard), PresetListPart::check);
    EXPECT_EQ(browser->selection().size(), 0);
    EXPECT_TRUE(develop.settings().isNeutral()) << "a tap in manage mode applied";
    // The standard section's check box is drawn disabled: it has no state.
    const PresetListHost& host = *browser;
    const auto& standard = std::get<PresetSectionItem>(model()->item(sectionRow(PresetSectionKey::standard)));
    EXPECT_FALSE(host.sectionCheck(standard).has_value());
    // The user section is the counterpart: nothing in it is selected, yet it has a state. An empty
    // optional and Unchecked are therefore different answers.
    EXPECT_EQ(host.sectionCheck(std::get<PresetSectionItem>(model()->item(sectionRow(PresetSectionKey::mine)))),
              std::optional(Qt::Unchecked));
}

// One selection is driven in three ways, and its size goes 0, 1, 2, 0, 5, 0. The bar must follow
// it at each end and in between.
TEST_F(PresetManage, RowsSectionsAndSelectAllMakeTheSelection) {
    QToolButton* all = bar()->selectAll();
    EXPECT_EQ(bar()->selectAllState(), Qt::Unchecked);
    EXPECT_EQ(all->toolTip(), "Select all");
    EXPECT_EQ(bar()->countText(), "0 selected");
    EXPECT_FALSE(bar()->deleteButton()->isEnabled());

    click(rowOf("Beach"));  // a tap on the row selects too
    EXPECT_EQ(browser->selection().names(), QStringList{"Beach"});
    EXPECT_EQ(bar()->selectAllState(), Qt::PartiallyChecked);
    EXPECT_EQ(bar()->countText(), "1 selected");
    EXPECT_TRUE(bar()->deleteButton()->isEnabled());

    // The group's box: mixed, then all of the group, then none of it.
    const int travel = sectionRow(PresetSectionKey::group("travel"));
    // Beach is already in, so the first click on the mixed box adds Night and does not clear. Only
    // the second click, with the whole group selected, takes both out.
    click(travel, PresetListPart::check);
    EXPECT_EQ(browser->selection().names(), (QStringList{"Beach", "Night"}));
    click(travel, PresetListPart::check);
    EXPECT_EQ(browser->selection().size(), 0);

    all->click();
    // Five is the number of user presets; the standard ones stay out of select all too.
    EXPECT_EQ(browser->selection().size(), 5);
    EXPECT_EQ(bar()->selectAllState(), Qt::Checked);
    EXPECT_EQ(all->toolTip(), "Select none");
    all->click();
    EXPECT_EQ(browser->selection().size(), 0);
    EXPECT_EQ(bar()->selectAllState(), Qt::Unchecked);
}

TEST_F(PresetManage, ExportOfThreeSelectedPresetsWritesThemInStoredOrder) {
    QTemporaryDir dir;
    const QString path = dir.filePath("three.json");
    QString suggested;
    // Only the save half matters here; the open half is filled with an empty answer because the
    // chooser is set as a pair.
    setPresetFileChooser({[](QWidget*, const QString&, const QStringList&) -> QCoro::Task<QStringList> { co_return {}; },
                          [&suggested, path](QWidget*, const QString& name, const QString&,
                                             const QStringList&) -> QCoro::Task<std::optional<QString>> {
                              suggested = name;
                              co_return path;
                          }});
    // Clicked out of order on purpose: an export that followed the clicks would give Soft, Beach,
    // Studio and fail the last check.
    select({"Soft", "Beach", "Studio"});
    EXPECT_EQ(bar()->countText(), "3 selected");
    bar()->exportButton()->click();
    // The click returns before the export is done, so the file is waited for. The parse below
    // needs the whole text as soon as the path exists.
    ASSERT_TRUE(eventually([&] { return QFile::exists(path); }));
    EXPECT_EQ(suggested, "Kiravo presets.json");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const nlohmann::json file = nlohmann::json::parse(f.readAll().toStdString());
    std::vector<std::string> names;
    for (const auto& entry : file.at("presets")) names.push_back(entry.at("name").get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"Beach", "Studio", "Soft"}));
}

TEST_F(PresetManage, TheBarStarMarksTheSelectionThenUnmarksItWhenAllAreFavourites) {
    select({"Mono", "Soft"});
    EXPECT_EQ(bar()->favoriteButton()->toolTip(), "Add to favorites");
    // Neither preset is a favourite, so this click adds both. With both marked the tooltip turns
    // round, and the same button then removes both.
    bar()->favoriteButton()->click();
    EXPECT_TRUE(develop.isFavorite(user("Mono")) && develop.isFavorite(user("Soft")));
    EXPECT_EQ(bar()->favoriteButton()->toolTip(), "Remove from favorites");
    EXPECT_EQ(bar()->favoriteButton()->text(), "star");
    bar()->favoriteButton()->click();
    EXPECT_FALSE(develop.isFavorite(user("Mono")) || develop.isFavorite(user("Soft")));
}

TEST_F(PresetManage, MovingPresetsOfTwoGroupsStartsEmptyAndUngroupsThem) {
    select({"Beach", "Studio"});
    bar()->moveButton()->click();
    auto* d = dialog<GroupDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Move 2 presets to a group");
    // Travel and Portrait have no group in common, so no name is filled in and the first chip is
    // the checked one. Confirming without a change therefore clears the group of both presets.
    EXPECT_EQ(d->field()->text(), "");
    // A fatal check, since reading the first chip of an empty list would be out of range.
    ASSERT_FALSE(d->chips().isEmpty());
    EXPECT_TRUE(d->chips()[0]->isChecked());
    answer(d, "confirm");
    ASSERT_TRUE(eventually([&] { return user("Beach").group().isEmpty(); }));
    EXPECT_EQ(user("Studio").group(), "");
    EXPECT_EQ(user("Night").group(), "Travel");
    // A move changes the group and leaves the name alone, and the selection is kept by name.
    EXPECT_EQ(browser->selection().size(), 2) << "moving lost the selection";
}

TEST_F(PresetManage, DeletingTheSelectionAsksThenEmptiesIt) {
    select({"Mono", "Soft", "Night"});
    bar()->deleteButton()->click();
    auto* d = dialog<DeletePresetsDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Delete 3 presets?");
    answer(d, "cancel");
    // The first dialog has to be gone before the next click, or the lookup after it could find the
    // old one again.
    ASSERT_TRUE(gone(d));
    EXPECT_EQ(develop.userPresets().size(), 5u);
    EXPECT_EQ(browser->selection().size(), 3);

    bar()->deleteButton()->click();
    d = dialog<DeletePresetsDialog>();
    ASSERT_NE(d, nullptr);
    answer(d, "confirm");
    // Five less the three selected leaves Beach and Studio.
    ASSERT_TRUE(eventually([&] { return develop.userPresets().size() == 2; }));
    EXPECT_EQ(browser->selection().size(), 0);
    EXPECT_EQ(bar()->countText(), "0 selected");
}

TEST_F(PresetManage, RenamingASelectedPresetKeepsItSelected) {
    select({"Mono", "Soft"});
    choose(rowOf("Mono"), "rename");
    auto* d = dialog<PresetNameDialog>();
    ASSERT_NE(d, nullptr);
    // The spaces round the new name must be dropped: the preset is looked up below as "Mono film".
    d->nameEdit()->setText(" Mono film ");
    answer(d, "confirm");
    ASSERT_TRUE(eventually([&] { return develop.userPreset("Mono film").has_value(); }));
    // The order counts in this comparison. Mono was selected first, but its new name is expected
    // after Soft.
    EXPECT_EQ(browser->selection().names(), (QStringList{"Soft", "Mono film"}));
    EXPECT_EQ(bar()->countText(), "2 selected");
}

TEST_F(PresetManage, NamesThatLeaveTheControllerLeaveTheSelection) {
    select({"Mono", "Soft"});
    // The controller is called directly, without the browser's dialogs, and the selection is read
    // with no wait in between.
    develop.deleteAll({user("Soft")});
    EXPECT_EQ(browser->selection().names(), QStringList{"Mono"});
    // Unlike a rename through the row's menu, this one does not carry the selection over: Mono
    // disappears and Grey is not selected in its place.
    develop.rename(user("Mono"), "Grey");
    EXPECT_EQ(browser->selection().size(), 0);
}

TEST_F(PresetManage, TheBarInDutch) {
    // SetUp opened its browser before the language changed, so that one is closed and another is
    // opened once Dutch is in force.
    dismissPresetBrowser(browser);
    Language dutch(true);
    open(true);
    select({"Mono", "Soft"});
    EXPECT_EQ(bar()->countText(), "2 geselecteerd");
    EXPECT_EQ(bar()->selectAll()->toolTip(), "Alles selecteren");
    EXPECT_EQ(bar()->moveButton()->toolTip(), "Naar groep verplaatsen…");
    EXPECT_EQ(bar()->exportButton()->toolTip(), "Exporteren…");
    EXPECT_EQ(bar()->deleteButton()->toolTip(), "Verwijderen");
    EXPECT_EQ(bar()->favoriteButton()->toolTip(), "Aan favorieten toevoegen");
}

}  // namespace
