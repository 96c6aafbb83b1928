// The preset field: what it names, in both languages, and that it opens the
// browser hanging from itself in browse mode.
#include "ui/presets/preset_field.h"

#include "preset_browser_fixture.h"

#include "kit/popover.h"
#include "kit/theme.h"

#include <QFontMetrics>

namespace {

using namespace kiravo::testing;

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
    add({{"Mine", develop.settings()}});
    EXPECT_EQ(field->shownText(), "Mine");
    develop.apply(standardPreset("Vivid"));
    EXPECT_EQ(field->shownText(), "Vivid");
    EXPECT_EQ(field->accessibleName(), "Choose a preset");
}

TEST_F(PresetFieldTest, DutchNamesTheTranslatedStandardPreset) {
    Language dutch(true);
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
    EXPECT_EQ(popover->card()->geometry().top(), field->geometry().bottom() + 1 + 4);
    EXPECT_EQ(popover->card()->geometry().right(), field->geometry().right());
    QTest::mouseClick(field, Qt::LeftButton);
    EXPECT_EQ(field->openBrowser(), opened) << "a second browser opened";
    dismissPresetBrowser(opened);
    EXPECT_EQ(field->openBrowser(), nullptr);
}

// The label sits in a gap of the outline's top edge: the edge stops on
// either side of it, whatever lies behind the field. The app's style sheet
// gives push buttons a transparent background, so filling the gap with the
// button's own window colour left the edge drawn through "Preset".
TEST_F(PresetFieldTest, TheOutlineBreaksForItsLabel) {
    applyTheme(buildTheme(Brightness::light));
    const QColor behind(0x2a, 0x6f, 0x3b);
    QWidget host;
    host.setObjectName("host");
    host.setAttribute(Qt::WA_StyledBackground);
    host.setStyleSheet(QStringLiteral("QWidget#host { background: %1; }").arg(behind.name()));
    for (bool dutch : {false, true}) {
        SCOPED_TRACE(dutch ? "nl" : "en");
        Language language(dutch);
        PresetField f(develop, photo, &host);
        f.setGeometry(0, 0, 220, 44);
        f.show();
        host.resize(240, 60);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        const QImage shot = host.grab().toImage();
        QFont label = f.font();
        label.setPixelSize(11);
        const QFontMetrics lm(label);
        const int edge = lm.height() / 2;  // the outline's top row
        const int textEnd = 12 + 4 + lm.horizontalAdvance(dutch ? "Voorinstelling" : "Preset");
        // Just left of the label's first letter and just right of its last.
        for (int x : {13, 14, textEnd + 1, textEnd + 2}) {
            for (int y : {edge, edge + 1}) {
                const QColor c = shot.pixelColor(x, y);
                EXPECT_LE(std::abs(c.red() - behind.red()) + std::abs(c.green() - behind.green()) +
                              std::abs(c.blue() - behind.blue()),
                          12)
                    << "at " << x << "," << y << " the edge shows " << c.name().toStdString();
            }
        }
        // Away from the label the edge is drawn.
        EXPECT_NE(shot.pixelColor(150, edge), behind);
    }
}

}  // namespace
