// What the develop panel's buttons start: loading a `.cube` file (a good
// one, one that is no LUT, one that cannot be read, one that cannot be kept;
// on the load's worker, with its progress and Cancel), saving the look as a
// preset and deleting the active preset after asking.
#include "develop_panel_fixture.h"

#include "develop/luts_load.h"
#include "kit/labels.h"
#include "kit/messages.h"
#include "ui/presets/import_progress.h"
#include "ui/presets/preset_dialogs.h"
#include "ui/presets/preset_field.h"

#include "../../support/bounded_wait.h"
#include "../../support/no_window_manager.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include <sys/stat.h>

namespace kiravo::testing {
namespace {

const QByteArray kIdentityCube =
    "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// A 33-point cube cut in the middle of its 17,969th data line.
QByteArray halfOf33() {
    // A size of 33 asks for 33³ = 35,937 lines, so 17,968 whole ones are just under half. The
    // unfinished last line has no line end and is not counted, which is why the Dutch case expects
    // 17.968 and not 17.969.
    QByteArray text = "LUT_3D_SIZE 33\n";
    for (int i = 0; i < 17968; ++i) text += "0.5 0.5 0.5\n";
    return text + "0.5247";
}

// How far the LUT store is set up before the load: not initialised at all, initialised on a folder
// of its own, or initialised and then robbed of that folder so that keeping a file fails.
enum class Store { none, folder, folderGone };

// One picked file and what must come of it. A row sets either lutName or snack, and the other
// stays null; a row with a lutName must have content, because the test works out the expected id
// from those bytes.
struct LutCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold letters
    // and digits only.
    const char* name;
    const char* fileName;
    std::optional<QByteArray> content;  // none: no such file
    Store store;
    const char* lutName;  // what the look names the LUT; null when the look stays
    const char* snack;    // the start of the snack bar's message; null for none
    // Runs the load itself under the Dutch strings; the panel is built before the switch.
    bool dutch = false;
};

// GoogleTest finds this by the type's namespace. Without it a failing row would be printed as the
// raw bytes of the struct.
void PrintTo(const LutCase& c, std::ostream* os) { *os << c.name; }

class LoadLutTable : public DevelopPanelFixture, public ::testing::WithParamInterface<LutCase> {
protected:
    // Lives until after TearDown, so the picked file and the store's folder are still there while
    // the store is reset.
    QTemporaryDir dir;
};

// Presses the real Load button, which hands back nothing to wait for, so the end of the load is
// read from its effects: a changed look or a message.
TEST_P(LoadLutTable, AppliesAGoodFileAndLeavesTheLookForAnyOther) {
    const LutCase& c = GetParam();
    ASSERT_TRUE(dir.isValid());
    // The store gets the subfolder "data", apart from the picked file, so that listing the store's
    // files later does not find the test's own input.
    if (c.store != Store::none) async::waitFor(LutStore::init(dir.filePath(QStringLiteral("data"))));
    // The order matters: the store has to be initialised first, so that it still counts on a
    // folder which is then no longer there.
    if (c.store == Store::folderGone) {
        ASSERT_TRUE(QDir(*LutStore::folder()).removeRecursively());
    }
    const QString path = dir.filePath(QString::fromUtf8(c.fileName));
    // A row without content still hands its path to the chooser, but nothing is written there. For
    // the others the file closes at the end of this block, so its bytes are on disk before the
    // load reads them.
    if (c.content) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(*c.content);
    }
    // Takes the place of the file dialog and answers at once with the path. It holds its own copy
    // of the path and stays set until the fixture's TearDown puts an empty function there.
    setLutFileChooser([path](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return path; });
    // Both values differ from the defaults, so a look that was reset by a failed load, or an
    // amount put back to 100 by a good one, would show up in the comparison.
    const DevelopSettings before = DevelopSettings().withContrast(12).withLutAmount(40);
    develop.update(before);
    showPanel();
    // The Load button is made when the group opens; before that lutLoadButton() gives null.
    open(DevelopGroup::lut);

    if (c.dutch) setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    panel->lutLoadButton()->click();
    const bool ended = spinUntil([&] { return develop.settings() != before || SnackBar::current(host.get()); },
                                 std::chrono::seconds(5));
    // Back to English before the assertion below: a failing ASSERT leaves the function, and the
    // tests that follow would run with Dutch strings.
    setCurrentStrings(lookupAppLocalizations(QLocale("en")));
    ASSERT_TRUE(ended);
    SnackBar* snack = SnackBar::current(host.get());
    if (c.lutName) {
        // The whole look is compared, so a load that touched any other field fails too. The id is
        // worked out from the file's bytes, not from its path or title.
        EXPECT_EQ(develop.settings(), before.withLut(LutStore::idOf(QByteArrayView(*c.content)))
                                          .withLutName(QString::fromUtf8(c.lutName)))
            << "the amount stays as it was";
        EXPECT_EQ(snack, nullptr);
        EXPECT_EQ(panel->lutName()->text(), QString::fromUtf8(c.lutName));
        EXPECT_EQ(panel->lutName()->textFormat(), Qt::PlainText);
        EXPECT_TRUE(slider("lutAmount")->isVisible());
        // Rows without a store still expect the LUT to be applied; a kept copy, named after the
        // id, can be looked for only where there is a folder.
        if (c.store == Store::folder) {
            EXPECT_TRUE(QFile::exists(*LutStore::folder() + "/" + develop.settings().lut() + ".cube"));
        }
    } else {
        EXPECT_EQ(develop.settings(), before);
        ASSERT_NE(snack, nullptr);
        // Compared by its start, because the row that cannot be stored goes on with a reason that
        // the table does not spell out.
        EXPECT_TRUE(snack->message().startsWith(QString::fromUtf8(c.snack))) << snack->message().toStdString();
        // Written as it was read, a refused file leaves nothing behind.
        if (c.store == Store::folder)
            EXPECT_EQ(QDir(*LutStore::folder()).entryList(QDir::Files | QDir::Hidden), QStringList());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LoadLutTable,
    ::testing::Values(
        LutCase{"titledFileTakesItsTitle", "look.cube", "TITLE \"Teal & Orange\"\n" + kIdentityCube, Store::folder,
                "Teal & Orange", nullptr},
        LutCase{"markupInATitleIsShownAsText", "marked.cube", "TITLE \"<b>Bold</b>\"\n" + kIdentityCube, Store::none,
                "<b>Bold</b>", nullptr},
        LutCase{"untitledFileTakesItsNameWhateverTheCaseOfCube", "Film.CUBE", kIdentityCube, Store::none, "Film",
                nullptr},
        // A text the parser refuses is told with the parser's reason.
        LutCase{"textThatIsNoLut", "notes.cube", QByteArray("TITLE \"Only a title\"\n"), Store::none, nullptr,
                "notes.cube is not a .cube LUT (Not a .cube file)."},
        // A file cut short is told as such, with what it holds; a fault of
        // one line names the line.
        LutCase{"cutShortAtALineEnd", "short.cube", QByteArray("LUT_3D_SIZE 2\n0 0 0\n"), Store::none, nullptr,
                "short.cube is cut short or damaged: it holds 1 of the 8 values its size says."},
        LutCase{"cutShortInALine", "cut.cube", kIdentityCube.left(kIdentityCube.size() - 3), Store::folder, nullptr,
                "cut.cube is cut short or damaged: it holds 7 of the 8 values its size says."},
        LutCase{"cutShortCountsInDutch", "half33.cube", halfOf33(), Store::none, nullptr,
                "half33.cube is afgebroken of beschadigd: het bevat 17.968 van de 35.937 waarden die de grootte "
                "aangeeft.",
                true},
        LutCase{"oneValueTooMany", "more.cube", kIdentityCube + "1 1 1\n", Store::none, nullptr,
                "more.cube is damaged: it holds 9 values, more than the 8 its size says."},
        LutCase{"sizeOutOfRange", "size.cube", QByteArray("LUT_3D_SIZE 300\n0 0 0\n"), Store::none, nullptr,
                "size.cube is not a .cube LUT (its size is out of range)."},
        LutCase{"lineThatIsNoLutLine", "bad.cube", "LUT_3D_SIZE 2\n0 0 0\n0 0 0 0\n" + kIdentityCube.mid(20),
                Store::none, nullptr, "bad.cube is not a .cube LUT (line 3 is unexpected: 0 0 0 0)."},
        LutCase{"numberThatDoesNotRead", "comma.cube", QByteArray("LUT_3D_SIZE 2\n0,5 0 0\n"), Store::none, nullptr,
                "comma.cube is not a .cube LUT (line 2 holds an invalid number: 0,5)."},
        LutCase{"reasonInDutch", "komma.cube", QByteArray("# x\nLUT_3D_SIZE 2\n0,5 0 0\n"), Store::none, nullptr,
                "komma.cube is geen .cube-LUT (regel 3 bevat een ongeldig getal: 0,5).", true},
        LutCase{"unreadableFile", "gone.cube", std::nullopt, Store::none, nullptr, "gone.cube is not a .cube LUT."},
        LutCase{"oneLongLine", "line.cube", QByteArray(70000, '1'), Store::folder, nullptr,
                "line.cube is not a .cube LUT (line 1 is too long)."},
        LutCase{"oneLongLineInDutch", "regel.cube", "TITLE " + QByteArray(70000, 'T'), Store::none, nullptr,
                "regel.cube is geen .cube-LUT (regel 1 is te lang).", true},
        LutCase{"soundLutThatCannotBeKeptIsNotApplied", "keep.cube", kIdentityCube, Store::folderGone, nullptr,
                "keep.cube could not be stored: "}),
    [](const auto& info) { return std::string(info.param.name); });

// Picked by mistake, a FIFO held the window for ever and /dev/zero filled
// the memory: the size check read 0 for both.
TEST_F(DevelopPanelFixture, AFifoOrADevicePickedAsALutIsRefusedAtOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath(QStringLiteral("pipe.cube"));
    // Nothing opens the writing end, so a plain blocking open for reading would wait on this pipe
    // without end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    showPanel();
    // The second of each pair is the last part of the path, which is how the message names the
    // file.
    for (const auto& [path, name] : {std::pair{pipe, "pipe.cube"}, std::pair{QStringLiteral("/dev/zero"), "zero"}}) {
        setLutFileChooser([path](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return path; });
        // Calls the load directly, so the LUT group need not be open, and with a time limit, so a
        // load that keeps waiting is reported as a failure.
        ASSERT_TRUE(finishesWithin(loadLut(panel, develop), 5000)) << name;
        EXPECT_EQ(develop.settings(), DevelopSettings()) << name;
        SnackBar* snack = SnackBar::current(host.get());
        ASSERT_NE(snack, nullptr) << name;
        EXPECT_EQ(snack->message(), QString::fromUtf8(name) + " is not a .cube LUT.");
        // The next round asks for the current message again and must not find this one.
        delete snack;
    }
}

// ---- the load's worker and its window ----

class LutLoadWindow : public DevelopPanelFixture {
protected:
    // A failing ASSERT here skips the test's body but TearDown still runs, so it has to cope with
    // a half-finished set-up.
    void SetUp() override {
        DevelopPanelFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        // With no delay the window shows even for a load that would otherwise end before it
        // appeared. TearDown puts the earlier delay back.
        ImportProgress::setDelay(std::chrono::milliseconds(0));
        QFile f(dir.filePath(QStringLiteral("look.cube")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The title is what the finished load must show as the LUT's name.
        f.write("TITLE \"Held\"\n" + kIdentityCube);
        const QString path = f.fileName();
        setLutFileChooser([path](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return path; });
        // Holds the worker until the test lets it go or cancels, having
        // told a quarter of progress: the window is seen while the UI thread
        // runs, whatever the machine's speed.
        setLutFileReader([this](const LutFileRequest& r, LutLoadControl& control) {
            // This runs on the load's worker while the test runs on the UI thread, which is why
            // the members it touches are atomics.
            readOn = QThread::currentThread();
            control.setProgress(0.25);
            // Bounds the hold, so a test that neither cancels nor lets go ends with a failure
            // instead of keeping the worker for good.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!control.cancelled() && !letGo && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            // Noted after the hold ends, which may be later than the moment the UI side is done
            // with a cancelled load; the cancel test therefore waits for this flag.
            sawCancel = control.cancelled();
            // The real reader does the rest with the same control, so a load that was let go gives
            // a real LUT and a cancelled one enters it already cancelled.
            auto loaded = readLutFile(r, control);
            return loaded;
        });
    }
    void TearDown() override {
        // The worker is never left waiting on this fixture.
        letGo = true;
        // Still ticking if the window never showed, because it stops itself only on a match.
        driver.stop();
        // The reader holds a pointer to this fixture, so it has to be out of use before the
        // fixture goes.
        setLutFileReader({});
        ImportProgress::setDelay(delay);
        DevelopPanelFixture::TearDown();
    }
    // Calls `act` with the load's window once it shows the worker's progress.
    void whenProgressShows(std::function<void(QWidget*)> act) {
        // Call this before the load starts and once a test: the timer ticks while the test waits
        // for the load, and a second call would connect a second action to the same timer.
        driver.setInterval(10);
        driver.callOnTimeout([this, act] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() != u"importProgress" || !w->isVisible()) continue;
                const int value = w->findChild<QProgressBar*>("importProgressBar")->value();
                // Skips the window while its bar is still at the start, so that the action does
                // not run before the worker's progress has arrived.
                if (value <= 0) continue;
                shownAt = value;
                title = w->windowTitle();
                // Stopped before the action, which may close the window or let events run; another
                // tick would act twice. The return then leaves the list of windows, whose pointers
                // may no longer hold.
                driver.stop();
                act(w);
                return;
            }
        });
        driver.start();
    }

    QTemporaryDir dir;
    QTimer driver;
    // Null until the worker has run the reader.
    std::atomic<QThread*> readOn{nullptr};
    std::atomic<bool> letGo{false}, sawCancel{false};
    // Stays -1 when no window showed progress, so the check for 250 fails then. This and the title
    // are written by the timer on the UI thread and need no atomic.
    int shownAt = -1;
    QString title;
    // Read while the fixture is constructed, before SetUp sets the delay to zero.
    const std::chrono::milliseconds delay = ImportProgress::delay();
};

TEST_F(LutLoadWindow, ReadsOffTheUiThreadShowsItsProgressAndCancelChangesNothing) {
    const DevelopSettings before = DevelopSettings().withContrast(12);
    develop.update(before);
    showPanel();
    whenProgressShows([](QWidget* window) { window->findChild<QPushButton*>("importCancel")->click(); });
    ASSERT_TRUE(finishesWithin(loadLut(panel, develop), 10000));
    // The reader told 0.25, and the bar counts in thousandths: 0.25 × 1000 = 250.
    EXPECT_EQ(shownAt, 250);
    EXPECT_EQ(title, QStringLiteral("Loading LUT…"));
    // Checked first, since a null thread would also differ from the UI thread and pass the next
    // line without any reader having run.
    EXPECT_NE(readOn.load(), nullptr);
    EXPECT_NE(readOn.load(), QThread::currentThread());
    EXPECT_EQ(develop.settings(), before);
    EXPECT_EQ(SnackBar::current(host.get()), nullptr);
    EXPECT_TRUE(spinUntil([&] { return sawCancel.load(); }, std::chrono::seconds(10)));
    // A cancelled file takes no room in the store's memory either.
    EXPECT_EQ(LutStore::cachedBytes(), 0);
}

// Under a window manager that activates nothing when a dialog goes, the
// keyboard came back to no window after the load's window closed, and Space
// captured nothing until a click. The Load button that had the focus is
// hidden once a LUT is in (its row shows the LUT instead), so the focus is
// somewhere in the window: what counts is that the window has the keys.
TEST_F(LutLoadWindow, AFinishedLoadGivesTheKeyboardBackToTheWindow) {
    NoWindowManager noWindowManager;
    showPanel();
    open(DevelopGroup::lut);
    // Qt reports a focus widget only within the active window, so the window is activated before
    // the button gets the focus.
    QApplication::setActiveWindow(host.get());
    ASSERT_NE(panel->lutLoadButton(), nullptr);
    panel->lutLoadButton()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(spinUntil([&] { return QApplication::focusWidget() == panel->lutLoadButton(); }, std::chrono::seconds(2)));
    // The window manager activates the load's window as it shows.
    whenProgressShows([this](QWidget* window) {
        // Takes the activation away from the panel's window, so that it has to be given back. The
        // worker is let go afterwards, as its end closes this window.
        QApplication::setActiveWindow(window);
        letGo = true;
    });
    ASSERT_TRUE(finishesWithin(loadLut(panel, develop), 10000));
    EXPECT_EQ(shownAt, 250);
    EXPECT_FALSE(sawCancel);
    EXPECT_EQ(develop.settings().lutName(), QStringLiteral("Held"));
    // Waits, because activation and focus may come back some events after the load has finished.
    // Both are asked for: an active window without a focus widget would take no keys.
    EXPECT_TRUE(spinUntil([&] {
        QWidget* focused = QApplication::focusWidget();
        return host->isActiveWindow() && focused && focused->window() == host.get();
    }, std::chrono::seconds(2)))
        << "active: " << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className() : "none");
}

TEST_F(DevelopPanelFixture, CancellingTheLutChooserChangesNothing) {
    // No path is the answer of a chooser that was dismissed; it must end without a message, unlike
    // a file that fails.
    setLutFileChooser([](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; });
    showPanel();
    ASSERT_TRUE(finishesWithin(loadLut(panel, develop), 5000));
    EXPECT_EQ(develop.settings(), DevelopSettings());
    EXPECT_EQ(SnackBar::current(host.get()), nullptr);
}

TEST_F(DevelopPanelFixture, RealCubeFilesLoad) {
    const QString luts = QStringLiteral(KIRAVO_TESTDATA_DIR "/luts");
    // Skipped and not failed where the folder of test LUTs is absent.
    if (!QDir(luts).exists()) GTEST_SKIP() << "no test LUTs at " << luts.toStdString();
    showPanel();
    for (const char* file : {"colour/iridas_cube/Colour_Correct.cube", "colour/resolve_cube/Three_Dimensional_Table_With_Shaper.cube",
                             "ocio-baked/lustre33_as_resolve_cube_17.cube"}) {
        const QString path = luts + "/" + file;
        setLutFileChooser([path](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return path; });
        // Each file starts from a look without a LUT; otherwise the id and name left by the one
        // before would satisfy the checks.
        develop.reset();
        ASSERT_TRUE(finishesWithin(loadLut(panel, develop), 10000));
        EXPECT_FALSE(develop.settings().lut().isEmpty()) << file;
        EXPECT_FALSE(develop.settings().lutName().isEmpty()) << file;
        EXPECT_EQ(SnackBar::current(host.get()), nullptr) << file;
    }
}

// ---- save and delete ----

class PresetActions : public DevelopPanelFixture {
protected:
    // Calls `answer` with the first shown dialog of that type, as soon as
    // one shows (within five seconds).
    template <class Dialog, class Answer>
    void whenShown(Answer answer) {
        // The window owns the timer, so showPanel() must come first; a poll that is still waiting
        // then goes with the window.
        auto* poll = new QTimer(host.get());
        // 500 ticks of 10 ms are the five seconds. The count is shared because the lambda cannot
        // change a plain copy it captured.
        auto left = std::make_shared<int>(500);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, left, answer] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                auto* dialog = qobject_cast<Dialog*>(w);
                if (!dialog || !dialog->isVisible()) continue;
                // Stopping keeps a second tick from answering again, and the deletion waits for
                // the event loop, so the lambda that holds the answer outlives the call below.
                poll->deleteLater();
                poll->stop();
                answer(dialog);
                return;
            }
            // Gives up without failing anything itself; the dialog stays unanswered and the test's
            // own time limit reports it.
            if (--*left == 0) poll->deleteLater();
        });
        poll->start(10);
    }
    // Notes the name dialog's first texts, then types the name and group
    // and saves, or cancels when there is no name.
    void answerNameWith(std::optional<std::pair<QString, QString>> answer) {
        whenShown<PresetNameDialog>([this, answer](PresetNameDialog* dialog) {
            // Noted before typing, so these are the texts the dialog offered.
            asked.emplace_back(dialog->nameEdit()->text(), dialog->groupField()->text());
            if (!answer) {
                dialog->reject();
                return;
            }
            dialog->nameEdit()->setText(answer->first);
            dialog->groupField()->setText(answer->second);
            dialog->confirmButton()->click();
        });
    }
    // Answers the delete dialog with Delete or Cancel.
    void answerDeleteWith(bool yes) {
        whenShown<DeletePresetsDialog>([this, yes](DeletePresetsDialog* dialog) {
            // Gathered before the click, which ends the dialog. The texts of several dialogs add
            // up in one list.
            for (QLabel* l : dialog->findChildren<QLabel*>()) dialogTexts << l->text();
            (yes ? dialog->deleteButton() : dialog->cancelButton())->click();
        });
    }
    // The name as the user sees it in the preset bar, by which the tests tell the active preset.
    QString fieldName() const { return panel->presetBar()->field()->shownText(); }

    // One pair of name and group for each name dialog that was answered.
    std::vector<std::pair<QString, QString>> asked;
    QStringList dialogTexts;
};

TEST_F(PresetActions, SaveStartsFromTheActiveUserPresetAndSavesTheAnswer) {
    showPanel();
    develop.update(DevelopSettings().withContrast(30));
    // Set up before the click: the answer comes from a timer that has to be running when the
    // dialog appears.
    answerNameWith(std::pair{QStringLiteral("Portrait"), QStringLiteral("People")});
    panel->presetBar()->saveButton()->click();
    // The click gives no task to wait for, so the saved preset itself marks the end.
    ASSERT_TRUE(spinUntil([&] { return !develop.userPresets().empty(); }, std::chrono::seconds(5)));
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], (std::pair{QString(), QString()})) << "a custom look starts empty";
    EXPECT_EQ(develop.userPresets().front().name(), "Portrait");
    EXPECT_EQ(develop.userPresets().front().group(), "People");
    EXPECT_EQ(fieldName(), "Portrait");

    // Saving again from that preset offers its name and group.
    asked.clear();
    // Dismissed on purpose: what counts is what the dialog offers, and the count at the end shows
    // that nothing was saved.
    answerNameWith(std::nullopt);
    ASSERT_TRUE(finishesWithin(panel->saveAs(), 5000));
    develop.apply(DevelopController::standardPresets()[1]);
    answerNameWith(std::nullopt);
    ASSERT_TRUE(finishesWithin(panel->saveAs(), 5000));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], (std::pair{QStringLiteral("Portrait"), QStringLiteral("People")}));
    EXPECT_EQ(asked[1], (std::pair{QString(), QString()})) << "a standard preset is not the user's own";
    EXPECT_EQ(develop.userPresets().size(), 1u) << "a dismissed dialog saves nothing";
}

TEST_F(PresetActions, DeleteAsksFirstAndKeepsTheLookEitherWay) {
    develop.update(DevelopSettings().withContrast(30));
    develop.saveAs(QStringLiteral("Punchy"));
    // Both presets hold the same look, so after one is deleted the other still matches the current
    // settings.
    develop.saveAs(QStringLiteral("Punchy too"));
    showPanel();
    EXPECT_EQ(fieldName(), "Punchy");
    // A copy, because it is passed on again after the controller has been asked about it once.
    const DevelopPreset punchy = *develop.userPreset(QStringLiteral("Punchy"));

    answerDeleteWith(false);
    ASSERT_TRUE(finishesWithin(panel->confirmDelete(punchy), 5000));
    EXPECT_TRUE(dialogTexts.contains("Delete “Punchy”?"));
    EXPECT_TRUE(dialogTexts.contains("The current adjustments stay as they are."));
    EXPECT_EQ(develop.userPresets().size(), 2u);

    answerDeleteWith(true);
    ASSERT_TRUE(finishesWithin(panel->confirmDelete(punchy), 5000));
    EXPECT_FALSE(develop.userPreset(QStringLiteral("Punchy")));
    EXPECT_EQ(develop.settings(), DevelopSettings().withContrast(30)) << "the look stays";
    EXPECT_EQ(fieldName(), "Punchy too") << "the other preset of this look";

    answerDeleteWith(true);
    const DevelopPreset other = *develop.userPreset(QStringLiteral("Punchy too"));
    ASSERT_TRUE(finishesWithin(panel->confirmDelete(other), 5000));
    // No preset holds this look any more, though the look itself is unchanged.
    EXPECT_EQ(fieldName(), "Custom");
    EXPECT_EQ(develop.settings(), DevelopSettings().withContrast(30));
}

TEST_F(PresetActions, TheMenusDeleteEntryAsksAboutTheActivePreset) {
    develop.update(DevelopSettings().withContrast(30));
    develop.saveAs(QStringLiteral("Punchy"));
    showPanel();
    PresetMenu* menu = panel->presetBar()->openMenu();
    answerDeleteWith(true);
    // Delete is the last entry of the menu, and a click on it starts the question without giving a
    // task.
    menu->entries().back()->click();
    ASSERT_TRUE(spinUntil([&] { return develop.userPresets().empty(); }, std::chrono::seconds(5)));
    EXPECT_TRUE(dialogTexts.contains("Delete “Punchy”?"));
}

TEST_F(PresetActions, DeleteDialogIsInDutchUnderTheDutchStrings) {
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    develop.update(DevelopSettings().withContrast(30));
    develop.saveAs(QStringLiteral("Punchy"));
    showPanel();
    answerDeleteWith(true);
    // Kept in a variable so that the English strings are back before a failing ASSERT can leave
    // the test.
    const bool done = finishesWithin(panel->confirmDelete(*develop.userPreset(QStringLiteral("Punchy"))), 5000);
    setCurrentStrings(lookupAppLocalizations(QLocale("en")));
    ASSERT_TRUE(done);
    EXPECT_TRUE(dialogTexts.contains("“Punchy” verwijderen?"));
    EXPECT_TRUE(dialogTexts.contains("De huidige aanpassingen blijven zoals ze zijn."));
}

}  // namespace
}  // namespace kiravo::testing
