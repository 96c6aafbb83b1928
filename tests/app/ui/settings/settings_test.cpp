/*
 * Drives the settings menu, the pages it opens, the activity log and the control panel through the
 * fixture's controllers, and reads the results from widgets found by object name. A typical test
 * changes a controller, calls settle() and then looks the widgets up again, because a notification
 * may have replaced the ones it held. Tile titles are compared as shown, so the language in force
 * when the menu is built decides which title a test must ask for. The dialog height tests use a
 * fixture of their own, which opens one page over a bare host and plays the window manager by
 * resizing the dialog's native window.
 */
#include "../../support/shell_fixture.h"

#include "ui/settings/settings.h"
#include "ui/settings/settings_pages.h"
#include "state/tether_text.h"
#include "ui/shell/control_panel.h"

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <vector>

namespace kiravo::testing {
namespace {

class SettingsTest : public ShellFixture {
public:
    // The displays go in as a pointer, so that null can stand for an app without them; the other
    // controllers are dereferenced and must exist by now.
    SettingsControllers controllers(bool withDisplays = true) {
        return SettingsControllers{*controller, withDisplays ? displays.get() : nullptr, *language, *appearance};
    }
    // Title -> summary of every tile of a menu.
    static QMap<QString, QString> tiles(QWidget* menu) {
        // Keyed by the title in the current language. QMap::value() gives an empty string for a
        // missing title, so a test that a tile is absent has to ask contains().
        QMap<QString, QString> out;
        for (auto* tile : menu->findChildren<QWidget*>("menuTile")) {
            // A widget added to a visible parent also counts as hidden until it is shown, so a
            // call made before settle() can miss the new card as well as skip the old one.
            if (tile->parentWidget()->isHidden()) continue;  // the card being replaced
            out.insert(tile->accessibleName(), tile->accessibleDescription());
        }
        return out;
    }
    // The returned host owns the menu through Qt's parent link: the caller has to hold on to it
    // for as long as it uses `menu`. A second call points `menu` at the newer one.
    std::unique_ptr<QWidget> menuWindow(bool withDisplays = true) {
        auto host = std::make_unique<QWidget>();
        host->resize(1200, 800);
        auto* layout = new QVBoxLayout(host.get());
        menu = new SettingsMenu(controllers(withDisplays), host.get());
        layout->addWidget(menu);
        host->show();
        QCoreApplication::processEvents();
        return host;
    }
    // Runs the queued rebuild, then the layouts' queued showing of the new
    // widgets, then the deletion of the old ones.
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        // processEvents() leaves deferred deletions alone, so they are sent by hand. Without this
        // the replaced widgets would still be found by findChild(), and QPointers to them would
        // not turn null.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Not owned here; it dangles once the host from menuWindow() is gone.
    SettingsMenu* menu = nullptr;
};

TEST_F(SettingsTest, PagesOpenAsDialogsFrom900Wide) {
    // Both sides of the limit: 900 must give a dialog and no pushed page, 899 a pushed page and no
    // dialog.
    for (int width : {900, 899}) {
        SCOPED_TRACE(width);
        QWidget host;
        host.resize(width, 700);
        host.show();
        QWidget* page = openSettingsPage(&host, "Title", new QLabel("content"));
        EXPECT_EQ(qobject_cast<QDialog*>(page) != nullptr, width >= 900);
        EXPECT_EQ(qobject_cast<PushedPage*>(page) != nullptr, width < 900);
        page->close();
        // Runs what the close has queued while the host, which ends with this turn of the loop,
        // still exists.
        settle();
    }
}

TEST_F(SettingsTest, LandscapeSettingsButtonPushesTheMenuWhoseTilesOpenDialogs) {
    // The window is wider than 900, yet the menu itself must come as a pushed page; the page
    // behind its tile is what opens as a dialog.
    HomePage& page = showHome({1000, 500});
    auto* button = page.findChild<QPushButton*>("settingsButton");
    ASSERT_NE(button, nullptr);
    button->click();
    PushedPage* pushed = PushedPage::top(window.get());
    ASSERT_NE(pushed, nullptr);
    auto* tile = pushed->findChild<QPushButton*>("menuTile");
    ASSERT_NE(tile, nullptr);
    tile->click();
    EXPECT_NE(window->findChild<QDialog*>("settingsDialog"), nullptr);
}

TEST_F(SettingsTest, MenuSummariesFollowTheControllers) {
    auto host = menuWindow();
    auto t = tiles(menu);
    EXPECT_EQ(t.value("Preview"), "Newest capture on · auto-rotate on");
    EXPECT_EQ(t.value("Simulated cameras"), "Shown in the camera list");
    EXPECT_EQ(t.value("Appearance"), "Match system");
    // The part before the dot is left open. The format comes from the same label function and
    // strings, so a change of wording doesn't break this test.
    EXPECT_TRUE(t.value("Saving").endsWith(" · " + photoFormatLabel(currentStrings(), PhotoFormat::both)));

    async::waitFor(controller->setAutoSelectNewest(false));
    async::waitFor(controller->setSaveLocally(false));
    async::waitFor(appearance->setMode(ThemeMode::dark));
    // Reported after the three setting changes, so that it is the newest line when the Activity
    // tile is read.
    controller->report("camera failed", true);
    settle();
    t = tiles(menu);
    EXPECT_EQ(t.value("Preview"), "Newest capture off · auto-rotate on");
    EXPECT_EQ(t.value("Saving"), "Not saved locally");
    EXPECT_EQ(t.value("Appearance"), "Dark");
    EXPECT_EQ(t.value("Activity"), "camera failed") << "the newest line, even an error";
}

TEST_F(SettingsTest, TheActivitySummaryFollowsTheLanguageWhileLoggedLinesStayAsWritten) {
    // How the newest line came to the log, and its summary once Dutch is chosen.
    ScriptedConnection& camera = connectCamera();
    const QString photo = writeFile(shoot() + "/a.jpg", 2048);
    // The summary must follow the language where the line was logged with both wordings or as an
    // event, and stay put where it came as one plain string.
    const struct {
        const char* name;
        std::function<void()> log;
        const char* dutchSummary;
    } cases[] = {
        {"a saved photo", [&] { camera.send(savedEvent(photo, 2048)); }, "a.jpg opgeslagen (2 KB)"},
        {"a line of the controller's own",
         [&] { controller->reportLine(tether_text::line("Disconnected", "Verbinding verbroken")); },
         "Verbinding verbroken"},
        {"a camera's own message, in the one language it came in",
         [&] { controller->report(QStringLiteral("Busy"), true); }, "Busy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to English on every turn, since the turn before ended in Dutch; the line has to be
        // written in one language and read in the other.
        setCurrentStrings(lookupAppLocalizations(QLocale("en")));
        c.log();
        settle();
        // The front of the log is the newest line. It is copied before the switch to Dutch, as the
        // wording the page must still show.
        const QString written = controller->log().front().message;
        setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
        // The menu is made anew in the new language, as the app frame does.
        auto host = menuWindow();
        EXPECT_EQ(tiles(menu).value("Activiteit"), c.dutchSummary);
        std::unique_ptr<QWidget> page(activityLog(*controller));
        // The label holds rich text, so the logged line is escaped in the same way before it is
        // searched for.
        EXPECT_TRUE(page->findChild<QLabel*>("logLine")->text().contains(written.toHtmlEscaped()))
            << "the page keeps the line as it was written";
    }
}

TEST_F(SettingsTest, DisplaysTileCountsOpenWindowsAndIsMissingWithoutDisplays) {
    displays->setDisplaysForTest({{"a", "A (1920 x 1080)", true, {}}, {"b", "B", false, {}}, {"c", "C", false, {}}});
    {
        auto host = menuWindow();
        EXPECT_EQ(tiles(menu).value("Preview displays"), "Off");
        // One of the three displays, \"b\", is switched on while the menu is open, so the same
        // tile has to go from \"Off\" to \"1 of 3 in use\".
        async::waitFor(displays->setEnabled(displays->displays()[1], true));
        settle();
        EXPECT_EQ(tiles(menu).value("Preview displays"), "1 of 3 in use");
    }
    settle();
    auto host = menuWindow(false);
    EXPECT_FALSE(tiles(menu).contains("Preview displays"));
}

TEST_F(SettingsTest, SavingPageShowsFileNamesOnlyWhileSavingLocally) {
    std::unique_ptr<QWidget> page(savingSettings(*controller));
    EXPECT_NE(page->findChild<QWidget*>("fileNamesRow"), nullptr);
    async::waitFor(controller->setSaveLocally(false));
    // Built anew from the current setting, so this checks what the page is made with, not whether
    // an open page follows the change.
    page.reset(savingSettings(*controller));
    EXPECT_EQ(page->findChild<QWidget*>("fileNamesRow"), nullptr);
}

TEST_F(SettingsTest, AnEmptyTemplateStoresTheDefault) {
    // Starts from a template other than the default, so that finding the default at the end proves
    // that the empty field was stored as such.
    async::waitFor(controller->setNameTemplate("{name}"));
    QWidget host;
    host.show();
    auto* dialog = qobject_cast<QDialog*>(openTemplateDialog(&host, *controller));
    ASSERT_NE(dialog, nullptr);
    auto* field = dialog->findChild<QLineEdit*>("templateField");
    EXPECT_EQ(field->text(), "{name}");
    // The buttons get their places when the layout runs; before that, comparing their x positions
    // would say nothing.
    QApplication::processEvents();
    EXPECT_LT(dialog->findChild<QPushButton*>("templateCancel")->x(), dialog->findChild<QPushButton*>("templateSave")->x())
        << "Cancel comes before Save";
    EXPECT_TRUE(dialog->findChild<QLabel*>("templateHelp")->text().contains("{date}  YYYYMMDD    {time}  HHMMSS"));
    field->clear();
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(controller->nameTemplate(), "{date}-{title}-{seq}");
    std::unique_ptr<QWidget> page(savingSettings(*controller));
    EXPECT_EQ(page->findChild<QLabel*>("templateSubtitle")->text(), "{date}-{title}-{seq}");
}

// Opens a menu tile's page as a dialog and waits until it has the focus.
QDialog* openTile(SettingsMenu* menu, const QString& title) {
    // The title must be in the language the menu was built in. If no tile matches, nothing is
    // clicked and the caller gets null, unless the window already holds a settings dialog.
    for (auto* tile : menu->findChildren<QPushButton*>("menuTile"))
        if (tile->accessibleName() == title) tile->click();
    // Searched for under the window and not under the menu: the dialog belongs to the window,
    // which is why it can outlive the menu.
    auto* dialog = menu->window()->findChild<QDialog*>("settingsDialog");
    if (!dialog) return nullptr;
    // Keyboard focus exists only in an active window, so without this the hasFocus() and
    // focusWidget() checks of the typing test would fail.
    QApplication::setActiveWindow(dialog);
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog, 2000));
    return dialog;
}

TEST_F(SettingsTest, AnOpenPageOutlivesItsMenuAndFollowsTheLanguage) {
    // A change of language rebuilds the screens, the menu that opened a page
    // among them; the page stays open and rebuilds in the new language.
    auto host = menuWindow();
    // A QPointer turns null when the dialog is deleted, which makes the second ASSERT_TRUE a real
    // check that the page survived.
    QPointer<QDialog> dialog = openTile(menu, "Language");
    ASSERT_TRUE(dialog);
    // Deleted ahead of the language change, so the page must rebuild without help from its menu.
    // The host drops a deleted child by itself; `menu` must not be used after this.
    delete menu;
    async::waitFor(language->setLanguage(QStringLiteral("nl")));
    settle();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->findChild<QLabel*>("pageTitle")->text(), "Taal");
    EXPECT_EQ(dialog->windowTitle(), "Taal");
    auto* dutch = dialog->findChild<QRadioButton*>("language_nl");
    ASSERT_NE(dutch, nullptr);
    EXPECT_TRUE(dutch->isChecked());
}

TEST_F(SettingsTest, TypingOnTheSavingPageIsKeptThroughNotifications) {
    async::waitFor(controller->setShootName("Shoot"));
    auto host = menuWindow();
    QDialog* dialog = openTile(menu, "Saving");
    ASSERT_NE(dialog, nullptr);
    // Guarded, so that a rebuild shows as null: the field must survive the first notification and
    // be gone after the last.
    QPointer<QLineEdit> field = dialog->findChild<QLineEdit*>("shootName");
    ASSERT_TRUE(field);
    field->setFocus();
    // With the old name selected, the typed text replaces it; otherwise \"Wed\" would be added to
    // \"Shoot\".
    field->selectAll();
    // Typed as key presses because these mark the field as modified, which setText() would not do;
    // the test needs that mark to tell half-typed text from a settled name.
    QTest::keyClicks(field, "Wed");
    ASSERT_EQ(QApplication::focusWidget(), field.data());
    ASSERT_TRUE(field->isModified());
    controller->report("camera busy", true);
    settle();
    ASSERT_TRUE(field) << "the field being typed into was replaced";
    EXPECT_EQ(field->text(), "Wed");
    EXPECT_TRUE(field->hasFocus());
    EXPECT_EQ(controller->shootName(), "Shoot") << "half-typed text was taken";

    // The cursor stands after \"Wed\", so this makes \"Wedding\"; Return then hands the name to
    // the controller.
    QTest::keyClicks(field, "ding");
    QTest::keyClick(field, Qt::Key_Return);
    settle();
    EXPECT_EQ(controller->shootName(), "Wedding");
    // Confirmed, so the page rebuilds again on the next notification.
    controller->report("camera ready", false);
    settle();
    EXPECT_FALSE(field);
    auto* rebuilt = dialog->findChild<QLineEdit*>("shootName");
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->text(), "Wedding");
}

// The Saving dialog grows with its content: switching Save locally on adds
// the folder row, the formats and the file names, and none of it may end up
// behind an inner scroll bar while the dialog could still grow.
TEST_F(SettingsTest, TheSavingDialogFollowsItsContent) {
    // Starts from the shorter form of the page, so that `before` is the height the dialog must
    // grow from and come back to.
    async::waitFor(controller->setSaveLocally(false));
    auto host = menuWindow();
    QDialog* dialog = openTile(menu, "Saving");
    ASSERT_NE(dialog, nullptr);
    settle();
    auto* area = dialog->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    const int before = dialog->height();
    // A scroll bar whose maximum is 0 has nothing to scroll: the content fits the viewport.
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);

    async::waitFor(controller->setSaveLocally(true));
    // Two rounds, because the rebuilt content has to be laid out before the dialog's height can
    // follow it.
    settle();
    settle();
    ASSERT_NE(dialog->findChild<QWidget*>("fileNamesRow"), nullptr);
    EXPECT_GT(dialog->height(), before);
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << "the content is cut off behind a scroll bar";

    async::waitFor(controller->setSaveLocally(false));
    settle();
    settle();
    EXPECT_EQ(dialog->height(), before) << "and shrinks back";
}

// A dialog is as high as its content: a short page (three language
// choices, Saving with Save locally off) ends under its last row instead of
// standing over an empty band of the page's colour.
struct ShortPageCase {
    // Becomes the end of the test's name, where GoogleTest takes letters, digits and underscores.
    const char* name;
    const char* tile;
};
// GoogleTest finds this by argument type and prints the case's name in failures instead of the
// bytes of its pointers.
void PrintTo(const ShortPageCase& c, std::ostream* os) { *os << c.name; }

class ShortSettingsPage : public SettingsTest, public ::testing::WithParamInterface<ShortPageCase> {};

TEST_P(ShortSettingsPage, LeavesNoEmptyBandUnderItsContent) {
    // Needed for the Saving case, whose page is short in this state; the other pages are opened
    // under the same setting.
    async::waitFor(controller->setSaveLocally(false));
    auto host = menuWindow();
    QDialog* dialog = openTile(menu, GetParam().tile);
    ASSERT_NE(dialog, nullptr);
    settle();
    settle();
    auto* area = dialog->findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    // What the content asks for, against the room it got. Up to 8 px may be left over: a content
    // of 300 passes in a viewport of 308 and fails in one of 309. The scroll bar check covers the
    // opposite error, a dialog that is too low.
    const int content = area->widget()->sizeHint().height();
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
    EXPECT_LE(area->viewport()->height() - content, 8)
        << "the dialog is " << dialog->height() << " high for " << content << " of content";
}

INSTANTIATE_TEST_SUITE_P(Pages, ShortSettingsPage,
                         ::testing::Values(ShortPageCase{"language", "Language"},
                                           ShortPageCase{"appearance", "Appearance"},
                                           ShortPageCase{"saving_not_locally", "Saving"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A settings dialog's height against the window manager's answers. An
// answer is given as a window manager gives it: set on the dialog's window,
// so that the dialog learns the size only as the window system reports it,
// late, as it learns openbox's answer to an older resize under load.
class SettingsDialogHeight : public ::testing::Test {
protected:
    void SetUp() override {
        // Wide enough, at 900 or more, for the page to open as a dialog; a pushed page would fail
        // the cast below.
        host.resize(1000, 760);
        host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
        content = new QWidget;
        // The tests steer the dialog's height through this minimum.
        content->setMinimumHeight(220);
        dialog = qobject_cast<QDialog*>(openSettingsPage(&host, "Title", content));
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        SettingsTest::settle();
        // Taken after the dialog has settled, as the height that later answers are measured
        // against.
        fitted = dialog->height();
    }
    void answer(int height) {
        // Position and width are kept, so the height is all that changes.
        QRect rect = dialog->geometry();
        rect.setHeight(height);
        dialog->windowHandle()->setGeometry(rect);
    }
    // The heights the window system reported, and the ones the dialog asked for.
    struct Resizes : QObject {
        std::vector<int> reported, asked;
        std::function<void()> onAsk;
        bool eventFilter(QObject* watched, QEvent* event) override {
            // Spontaneous events come from the window system, the others from a resize made by the
            // program. The widget already has its new size when the event arrives, so its height
            // can be read here.
            if (event->type() == QEvent::Resize) {
                auto* widget = static_cast<QWidget*>(watched);
                (event->spontaneous() ? reported : asked).push_back(widget->height());
                // Lets a test reply to each of the dialog's own resizes.
                if (!event->spontaneous() && onAsk) onAsk();
            }
            // The event goes on to the dialog, which must react to it as usual.
            return false;
        }
    };

    QWidget host;
    QWidget* content = nullptr;
    QDialog* dialog = nullptr;
    int fitted = 0;
};

TEST_F(SettingsDialogHeight, TheHeightIsTheContentsAndTheUserCannotDragIt) {
    auto* area = dialog->findChild<QScrollArea*>();
    EXPECT_LE(area->viewport()->height() - area->widget()->sizeHint().height(), 8) << "as high as its content";
    // Equal minimum and maximum leave no height to drag to, and they must move along when the
    // content changes.
    EXPECT_EQ(dialog->minimumHeight(), fitted);
    EXPECT_EQ(dialog->maximumHeight(), fitted);
    content->setMinimumHeight(300);
    SettingsTest::settle();
    // The content's minimum went from 220 to 300, so the dialog must gain the same 80.
    EXPECT_EQ(dialog->height(), fitted + 80) << "it follows its content";
    EXPECT_EQ(dialog->minimumHeight(), dialog->height());
    EXPECT_EQ(dialog->maximumHeight(), dialog->height());
}

// The reported fault: the answer to the size the dialog was shown at came
// after its fit to a shorter content, and the dialog stood 76 px too high
// over an empty band. A late answer to a shorter size is the same fault.
TEST_F(SettingsDialogHeight, ALateAnswerGivesWayToTheContentsHeight) {
    // One answer too high and one too low, as the way back must work in both directions.
    for (int late : {fitted + 76, fitted - 60}) {
        SCOPED_TRACE(late);
        Resizes resizes;
        dialog->installEventFilter(&resizes);
        answer(late);
        const bool back = QTest::qWaitFor([&] {
            // The late height must have been reported first; without that condition the wait would
            // end at once, with the dialog still at its old height. The native window is checked
            // too, because it can differ from the widget.
            return std::count(resizes.reported.begin(), resizes.reported.end(), late) > 0 &&
                   dialog->height() == fitted && dialog->windowHandle()->height() == fitted;
        }, 2000);
        EXPECT_TRUE(back) << "the window system reported " << ::testing::PrintToString(resizes.reported)
                          << ", the dialog is " << dialog->height() << " high for " << fitted;
        dialog->removeEventFilter(&resizes);
    }
}

// A window manager that keeps a height of its own (answers every resize
// with it) is asked a few times, not for ever, and the dialog takes it.
TEST_F(SettingsDialogHeight, AWindowManagerThatKeepsItsOwnHeightIsNotAskedForEver) {
    const int own = fitted + 76;
    Resizes resizes;
    // Queued, so that the answer comes after the dialog's resize has finished and not in the
    // middle of it. With the dialog as context, a call still waiting is dropped if the dialog is
    // deleted.
    resizes.onAsk = [&] { QMetaObject::invokeMethod(dialog, [&] { answer(own); }, Qt::QueuedConnection); };
    dialog->installEventFilter(&resizes);
    answer(own);
    // A fixed number of turns, because an endless exchange of resizes would never fall quiet to be
    // waited for.
    for (int i = 0; i < 200; ++i) QCoreApplication::processEvents();
    const size_t asks = resizes.asked.size();
    EXPECT_GE(asks, 1u);
    EXPECT_LE(asks, 6u);
    // As many turns again: the count must stand still, which tells a dialog that has given up from
    // one that asks slowly.
    for (int i = 0; i < 200; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(resizes.asked.size(), asks) << "it still asks";
    EXPECT_EQ(dialog->height(), own);
    dialog->removeEventFilter(&resizes);
}

// The newest line names a folder (where photos were kept): it is shown from
// the home folder as "~" and, where the tile is narrow, cut in its middle,
// so that the words and the folder's own name stay.
TEST_F(SettingsTest, AFolderInTheActivitySummaryIsCutInItsMiddle) {
    const QByteArray home = qgetenv("HOME");
    // Makes the fixture's root the home folder, so that the path below should be shown from \"~\";
    // the old value is put back at the end.
    qputenv("HOME", root.path().toUtf8());
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    const QString folder = root.path() + "/Pictures/Kiravo/Bruiloft Morvel en familie/Niet geüpload";
    controller->reportLine(tether_text::folderLine("Kept 1 photo that was not uploaded in {folder}",
                                                   "1 foto die niet is geüpload, bewaard in {folder}", folder));
    auto host = menuWindow();
    // As wide as the control panel's pushed page, and wider.
    for (int width : {380, 640}) {
        SCOPED_TRACE(width);
        host->resize(width, 800);
        settle();
        QLabel* summary = nullptr;
        QWidget* activity = nullptr;
        for (auto* tile : menu->findChildren<QWidget*>("menuTile"))
            if (tile->accessibleName() == "Activiteit") summary = (activity = tile)->findChild<QLabel*>("tileSummary");
        ASSERT_NE(summary, nullptr);
        const QString shown = summary->text();
        EXPECT_TRUE(shown.startsWith(QString::fromUtf8("1 foto die"))) << shown.toStdString();
        // The beginning and the end are both checked, so a cut at either end of the line would
        // fail.
        EXPECT_TRUE(shown.endsWith(QString::fromUtf8("/Niet geüpload"))) << shown.toStdString();
        EXPECT_TRUE(shown.contains(QChar(0x2026))) << "cut, at a width of " << summary->width();
        EXPECT_FALSE(shown.contains(root.path())) << "the home folder is shown as ~";
        // The tooltip has the full path, though still with \"~\" for the home folder.
        EXPECT_EQ(activity->toolTip(),
                  QString::fromUtf8("1 foto die niet is geüpload, bewaard in ~/Pictures/Kiravo/Bruiloft Morvel en "
                                    "familie/Niet geüpload"))
            << "the whole line over the tile";
    }
    // A line that fits needs no tooltip.
    controller->report("camera ready");
    settle();
    for (auto* tile : menu->findChildren<QWidget*>("menuTile"))
        if (tile->accessibleName() == "Activiteit") EXPECT_EQ(tile->toolTip(), QString());
    qputenv("HOME", home);
}

TEST_F(SettingsTest, ActivityPageShowsAtMostTheHundredNewest) {
    for (int i = 0; i < 150; ++i) controller->report(QStringLiteral("line %1").arg(i), i % 2 == 0);
    std::unique_ptr<QWidget> page(activityLog(*controller));
    auto lines = page->findChildren<QLabel*>("logLine");
    ASSERT_EQ(lines.size(), 100);
    EXPECT_TRUE(lines.front()->text().contains("line 149"));
    // The log's time is converted before it is compared, since the page shows local time.
    EXPECT_TRUE(lines.front()->text().contains(controller->log().front().time.toLocalTime().toString("HH:mm:ss")));
}

TEST_F(SettingsTest, ActivityLinesAreShownAsPlainText) {
    controller->report("<b>not bold</b>");
    std::unique_ptr<QWidget> page(activityLog(*controller));
    auto* line = page->findChild<QLabel*>("logLine");
    // The markup must arrive escaped in the label's text, or the label would render the message in
    // bold.
    EXPECT_TRUE(line->text().contains("&lt;b&gt;not bold&lt;/b&gt;"));
}

TEST(LanguageLabel, NamesTheChoice) {
    AppLocalizationsEn en;
    AppLocalizationsNl nl;
    EXPECT_EQ(languageLabel(en, QStringLiteral("en")), "English");
    EXPECT_EQ(languageLabel(nl, QStringLiteral("nl")), "Nederlands");
    // A language without a name of its own is shown by its code.
    EXPECT_EQ(languageLabel(en, QStringLiteral("de")), "de");
    // Worked out from the machine's locale so that the test passes anywhere: a Dutch system gives
    // \"Nederlands\", a German one \"English\".
    QString system = LanguageController::systemLocale().language() == QLocale::Dutch ? "Nederlands" : "English";
    EXPECT_EQ(languageLabel(en, std::nullopt), "System (" + system + ")");
    EXPECT_EQ(languageLabel(nl, std::nullopt), "Systeem (" + system + ")");
    EXPECT_EQ(appearanceLabel(nl, ThemeMode::system), "Zoals systeem");
}

using ControlPanelTest = SettingsTest;

TEST_F(ControlPanelTest, EachTabStartsScrolledToTheTop) {
    for (int i = 0; i < 120; ++i) controller->report(QStringLiteral("line %1").arg(i));
    HomePage& page = showHome({1200, 600});
    page.panelTab().setValue(PanelTab::settings);
    auto* body = page.findChild<QScrollArea*>("panelBody");
    ASSERT_NE(body, nullptr);
    // Forces a range to scroll through; in a page that fits, the value 500 would be clamped to 0
    // and the test would pass without proving anything.
    body->widget()->setMinimumHeight(3000);
    body->verticalScrollBar()->setValue(500);
    // Leaves the tab and comes back, as the reset is tied to the change of tab.
    page.panelTab().setValue(PanelTab::develop);
    page.panelTab().setValue(PanelTab::settings);
    QCoreApplication::processEvents();
    EXPECT_EQ(body->verticalScrollBar()->value(), 0);
}

TEST_F(ControlPanelTest, DevelopTabShowsItsDotWhileTheLookIsNotNeutral) {
    HomePage& page = showHome({1200, 800});
    auto* tab = page.findChild<QPushButton*>("tabDevelop");
    ASSERT_NE(tab, nullptr);
    EXPECT_FALSE(tab->property("dot").toBool());
    develop->update(DevelopSettings().withExposure(0.5));
    // Read without running events first, so the dot has to be set during the update itself.
    EXPECT_TRUE(tab->property("dot").toBool());
    EXPECT_FALSE(develop->settings().isNeutral());
}

TEST_F(ControlPanelTest, ExposureSectionAndShootButtonsFollowTheConnection) {
    HomePage& page = showHome({1200, 800});
    auto* exposure = page.findChild<QWidget*>("exposureSection");
    auto* capture = page.findChild<QPushButton*>("captureButton");
    auto* live = page.findChild<QPushButton*>("liveViewButton");
    ASSERT_TRUE(exposure && capture && live);
    // isHidden() asks about the section's own state, whether or not its parents are on screen.
    EXPECT_TRUE(exposure->isHidden());
    EXPECT_FALSE(capture->isEnabled());
    EXPECT_FALSE(live->isEnabled());

    auto& connection = connectCamera();
    auto props = event(wire::CameraEventKind::properties);
    wire::CameraPropertyInfo battery;
    battery.kind = wire::PropertyKind::battery;
    props.properties = std::make_shared<std::vector<wire::CameraPropertyInfo>>(std::vector{battery});
    connection.send(props);
    EXPECT_TRUE(exposure->isHidden()) << "the battery alone is no exposure control";
    wire::CameraPropertyInfo iso;
    iso.kind = wire::PropertyKind::iso;
    // A new list is made for the second event, so the one shared with the first stays as it was
    // sent.
    props.properties = std::make_shared<std::vector<wire::CameraPropertyInfo>>(std::vector{battery, iso});
    connection.send(props);
    EXPECT_FALSE(exposure->isHidden());
    EXPECT_TRUE(capture->isEnabled());
    EXPECT_TRUE(live->isEnabled());
    EXPECT_EQ(live->accessibleName(), "Live view");
}

}  // namespace
}  // namespace kiravo::testing
