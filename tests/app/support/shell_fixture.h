// The whole shell on a scripted bridge: the six controllers' stand-ins and a
// window holding the home page, at a chosen size, offscreen.
#pragma once

#include "tether_fixture.h"

#include "state/appearance.h"
#include "state/develop.h"
#include "state/language.h"
#include "state/preview_displays.h"
#include "ui/shell/home_page.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QToolButton>
#include <QVBoxLayout>
#include <QTest>

namespace kiravo::testing {

class ShellFixture : public TetherFixture {
public:
    void SetUp() override {
        TetherFixture::SetUp();
        QDir().mkpath(shoot());
        make();
        language = std::make_unique<LanguageController>(prefs);
        appearance = std::make_unique<AppearanceController>(prefs);
        async::waitFor(language->init());
        async::waitFor(appearance->init());
        develop = std::make_unique<DevelopController>(&prefs);
        displays = std::make_unique<PreviewDisplays>(*controller, *develop, &prefs);
    }
    void TearDown() override {
        window.reset();
        TetherFixture::TearDown();
    }

    HomePage& showHome(QSize size, bool withDisplays = true) {
        window = std::make_unique<QMainWindow>();
        window->resize(size);
        home = new HomePage(*controller, *develop, withDisplays ? displays.get() : nullptr, *language, *appearance,
                            update, prefs, window.get());
        window->setCentralWidget(home);
        window->show();
        QApplication::setActiveWindow(window.get());
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
        return *home;
    }

    // A key press and release sent the way the toolkit delivers typed keys,
    // so shortcuts and the typing guard see them.
    static void type(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(target, key, mods);
        QCoreApplication::processEvents();
    }

    QWidget* focusTarget() const { return QApplication::focusWidget() ? QApplication::focusWidget() : home; }

    // Two photos listed in the shoot folder, the newest selected.
    void listTwoPhotos() {
        QString a = writeFile(shoot() + "/a.jpg"), b = writeFile(shoot() + "/b.jpg");
        bridge.folders[shoot()] = {a, b};
        async::waitFor(controller->reloadPhotos());
    }

    std::unique_ptr<LanguageController> language;
    std::unique_ptr<AppearanceController> appearance;
    std::unique_ptr<DevelopController> develop;
    std::unique_ptr<PreviewDisplays> displays;
    PendingUpdate update;
    std::unique_ptr<QMainWindow> window;
    HomePage* home = nullptr;
};

}  // namespace kiravo::testing
