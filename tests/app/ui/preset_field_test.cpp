// The preset field: what it names, in both languages, and that it opens the
// browser hanging from itself in browse mode.
#include "ui/preset_field.h"

#include "preset_browser_fixture.h"

#include "ui/preset_popover.h"

namespace {

using namespace kiravo::testing;

// Drives a preset field placed in the fixture's window, checking the text it shows after each
// change to the shared develop settings and the browser a click opens. The tests change the
// settings or the presets and read the field straight afterwards without waiting, so its text must
// be current by then.
class PresetFieldTest : public PresetBrowserFixture {
protected:
    void SetUp() override {
        PresetBrowserFixture::SetUp();
        field = new PresetField(develop, photo, window.get());
        field->setGeometry(560, 60, 300, 44);
        field->show();
    }
    PresetField* field = nullptr;
};

TEST_F(PresetFieldTest, NamesTheActivePresetOrCustom) {
    EXPECT_EQ(field->shownText(), "As Shot");
    develop.update(develop.settings().withContrast(3));
    EXPECT_EQ(field->shownText(), "Custom");
    // Saved with the very settings in force, so adding it is enough to turn "Custom" into "Mine";
    // nothing is applied.
    add({{"Mine", develop.settings()}});
    EXPECT_EQ(field->shownText(), "Mine");
    develop.apply(standardPreset("Vivid"));
    EXPECT_EQ(field->shownText(), "Vivid");
    EXPECT_EQ(field->accessibleName(), "Choose a preset");
}

TEST_F(PresetFieldTest, DutchNamesTheTranslatedStandardPreset) {
    Language dutch(true);
    // Made after the switch to Dutch, unlike the fixture's field, which SetUp built before it.
    PresetField nl(develop, photo);
    develop.apply(standardPreset("Vivid"));
    EXPECT_EQ(nl.shownText(), "Levendig");
    develop.update(develop.settings().withContrast(3));
    EXPECT_EQ(nl.shownText(), "Aangepast");
    EXPECT_EQ(nl.accessibleName(), "Kies een voorinstelling");
}

TEST_F(PresetFieldTest, ATapOpensTheBrowserUnderTheFieldOnce) {
    QTest::mouseClick(field, Qt::LeftButton);
    PresetBrowser* opened = field->openBrowser();
    ASSERT_NE(opened, nullptr);
    EXPECT_FALSE(opened->managing());
    auto* popover = qobject_cast<Popover*>(opened->parentWidget()->parentWidget());
    ASSERT_NE(popover, nullptr);
    // QRect's bottom is the last row inside: 60 + 44 - 1 = 103, so the card starts at 108, after a
    // gap of 4 px.
    EXPECT_EQ(popover->card()->geometry().top(), field->geometry().bottom() + 1 + 4);
    EXPECT_EQ(popover->card()->geometry().right(), field->geometry().right());
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_EQ(field->openBrowser(), opened) << "a second browser opened";
    dismissPresetBrowser(opened);
    EXPECT_EQ(field->openBrowser(), nullptr);
}

}  // namespace
