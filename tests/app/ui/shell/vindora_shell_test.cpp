// Vindora inside the shell: the Save section's service options,
// the settings tile with its summary and page, and the home page handing the
// controller on.
#include "../../support/vindora_fixture.h"

#include "state/appearance.h"
#include "state/develop.h"
#include "state/language.h"
#include "state/preview_displays.h"
#include "ui/settings/settings.h"
#include "ui/shell/control_panel.h"
#include "ui/shell/home_page.h"
#include "ui/vindora/vindora_settings.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace kiravo::testing {
namespace {

class VindoraShell : public VindoraFixture {
public:
    void SetUp() override {
        VindoraFixture::SetUp();
        makeVindora();
        language = std::make_unique<LanguageController>(prefs);
        appearance = std::make_unique<AppearanceController>(prefs);
        ASSERT_TRUE(runWithin(language->init()).succeeded());
        ASSERT_TRUE(runWithin(appearance->init()).succeeded());
        develop = std::make_unique<DevelopController>(&prefs);
        displays = std::make_unique<PreviewDisplays>(*controller, *develop, &prefs);
        host = std::make_unique<QWidget>();
        host->resize(1200, 800);
    }
    void TearDown() override {
        host.reset();
        drainEvents();
        VindoraFixture::TearDown();
    }
    // Title -> summary of the settings tiles shown.
    static QMap<QString, QString> tiles(QWidget* menu) {
        QMap<QString, QString> out;
        for (auto* tile : menu->findChildren<QWidget*>("menuTile")) {
            if (tile->parentWidget()->isHidden()) continue;
            out.insert(tile->accessibleName(), tile->accessibleDescription());
        }
        return out;
    }
    QWidget* tile(QWidget* menu, const QString& title) {
        for (auto* t : menu->findChildren<QWidget*>("menuTile"))
            if (!t->parentWidget()->isHidden() && t->accessibleName() == title) return t;
        return nullptr;
    }

    std::unique_ptr<LanguageController> language;
    std::unique_ptr<AppearanceController> appearance;
    std::unique_ptr<DevelopController> develop;
    std::unique_ptr<PreviewDisplays> displays;
    std::unique_ptr<QWidget> host;
    PanelTabHolder tab;
};

TEST_F(VindoraShell, SaveSectionShowsTheServiceOptionsOnceSignedInWithoutChangingTabs) {
    auto* layout = new QVBoxLayout(host.get());
    auto* panel = new ControlPanel(*controller, *develop, displays.get(), vindora.get(), *language, *appearance, tab,
                                   host.get());
    layout->addWidget(panel);
    host->show();
    drainEvents();
    auto* service = panel->findChild<QWidget*>("vindoraSave");
    ASSERT_TRUE(service);
    EXPECT_FALSE(service->isVisibleTo(panel));

    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    drainEvents();
    EXPECT_EQ(panel->findChild<QWidget*>("vindoraSave"), service);  // the same section, not a new tab body
    EXPECT_TRUE(service->isVisibleTo(panel));
    EXPECT_TRUE(service->findChild<VindoraSaveOptions*>());

    ASSERT_TRUE(runWithin(vindora->signOut()).succeeded());
    drainEvents();
    EXPECT_FALSE(service->isVisibleTo(panel));
}

TEST_F(VindoraShell, SettingsTileSummarisesAndOpensThePage) {
    auto* layout = new QVBoxLayout(host.get());
    auto* menu = new SettingsMenu(SettingsControllers{*controller, displays.get(), *language, *appearance, vindora.get()},
                                  host.get());
    layout->addWidget(menu);
    host->show();
    drainEvents();
    // Right after Saving.
    QStringList order;
    for (auto* t : menu->findChildren<QWidget*>("menuTile")) order.append(t->accessibleName());
    ASSERT_GE(order.size(), 2);
    EXPECT_EQ(order[1], "Vindora");
    EXPECT_EQ(tiles(menu).value("Vindora"), "Not signed in");

    ASSERT_TRUE(runWithin(vindora->signIn("ann@example.com", kPassword)).succeeded());
    ASSERT_TRUE(spinUntil([&] { return tiles(menu).value("Vindora") == "Choose a gallery to upload to"; }));

    static_cast<QPushButton*>(tile(menu, "Vindora"))->click();
    drainEvents();
    QDialog* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "settingsDialog" && w->isVisible()) dialog = qobject_cast<QDialog*>(w);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Vindora");
    EXPECT_TRUE(dialog->findChild<VindoraSettings*>());

    // A change of language makes the page's texts again.
    ASSERT_TRUE(runWithin(language->setLanguage(QStringLiteral("nl"))).succeeded());
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    emit language->changed();
    drainEvents();
    auto* signOut = dialog->findChild<QPushButton*>("signOut");
    ASSERT_TRUE(signOut);
    EXPECT_EQ(signOut->text(), "Afmelden");
    dialog->close();
}

TEST_F(VindoraShell, SettingsWithoutTheServiceHaveNoVindoraTile) {
    auto* layout = new QVBoxLayout(host.get());
    auto* menu = new SettingsMenu(SettingsControllers{*controller, displays.get(), *language, *appearance}, host.get());
    layout->addWidget(menu);
    host->show();
    drainEvents();
    EXPECT_FALSE(tiles(menu).contains("Vindora"));
}

TEST_F(VindoraShell, HomePageHandsTheControllerToThePanelAndItsSettings) {
    PendingUpdate update;
    QMainWindow window;
    window.resize(1280, 800);
    auto* home = new HomePage(*controller, *develop, displays.get(), vindora.get(), *language, *appearance, update,
                              prefs, &window);
    window.setCentralWidget(home);
    window.show();
    drainEvents();
    EXPECT_TRUE(home->findChild<QWidget*>("vindoraSave"));
    home->panelTab().setValue(PanelTab::settings);
    drainEvents();
    auto* menu = home->findChild<SettingsMenu*>();
    ASSERT_TRUE(menu);
    EXPECT_TRUE(tiles(menu).contains("Vindora"));
}

}  // namespace
}  // namespace kiravo::testing
