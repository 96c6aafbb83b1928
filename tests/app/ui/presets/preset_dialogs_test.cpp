// The preset dialogs on their own (names that can and cannot be used, in
// both languages; group chips and completion) and as the browser's row and
// group menus open them: rename, duplicate, move, export and delete.
#include "preset_browser_fixture.h"

#include "base/async.h"
#include "kit/buttons.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

namespace {

using namespace kiravo::testing;

// ---- the name dialog ---------------------------------------------------------------

struct NameCase {
    // Printed by PrintTo when a case fails. It is not part of the generated test name, because
    // this suite is instantiated without a name generator and so its cases are numbered.
    const char* name;
    bool dutch;
    bool renaming;  // renames the user preset Portrait
    // Fed to the field exactly as written, outer spaces included. The answer is expected to be
    // this text trimmed, with its letter case kept.
    QString typed;
    // The exact text expected under the field. Empty goes with both outcomes: a new name needs no
    // remark, and an empty or unchanged name is refused without one.
    QString note;
    // One flag for three outcomes that must agree: the button is enabled, Enter produces an
    // answer, and the dialog closes.
    bool valid;
};
// GoogleTest finds this through argument-dependent lookup, so it has to stay in the same namespace
// as NameCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

// The controller is a member of the fixture, so each case starts with a fresh one and presets
// added by one case cannot clash with the names of the next.
class PresetNameDialogCases : public ::testing::TestWithParam<NameCase> {
protected:
    DevelopController develop;
};

TEST_P(PresetNameDialogCases, NoteAndButtonFollowTheName) {
    const NameCase& c = GetParam();
    // Declared before the dialog, so it is destroyed after it and the language holds for the
    // dialog's whole life.
    Language language(c.dutch);
    // The two names give the table something to collide with: Portrait is the preset being renamed
    // or replaced, and Landscape is the other preset that a rename may not land on.
    develop.addAll({{"Portrait", look(1), "People"}, {"Landscape", look(2)}});
    // The optional also selects the mode. With a preset in it the dialog renames and has no group
    // field; empty, it saves under a new name.
    const std::optional<DevelopPreset> renaming =
        c.renaming ? develop.userPreset("Portrait") : std::optional<DevelopPreset>();
    PresetNameDialog dialog(develop, c.renaming ? QStringLiteral("Portrait") : QString(), QString(), renaming);
    dialog.show();
    // A rename starts with the old name in the field. Clearing it makes the typed text the whole
    // content, so RenameUnchanged really retypes "Portrait" and must be refused for what the text
    // is, not for being untouched.
    dialog.nameEdit()->clear();
    QTest::keyClicks(dialog.nameEdit(), c.typed);
    EXPECT_EQ(dialog.note(), c.note);
    EXPECT_EQ(dialog.confirmButton()->isEnabled(), c.valid);
    EXPECT_EQ(dialog.groupField() != nullptr, !c.renaming) << "the group field belongs to saving only";

    // Return goes to the name field and not to the button, so this checks that the keyboard path
    // obeys the same validity as the button. A refused name has to leave the dialog open with no
    // answer.
    QTest::keyClick(dialog.nameEdit(), Qt::Key_Return);
    EXPECT_EQ(dialog.answer().has_value(), c.valid) << "Enter did not follow the button";
    EXPECT_EQ(dialog.isVisible(), !c.valid);
    // The answer carries what was typed, not the stored spelling: "  portrait " over the preset
    // Portrait answers "portrait".
    if (c.valid) { EXPECT_EQ(dialog.answer()->name, c.typed.trimmed()); }
}

// Names are compared after trimming and without regard to letter case, so " black & WHITE " hits
// the standard preset. Standard presets are matched by their stored English name, which is why the
// Dutch word "Levendig" stays free. Saving over an own preset is allowed with a warning, while
// renaming onto another one is refused. A rename may change just the letter case of its own name,
// but an identical name leaves the button disabled.
INSTANTIATE_TEST_SUITE_P(
    Cases, PresetNameDialogCases,
    ::testing::Values(
        NameCase{"SaveEmpty", false, false, "", "", false},
        NameCase{"SaveOnlySpaces", false, false, "   ", "", false},
        NameCase{"SaveStandardNameInLowerCase", false, false, "as shot", "That name belongs to a standard preset", false},
        NameCase{"SaveStandardNameDutch", true, false, " black & WHITE ", "Die naam is van een standaardvoorinstelling",
                 false},
        NameCase{"SaveTranslatedStandardNameIsFree", true, false, "Levendig", "", true},
        NameCase{"SaveOverOwnPresetInOtherCase", false, false, "  portrait ", "Replaces your preset “Portrait”", true},
        NameCase{"SaveOverOwnPresetDutch", true, false, "PORTRAIT", "Vervangt je voorinstelling “Portrait”", true},
        NameCase{"SaveNewName", false, false, "Golden hour", "", true},
        NameCase{"RenameUnchanged", false, true, "Portrait", "", false},
        NameCase{"RenameOnlyTheLetterCase", false, true, "PORTRAIT", "", true},
        NameCase{"RenameOntoAnotherPreset", false, true, "landscape", "You already have a preset with that name", false},
        NameCase{"RenameOntoAnotherPresetDutch", true, true, "LANDSCAPE", "Je hebt al een voorinstelling met die naam",
                 false},
        NameCase{"RenameToAStandardName", false, true, " Vivid", "That name belongs to a standard preset", false},
        NameCase{"RenameToNothing", false, true, " ", "", false}));

// Both dialogs are built inside the loop, after the language is set, so their texts are made in
// that language. The optional last argument alone decides whether the title and button speak of
// saving or renaming.
TEST(PresetNameDialogTexts, TitlesAndButtonsInBothLanguages) {
    DevelopController develop;
    develop.addAll({{"Portrait", look(1)}});
    const DevelopPreset portrait = *develop.userPreset("Portrait");
    for (bool dutch : {false, true}) {
        Language language(dutch);
        PresetNameDialog save(develop, QString(), QString(), std::nullopt);
        PresetNameDialog rename(develop, "Portrait", QString(), portrait);
        EXPECT_EQ(save.windowTitle(), dutch ? "Voorinstelling opslaan" : "Save preset");
        EXPECT_EQ(save.confirmButton()->text(), dutch ? "Opslaan" : "Save");
        EXPECT_EQ(rename.windowTitle(), dutch ? "Voorinstelling hernoemen" : "Rename preset");
        EXPECT_EQ(rename.confirmButton()->text(), dutch ? "Hernoemen" : "Rename");
        EXPECT_EQ(save.findChild<QPushButton*>("cancel")->text(), dutch ? "Annuleren" : "Cancel");
    }
}

// The groups are added out of alphabetical order, so the expected list Street, Studio, Travel also
// shows that suggestions are sorted.
TEST(PresetNameDialogSave, EnterInTheGroupFieldSavesWithTheTrimmedGroup) {
    DevelopController develop;
    develop.addAll({{"A", look(1), "Travel"}, {"B", look(2), "Studio"}, {"C", look(3), "Street"}});
    PresetNameDialog dialog(develop, "Mine", QString(), std::nullopt);
    dialog.show();
    GroupField* group = dialog.groupField();
    // A hard assertion, because the lines below dereference the pointer. The field is null when
    // the dialog renames.
    ASSERT_NE(group, nullptr);
    ASSERT_NE(group->findChild<QLabel*>("fieldMessage"), nullptr);
    EXPECT_EQ(group->findChild<QLabel*>("fieldMessage")->text(), "Leave empty for no group");
    EXPECT_EQ(group->suggestions(), (QStringList{"Street", "Studio", "Travel"})) << "an empty field offers every group";
    // Leading spaces and letter case do not count in the match: "  st" finds Street and Studio but
    // not Travel. Typing by key also opens the completion list, which matters further down.
    QTest::keyClicks(group->edit(), "  st");
    EXPECT_EQ(group->suggestions(), (QStringList{"Street", "Studio"}));
    // "studio" equals the existing group apart from its case, so there is nothing left to complete
    // and the list is empty.
    group->edit()->setText("studio");
    EXPECT_EQ(group->suggestions(), QStringList()) << "the typed group itself is not offered";
    group->edit()->setText("  New group  ");
    // The list the typing opened is closed first, as Esc in it does.
    if (group->completer()->popup()->isVisible()) QTest::keyClick(group->completer()->popup(), Qt::Key_Escape);
    // The list has to be closed before Return is sent. While it is open, Return belongs to the
    // list and chooses from it instead of confirming the dialog.
    EXPECT_FALSE(group->completer()->popup()->isVisible());
    QTest::keyClick(group->edit(), Qt::Key_Return);
    ASSERT_TRUE(dialog.answer());
    EXPECT_EQ(dialog.answer()->name, "Mine");
    // Outer spaces are removed and the inner one is kept, so "  New group  " becomes "New group".
    EXPECT_EQ(dialog.answer()->group, "New group");
}

// The counterpart of the test above: with the list open, Return must be used up by the list. If it
// also reached the dialog, picking a group would save at once.
TEST(PresetNameDialogSave, ChoosingASuggestionFillsTheFieldWithoutSaving) {
    DevelopController develop;
    develop.addAll({{"A", look(1), "Travel"}, {"B", look(2), "Studio"}});
    PresetNameDialog dialog(develop, "Mine", QString(), std::nullopt);
    dialog.show();
    QLineEdit* edit = dialog.groupField()->edit();
    // A line edit listens to its completer while it has focus, so focus comes before the typing
    // that should open the list.
    edit->setFocus();
    QTest::keyClicks(edit, "tr");
    QAbstractItemView* popup = dialog.groupField()->completer()->popup();
    ASSERT_TRUE(popup->isVisible());
    ASSERT_EQ(popup->model()->rowCount(), 1);
    // The row is made current first, because Return in the list takes the current row. "tr"
    // matches just Travel, so row 0 is the one wanted.
    popup->setCurrentIndex(popup->model()->index(0, 0));
    QTest::keyClick(popup, Qt::Key_Return);
    EXPECT_EQ(edit->text(), "Travel");
    EXPECT_FALSE(dialog.answer()) << "choosing from the list saved";
    EXPECT_TRUE(dialog.isVisible());
}

// ---- the group dialog ------------------------------------------------------------------

TEST(GroupDialogChips, NoGroupAndTheFirstTwelveGroupsFollowTheField) {
    DevelopController develop;
    std::vector<DevelopPreset> presets;
    // Numbers are padded to two digits so that text order equals number order. Unpadded, "Group
    // 10" would sort before "Group 2" and the chip positions checked below would no longer match
    // the group numbers.
    for (int i = 1; i <= 20; ++i) presets.emplace_back(QStringLiteral("P%1").arg(i), look(i), QStringLiteral("Group %1").arg(i, 2, 10, QChar(u'0')));
    develop.addAll(presets);
    GroupDialog dialog(develop, "Move", "Move", "", true);
    dialog.show();
    QStringList labels;
    for (ChoiceChip* chip : dialog.chips()) labels << chip->text();
    // One chip for no group plus the first twelve of the twenty groups.
    ASSERT_EQ(labels.size(), 13);
    EXPECT_EQ(labels.first(), "No group");
    EXPECT_EQ(labels[1], "Group 01");
    EXPECT_EQ(labels.last(), "Group 12");
    EXPECT_TRUE(dialog.chips()[0]->isChecked()) << "an empty field is no group";

    // The "No group" chip takes index 0, so the chip for group 07 is at index 7. The field's text
    // is compared trimmed and without regard to case, and the checked chip moves as the text
    // changes.
    dialog.field()->setText(" group 07 ");
    EXPECT_TRUE(dialog.chips()[7]->isChecked());
    EXPECT_FALSE(dialog.chips()[0]->isChecked());
    // The completion list is not cut at twelve.
    dialog.field()->setText("group 1");
    // "group 1" matches Group 10 to Group 19 but not Group 01, whose next character is 0. Groups
    // 13 to 19 have no chip and can still be reached here.
    EXPECT_EQ(dialog.field()->suggestions().size(), 10);  // 10 … 19
    dialog.chips()[3]->click();
    EXPECT_EQ(dialog.field()->text(), "Group 03");
    EXPECT_TRUE(dialog.chips()[3]->isChecked());
    EXPECT_TRUE(dialog.isVisible()) << "a chip closed the dialog";
    // The "No group" chip works by emptying the field, so the field stays the single source of the
    // answer.
    dialog.chips()[0]->click();
    EXPECT_EQ(dialog.field()->text(), "");
    // Confirming an empty field is an answer: no group.
    dialog.confirmButton()->click();
    // An answer that holds an empty string means "no group", which differs from having no answer
    // at all. Code that takes the answer must test the optional, not whether the text is empty.
    ASSERT_TRUE(dialog.answer());
    EXPECT_EQ(*dialog.answer(), "");
}

// A chip clicked with the pointer fills the field; Enter then moves, as it
// does after typing the name, instead of landing on the chip and doing nothing.
TEST(GroupDialogChips, EnterAfterClickingAChipUsesItsGroup) {
    DevelopController develop;
    develop.addAll({{"A", look(1), "Travel"}, {"B", look(2), "Studio"}});
    GroupDialog dialog(develop, "Move", "Move", "", true);
    dialog.show();
    // Qt reports a focus widget only for an active window, so the test activates the dialog and
    // waits before it clicks.
    dialog.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    ChoiceChip* studio = nullptr;
    for (ChoiceChip* chip : dialog.chips())
        if (chip->text() == "Studio") studio = chip;
    ASSERT_NE(studio, nullptr);
    // A real mouse click, not click(), because the pointer press is what could move keyboard focus
    // onto the chip.
    QTest::mouseClick(studio, Qt::LeftButton);
    EXPECT_EQ(dialog.field()->text(), "Studio");
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // The key is sent to whichever widget has focus after the click. Sending it to the field
    // directly would bypass what is being tested.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(dialog.answer()) << "Enter after a chip did nothing";
    EXPECT_EQ(*dialog.answer(), "Studio");
}

// The title function takes its localization as an argument, so no dialog or language switch is
// needed. Counts of 1 and above 1 cover the singular and plural forms.
TEST(GroupDialogTitles, MoveTitleInBothLanguages) {
    AppLocalizationsEn en;
    AppLocalizationsNl nl;
    EXPECT_EQ(movePresetsTitle(en, 1), "Move 1 preset to a group");
    EXPECT_EQ(movePresetsTitle(en, 3), "Move 3 presets to a group");
    EXPECT_EQ(movePresetsTitle(nl, 1), "1 voorinstelling naar een groep verplaatsen");
    EXPECT_EQ(movePresetsTitle(nl, 12), "12 voorinstellingen naar een groep verplaatsen");
}

// ---- the row and group menus -------------------------------------------------------------

class PresetMenus : public PresetBrowserFixture {
protected:
    // The order matters: presets must exist before they can be marked or applied, and the browser
    // opens last so that it is built with those marks. Mono becomes the favourite, the most recent
    // and the current look, and it is the sole preset without a group, which lets mono() find it
    // directly below its section heading.
    void SetUp() override {
        PresetBrowserFixture::SetUp();
        add({{"Beach", look(1), "Travel"}, {"Night", look(2), "Travel"}, {"Studio", look(3), "Portrait"},
             {"Mono", look(4)}});
        develop.setFavorite({user("Mono")}, true);
        develop.apply(user("Mono"));
        open();
    }
    // The section row of the ungrouped presets, not the favourites' one.
    int mono() const { return sectionRow(PresetSectionKey::mine) + 1; }
};

// Group sections are looked up by the lower-case key "travel" although the group is stored as
// "Travel".
TEST_F(PresetMenus, StandardPresetsOfferOnlyDuplicate) {
    EXPECT_EQ(menuEntries(rowOf("Vivid")), QStringList{"Duplicate"});
    EXPECT_EQ(menuEntries(mono()), (QStringList{"Rename…", "Duplicate", "Move to group…", "Export…", "Delete"}));
    EXPECT_EQ(menuEntries(sectionRow(PresetSectionKey::group("travel"))),
              (QStringList{"Rename group…", "Export…", "Delete"}));
}

TEST_F(PresetMenus, DutchEntries) {
    // The browser opened in SetUp was built in English, so it is closed and opened again once the
    // language has changed. The section keys stay the same in both languages.
    dismissPresetBrowser(browser);
    Language dutch(true);
    open();
    EXPECT_EQ(menuEntries(mono()), (QStringList{"Naam wijzigen…", "Dupliceren", "Naar groep verplaatsen…",
                                                "Exporteren…", "Verwijderen"}));
    EXPECT_EQ(menuEntries(sectionRow(PresetSectionKey::group("travel"))),
              (QStringList{"Groep hernoemen…", "Exporteren…", "Verwijderen"}));
}

TEST_F(PresetMenus, DuplicatePlacesTheCopyAfterItsSource) {
    // Mono is the last of the four stored presets, so its copy is expected at index 4.
    choose(mono(), "duplicate");
    // The action may finish after choose() returns, so the result is polled. This is an assertion
    // because the next line indexes the fifth preset.
    ASSERT_TRUE(eventually([&] { return develop.userPresets().size() == 5; }));
    EXPECT_EQ(develop.userPresets()[4].name(), "Mono copy");
    choose(rowOf("Vivid"), "duplicate");
    // The two copies are named differently: the user preset gives "Mono copy" and the standard one
    // "Vivid (2)". The settings must equal those of the source.
    ASSERT_TRUE(eventually([&] { return develop.userPreset("Vivid (2)").has_value(); }));
    EXPECT_EQ(develop.userPreset("Vivid (2)")->settings(), standardPreset("Vivid").settings());
    EXPECT_NE(rowOf("Mono copy"), -1) << "the list did not show the copy";
}

// One dialog is taken through two refusals and then an accepted name, so it also shows that a
// refused name does not block a later good one.
TEST_F(PresetMenus, RenameRefusesAClashingAndAStandardNameAndCarriesTheMarks) {
    choose(mono(), "rename");
    auto* d = dialog<PresetNameDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->nameEdit()->text(), "Mono");
    EXPECT_EQ(d->groupField(), nullptr);
    // "beach" clashes with Beach despite the different case, and "matte " below clashes with the
    // standard Matte despite the trailing space.
    d->nameEdit()->setText("beach");
    EXPECT_EQ(d->note(), "You already have a preset with that name");
    EXPECT_FALSE(d->confirmButton()->isEnabled());
    d->nameEdit()->setText("matte ");
    EXPECT_EQ(d->note(), "That name belongs to a standard preset");
    EXPECT_FALSE(d->confirmButton()->isEnabled());
    QTest::keyClick(d->nameEdit(), Qt::Key_Return);
    EXPECT_TRUE(d->isVisible());
    d->nameEdit()->setText("  Mono film ");
    answer(d, "confirm");
    ASSERT_TRUE(eventually([&] { return develop.userPreset("Mono film").has_value(); }));
    EXPECT_EQ(develop.userPreset("Mono film")->name(), "Mono film");
    // The old name must be gone, otherwise the action would have made a copy.
    EXPECT_FALSE(develop.userPreset("Mono"));
    // Mono was a favourite and the latest applied preset before the rename. Both marks have to
    // follow the preset to its new name.
    EXPECT_TRUE(develop.isFavorite(user("Mono film")));
    EXPECT_EQ(develop.recent().front().name(), "Mono film");
    EXPECT_NE(rowOf("Mono film"), -1);
}

TEST_F(PresetMenus, RenameCancelledChangesNothing) {
    choose(mono(), "rename");
    auto* d = dialog<PresetNameDialog>();
    ASSERT_NE(d, nullptr);
    d->nameEdit()->setText("Other");
    answer(d, "cancel");
    ASSERT_TRUE(gone(d));
    // Work still queued after the dialog has gone gets a chance to run. Without this, checking
    // that nothing changed could pass merely because the change had not happened yet.
    QApplication::processEvents();
    EXPECT_TRUE(develop.userPreset("Mono"));
    EXPECT_FALSE(develop.userPreset("Other"));
}

// Chips are sorted by group name, so index 1 is Portrait and index 2 is Travel, the group Beach
// starts in.
TEST_F(PresetMenus, MoveStartsWithThePresetsGroupAndMovesToTheChosenOne) {
    choose(rowOf("Beach"), "move");
    auto* d = dialog<GroupDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Move 1 preset to a group");
    EXPECT_EQ(d->confirmButton()->text(), "Move");
    EXPECT_EQ(d->field()->text(), "Travel");
    ASSERT_EQ(d->chips().size(), 3);  // No group, Portrait, Travel
    EXPECT_TRUE(d->chips()[2]->isChecked());
    d->chips()[1]->click();
    answer(d, "confirm");
    // The preset is fetched again on each poll, since a copy taken earlier would keep its old
    // group.
    ASSERT_TRUE(eventually([&] { return user("Beach").group() == "Portrait"; }));
    // Night shares the group Travel with Beach and must stay, as moving from a row concerns that
    // row's preset alone.
    EXPECT_EQ(user("Night").group(), "Travel");
}

TEST_F(PresetMenus, MoveCancelledOrEscapedChangesNothing) {
    // The value 0 stands for the Cancel button, and the other round sends the Escape key. Both
    // rounds start from the same state because neither may change anything.
    for (int key : {0, int(Qt::Key_Escape)}) {
        choose(rowOf("Beach"), "move");
        auto* d = dialog<GroupDialog>();
        ASSERT_NE(d, nullptr);
        d->field()->setText("Elsewhere");
        if (key)
            QTest::keyClick(d->field()->edit(), Qt::Key(key));
        else
            answer(d, "cancel");
        ASSERT_TRUE(gone(d));
        QApplication::processEvents();
        EXPECT_EQ(user("Beach").group(), "Travel");
    }
}

struct DeleteCase {
    const char* name;
    const char* how;  // "cancel", "escape", "enter", "close" or "confirm"
    // Whether Mono is expected to be gone after this answer.
    bool deleted;
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

// PresetMenus is already a GoogleTest fixture, so just the parameter interface is added.
// TestWithParam would bring in a second ::testing::Test base.
class PresetDeletion : public PresetMenus, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(PresetDeletion, OnlyTheFilledButtonDeletes) {
    const DeleteCase& c = GetParam();
    choose(mono(), "delete");
    auto* d = dialog<DeletePresetsDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Delete “Mono”?");
    EXPECT_EQ(d->findChild<QLabel*>("dialogBody")->text(), "The current adjustments stay as they are.");
    // Cancel is the default button, so an unconsidered Enter keeps the preset.
    EXPECT_TRUE(d->cancelButton()->isDefault());
    const QString how = QString::fromLatin1(c.how);
    // The strings in the table are exclusive, so one of these five branches runs per case. An
    // unknown string would run none, and the wait for the dialog to go would then fail.
    if (how == "cancel") answer(d, "cancel");
    if (how == "confirm") answer(d, "confirm");
    if (how == "escape") QTest::keyClick(d, Qt::Key_Escape);
    if (how == "enter") QTest::keyClick(d->cancelButton(), Qt::Key_Return);
    if (how == "close") d->close();
    ASSERT_TRUE(gone(d));
    // Gives a pending deletion time to happen, so that the keeping cases prove something.
    QApplication::processEvents();
    EXPECT_EQ(!develop.userPreset("Mono"), c.deleted);
    // Deleting never touches the look, even the one that came from the preset.
    EXPECT_EQ(develop.settings(), look(4));
    // The preset no longer exists in the controller, so an equal one is built by hand to ask
    // whether its favourite mark went too.
    if (c.deleted) { EXPECT_FALSE(develop.isFavorite(DevelopPreset("Mono", look(4)))); }
}

INSTANTIATE_TEST_SUITE_P(Answers, PresetDeletion,
                         ::testing::Values(DeleteCase{"CancelKeeps", "cancel", false},
                                           DeleteCase{"EscapeKeeps", "escape", false},
                                           DeleteCase{"EnterAnswersCancel", "enter", false},
                                           DeleteCase{"ClosingTheWindowKeeps", "close", false},
                                           DeleteCase{"DeleteDeletes", "confirm", true}));

// Travel holds Beach and Night, so two of the four presets remain. The group disappears with its
// last preset.
TEST_F(PresetMenus, GroupMenuDeletesTheGroupsPresetsAfterAskingByCount) {
    choose(sectionRow(PresetSectionKey::group("travel")), "delete");
    auto* d = dialog<DeletePresetsDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Delete 2 presets?");
    answer(d, "confirm");
    ASSERT_TRUE(eventually([&] { return develop.userPresets().size() == 2; }));
    EXPECT_FALSE(develop.groups().contains("Travel"));

    // A group of one is asked for by the preset's name.
    choose(sectionRow(PresetSectionKey::group("portrait")), "delete");
    d = dialog<DeletePresetsDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Delete “Studio”?");
    answer(d, "cancel");
    ASSERT_TRUE(gone(d));
}

// The dialogs are built directly from lists of presets, without the browser. The length of the
// list decides the title: one preset is named, several are counted.
TEST_F(PresetMenus, DutchDeleteTitles) {
    Language dutch(true);
    DeletePresetsDialog one({user("Mono")});
    DeletePresetsDialog three({user("Mono"), user("Beach"), user("Night")});
    EXPECT_EQ(one.windowTitle(), "“Mono” verwijderen?");
    EXPECT_EQ(three.windowTitle(), "3 voorinstellingen verwijderen?");
    EXPECT_EQ(one.deleteButton()->text(), "Verwijderen");
    EXPECT_EQ(one.cancelButton()->text(), "Annuleren");
    EXPECT_EQ(one.findChild<QLabel*>("dialogBody")->text(), "De huidige aanpassingen blijven zoals ze zijn.");
}

TEST_F(PresetMenus, ExportSuggestsThePresetsOrTheGroupsName) {
    QTemporaryDir dir;
    QStringList suggested;
    const QString path = dir.filePath("out.json");
    // Both choosers are replaced so that no system dialog appears. The open chooser returns
    // nothing, and the save chooser records the suggested name and answers with a path in the
    // temporary directory.
    setPresetFileChooser({[](QWidget*, const QString&, const QStringList&) -> QCoro::Task<QStringList> { co_return {}; },
                          [&suggested, path](QWidget*, const QString& name, const QString&,
                                             const QStringList&) -> QCoro::Task<std::optional<QString>> {
                              suggested << name;
                              co_return path;
                          }});
    choose(mono(), "export");
    ASSERT_TRUE(eventually([&] { return QFile::exists(path); }));
    // Both exports write to the same path. The first file has to be removed, or the wait for the
    // second export would succeed at once and the old content would be read.
    QFile::remove(path);
    choose(sectionRow(PresetSectionKey::group("travel")), "export");
    ASSERT_TRUE(eventually([&] { return QFile::exists(path); }));
    EXPECT_EQ(suggested, (QStringList{"Mono.json", "Travel.json"}));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // Searching with the quotes included matches whole JSON strings. Mono has no group, so it must
    // be absent from the export of Travel.
    EXPECT_TRUE(text.contains("\"Beach\"") && text.contains("\"Night\"") && !text.contains("\"Mono\""));
}

// ---- a window that goes while a wait is pending ------------------------------------

// Each starts a wait on something it opens over the fixture's window and
// sets `ended` once that wait is over.
struct PendingWaitCase {
    // Also used by the name generator at the end of the table, so it must be unique and a valid
    // part of a test name: letters and digits without spaces.
    const char* name;
    // Takes the base fixture because the derived class is defined further down and itself depends
    // on this struct. The coroutines cast back to the derived class to reach its accessors.
    std::function<QCoro::Task<>(PresetBrowserFixture&, bool& ended)> start;
};
void PrintTo(const PendingWaitCase& c, std::ostream* os) { *os << c.name; }

// The coroutines in the table are not members of the fixture, so these public accessors hand them
// what the base class keeps protected.
class WindowGoneWhileWaiting : public PresetBrowserFixture, public ::testing::WithParamInterface<PendingWaitCase> {
public:
    DevelopController& developer() { return develop; }
    SelectedPhotoNotifier& selected() { return photo; }
    QWidget* context() { return anchor; }
};

TEST_P(WindowGoneWhileWaiting, TheWaitEndsAndKeepsNothingForTheRun) {
    // Gives the deletion case a preset to ask about.
    add({{"Beach", look(1), "Travel"}});
    bool ended = false;
    // Starts the coroutine without waiting for it. It stops at its co_await, and the test goes on
    // to destroy the window underneath it.
    async::fireAndForget(GetParam().start(*this, ended));
    ASSERT_TRUE(eventually([&] { return window->findChild<PresetBrowser*>() || shown<QDialog>(); }))
        << "nothing was opened";
    // Shows that the coroutine is really suspended. If it had already finished, destroying the
    // window would test nothing.
    EXPECT_FALSE(ended);
    // The window goes, and what was opened over it with it, unanswered.
    window.reset();
    // Resuming may need the event loop, so the flag is polled. It is set after the co_await, so it
    // proves that the coroutine ran on and was not just dropped.
    EXPECT_TRUE(eventually([&] { return ended; })) << "the wait would hold its frames until the program ends";
}

INSTANTIATE_TEST_SUITE_P(
    Opened, WindowGoneWhileWaiting,
    ::testing::Values(
        PendingWaitCase{"PresetBrowser",
                        [](PresetBrowserFixture& f, bool& ended) -> QCoro::Task<> {
                            // This downcast is valid because the table is used by this one test
                            // suite, whose test passes itself as the fixture.
                            auto& t = static_cast<WindowGoneWhileWaiting&>(f);
                            co_await showPresetBrowser(t.context(), t.developer(), t.selected(), true);
                            ended = true;
                        }},
        PendingWaitCase{"PresetNameDialog",
                        [](PresetBrowserFixture& f, bool& ended) -> QCoro::Task<> {
                            auto& t = static_cast<WindowGoneWhileWaiting&>(f);
                            // Named locals live in the coroutine's frame, so they last through the
                            // suspension even if they are held by reference while the dialog is
                            // open.
                            const QString name = QStringLiteral("New");
                            const QString group;
                            const auto answer = co_await PresetNameDialog::ask(t.context(), t.developer(), name,
                                                                               group, std::nullopt);
                            // A dialog destroyed with its window counts as cancelled: no name
                            // here, and false in the deletion case below.
                            EXPECT_FALSE(answer.has_value());
                            ended = true;
                        }},
        PendingWaitCase{"DeletePresetsDialog",
                        [](PresetBrowserFixture& f, bool& ended) -> QCoro::Task<> {
                            auto& t = static_cast<WindowGoneWhileWaiting&>(f);
                            const std::vector<DevelopPreset> presets = t.developer().userPresets();
                            EXPECT_FALSE(co_await DeletePresetsDialog::ask(t.context(), presets));
                            ended = true;
                        }}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside text reaches the screen as plain text: a name that looks like
// markup or holds a mnemonic & is shown as typed.
TEST(PresetNamesAsPlainText, MarkupAndAmpersandsAreShownAsTyped) {
    // The sample covers both hazards: a tag that a label could render as bold, and an ampersand
    // that a button would take as a shortcut marker.
    DevelopController develop;
    develop.addAll({{"<b>Bold</b> & Co", look(1), "R&D"}});
    const DevelopPreset preset = develop.userPresets().front();
    DeletePresetsDialog confirm({preset});
    auto* title = confirm.findChild<QLabel*>("dialogTitle");
    ASSERT_NE(title, nullptr);
    // A label guesses the format by default and would render the tag, so the plain format is
    // checked as well as the text.
    EXPECT_EQ(title->textFormat(), Qt::PlainText);
    EXPECT_EQ(title->text(), "Delete “<b>Bold</b> & Co”?");
    GroupDialog move(develop, "Move", "Move", "", true);
    ASSERT_EQ(move.chips().size(), 2);
    // In button text a doubled ampersand is drawn as a single one, so "R&&D" appears as R&D.
    EXPECT_EQ(move.chips()[1]->text(), "R&&D") << "the & would underline the next letter";
    PresetNameDialog save(develop, "<b>Bold</b> & Co", "", std::nullopt);
    EXPECT_EQ(save.note(), "Replaces your preset “<b>Bold</b> & Co”");
    EXPECT_EQ(save.findChild<QLabel*>("fieldMessage")->textFormat(), Qt::PlainText);
}

}  // namespace
