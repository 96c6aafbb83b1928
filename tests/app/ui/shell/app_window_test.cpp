// The app frame: a change of language or look reaches every text, the
// toolkit's own among them, and leaves the screen where it was.
#include "../../support/shell_fixture.h"

#include "kit/first_frame.h"
#include "kit/theme.h"
#include "ui/shell/app_window.h"
#include "ui/shell/control_panel.h"

#include <QDialog>
#include <QFile>
#include <QPushButton>
#include <QLibraryInfo>
#include <QScrollArea>
#include <QScrollBar>

#include <set>

namespace kiravo::testing {
namespace {

class AppFrameTest : public ShellFixture {
public:
    KiravoApp& showApp() {
        app = std::make_unique<KiravoApp>(*controller, *develop, *displays, *language, *appearance, update, prefs);
        app->resize(1280, 800);
        app->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(app.get()));
        settle();
        return *app;
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void TearDown() override {
        app.reset();
        ShellFixture::TearDown();
    }
    std::unique_ptr<KiravoApp> app;
};

// The first size is 1280 x 800 where the screen has room for it; on a
// smaller screen (a 1280 x 720 laptop, the offscreen platform's 800 x 600)
// the window fits it, so the capture buttons at the bottom are not off it.
TEST_F(AppFrameTest, TheFirstSizeFitsTheScreen) {
    app = std::make_unique<KiravoApp>(*controller, *develop, *displays, *language, *appearance, update, prefs);
    const QSize room = app->screen()->availableGeometry().size();
    EXPECT_LE(app->width(), room.width());
    EXPECT_LE(app->height(), room.height());
    EXPECT_EQ(app->size(), QSize(1280, 800).boundedTo(room));
}

// What the window holds when its first frame is painted.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(std::function<void()> look) : look_(std::move(look)) {}
    bool seen = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen) {
            seen = true;
            look_();
        }
        return false;
    }

private:
    std::function<void()> look_;
};

// Started as the program starts it, awaiting its first frame: that frame
// is the home page itself, themed and laid out, with the control panel's
// Shoot tab filled in, not a ground that the page replaces a turn later.
TEST_F(AppFrameTest, TheFirstFrameIsTheHomePage) {
    async::waitFor(appearance->setMode(ThemeMode::dark));
    FirstFrame first;
    first.expect();
    app = std::make_unique<KiravoApp>(*controller, *develop, *displays, *language, *appearance, update, prefs);
    first.watch(*app);
    ASSERT_NE(app->homePage(), nullptr) << "the page is made after the first frame";
    struct Seen {
        bool pageShown = false, styled = false, captureInPlace = false, shootTab = false;
    } seen;
    FirstPaint paint([&] {
        KiravoApp& w = *app;
        seen.pageShown = w.homePage()->isVisible() && w.homePage()->geometry() == w.rect();
        seen.styled = qApp->styleSheet() == buildTheme(Brightness::dark).styleSheet &&
                      QApplication::palette().color(QPalette::Window) == buildTheme(Brightness::dark).pageBackground;
        auto* capture = w.findChild<QPushButton*>("captureButton");
        seen.captureInPlace = capture && capture->isVisible() &&
                              w.rect().contains(QRect(capture->mapTo(&w, QPoint(0, 0)), capture->size())) &&
                              capture->width() > 100;
        auto* body = w.findChild<QScrollArea*>("panelBody");
        seen.shootTab = body && body->widget() && body->widget()->findChild<QWidget*>("shootName");
    });
    app->installEventFilter(&paint);
    app->resize(1280, 800);
    app->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.completed(); }, 5000)) << "no first frame";
    ASSERT_TRUE(paint.seen);
    EXPECT_TRUE(seen.pageShown) << "the page is not shown over the whole window";
    EXPECT_TRUE(seen.styled) << "the first frame is not in the theme's colours and style";
    EXPECT_TRUE(seen.captureInPlace) << "the Capture button is not laid out in the window";
    EXPECT_TRUE(seen.shootTab) << "the control panel's Shoot tab is empty";
    EXPECT_TRUE(app->homePage()->hasFocus()) << "the keys work without a click";
}

TEST_F(AppFrameTest, DutchReachesTheToolkitTextsAndEnglishTakesThemBack) {
    const QString dutchFile = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_nl.qm";
    if (!QFile::exists(dutchFile)) GTEST_SKIP() << "the toolkit's Dutch texts are not installed (" << dutchFile.toStdString() << ")";
    showApp();
    const QString undo = QCoreApplication::translate("QLineEdit", "&Undo");
    async::waitFor(language->setLanguage(QStringLiteral("nl")));
    settle();
    EXPECT_NE(QCoreApplication::translate("QLineEdit", "&Undo"), undo);
    auto* capture = app->findChild<QPushButton*>("captureButton");
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->toolTip(), "Opname");

    async::waitFor(language->setLanguage(QStringLiteral("en")));
    settle();
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "&Undo"), undo);
}

// Changes of look and language swap between the two strings objects; none
// is made (and kept for ever) per change.
TEST_F(AppFrameTest, ChangesOfLookAndLanguageMakeNoNewStringsObjects) {
    showApp();
    std::set<const AppLocalizations*> seen;
    for (int i = 0; i < 10; ++i) {
        async::waitFor(appearance->setMode(i % 2 ? ThemeMode::dark : ThemeMode::light));
        seen.insert(currentStringsPtr().get());
        async::waitFor(language->setLanguage(QString::fromLatin1(i % 2 ? "nl" : "en")));
        seen.insert(currentStringsPtr().get());
    }
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_LE(currentStringsPtr().use_count(), 4) << "copies of the current object pile up";
}

TEST_F(AppFrameTest, ANewLookKeepsTheTabAndWhereThePanelWasScrolled) {
    connectCamera();
    showApp();
    app->resize(1280, 560);  // low enough for the Shoot tab to scroll
    settle();
    auto body = [&] { return app->findChild<QScrollArea*>("panelBody"); };
    ASSERT_NE(body(), nullptr);
    QScrollBar* bar = body()->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 40) << "nothing to scroll";
    bar->setValue(40);

    async::waitFor(appearance->setMode(ThemeMode::dark));
    settle();
    ASSERT_NE(body(), nullptr);
    EXPECT_NE(body()->verticalScrollBar(), bar) << "the panel was not rebuilt";
    EXPECT_EQ(body()->verticalScrollBar()->value(), 40);
    EXPECT_EQ(app->homePage()->panelTab().value(), PanelTab::shoot);
}

// Closing the window would delete what is held with saving locally off: it
// asks once whether to keep it (in the shoot folder) or let it go; Cancel
// keeps the window open and asks again at the next close.
TEST_F(AppFrameTest, ClosingWithCapturesHeldWithSavingOffAsksWhetherToKeepThem) {
    using Unsaved = TetherController::UnsavedAtQuit;
    async::waitFor(controller->setSaveLocally(false));
    auto& camera = connectCamera();
    camera.send(savedEvent(writeFile(controller->tempDir() + "/S-0001.jpg")));
    ASSERT_EQ(controller->unsavedCaptures().size(), 1);
    auto question = [] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); };
    auto answer = [&](const char* button) {
        QDialog* dialog = question();
        if (!dialog) return false;
        auto* pressed = dialog->findChild<QPushButton*>(button);
        if (!pressed) return false;
        pressed->click();
        settle();
        return true;
    };
    const struct {
        const char* button;
        bool closes;
        Unsaved after;
    } cases[] = {
        {"confirmCancel", false, Unsaved::keep},
        {"choiceSecond", true, Unsaved::drop},
        {"choiceFirst", true, Unsaved::keep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        controller->setUnsavedAtQuit(Unsaved::keep);
        showApp();
        app->close();
        settle();
        EXPECT_TRUE(app->isVisible()) << "not before the answer";
        ASSERT_NE(question(), nullptr);
        EXPECT_EQ(question()->findChild<QLabel*>("confirmTitle")->text(), "Keep the capture that is not saved?");
        EXPECT_TRUE(question()->findChild<QPushButton*>("choiceFirst")->isDefault()) << "Enter loses nothing";
        ASSERT_TRUE(answer(c.button));
        EXPECT_EQ(app->isVisible(), !c.closes);
        EXPECT_EQ(controller->unsavedAtQuit(), c.after);
        if (!c.closes) {
            app->close();
            settle();
            EXPECT_NE(question(), nullptr) << "asked again";
            ASSERT_TRUE(answer("confirmCancel"));
        }
        EXPECT_EQ(QFile::exists(controller->tempDir() + "/S-0001.jpg"), true) << "the quit decides, not the window";
        app.reset();
    }

    // Nothing held: the window closes without a question.
    async::waitFor(controller->setSaveLocally(true));
    showApp();
    app->close();
    settle();
    EXPECT_EQ(question(), nullptr);
    EXPECT_FALSE(app->isVisible());
}

}  // namespace
}  // namespace kiravo::testing
