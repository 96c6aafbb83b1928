// Import and export as the user sees them, with the file chooser replaced:
// what reaches the develop controller, the result dialog, the exported file
// and the snack bars.
#include "ui/presets/preset_transfer.h"

#include "base/async.h"
#include "base/display_path.h"
#include "develop/luts.h"
#include "kit/messages.h"
#include "l10n/app_localizations.h"
#include "presets/preset_export.h"
#include "presets/preset_import.h"
#include "ui/presets/import_progress.h"

#include "../../support/bounded_wait.h"
#include "../../support/qt_print.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QEventLoop>
#include <QPointer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

using kiravo::testing::finishesWithin;

// Holds one setting that is imported, the exposure of +0.5, and one that has no equivalent, which
// the result dialog reports as calibration. The tests check both, so changing either attribute
// changes what they expect.
const QByteArray warmXmp =
    "<x xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" crs:Exposure2012=\"+0.5\" crs:RedHue=\"3\"/>";

// A test sets the chooser's answers with choose(), runs importPresets or exportPresets on the host
// window and the controller, and then reads the controller, the exported file, the result dialog's
// texts or the snack bar. The chooser, reader, writer, progress delay and LUT store are shared by
// the whole process, so whatever a test replaces must be put back when it ends.
class PresetTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test writes without a
        // folder.
        ASSERT_TRUE(dir.isValid());
        LutStore::resetForTesting();
        host.resize(600, 400);
        host.show();
    }
    void TearDown() override {
        // An empty value brings back the real implementation. This must happen before the fixture
        // is destroyed, since the chooser set by choose() holds a pointer to it and the readers
        // set by tests refer to their locals.
        setPresetFileChooser({});
        setPresetImportReader({});
        ImportProgress::setDelay(delay);
        LutStore::resetForTesting();
    }

    // Returns the full path. The bytes are flushed and the file is closed when the QFile goes out
    // of scope, so the caller can hand the path on at once. The check is not fatal because gtest
    // allows fatal ones only in functions that return void.
    QString file(const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    // An empty list stands for an open dialog that was cancelled, and no value for a cancelled
    // save dialog, which is the default. The name offered to the save dialog is kept for the test
    // to read.
    void choose(QStringList open, std::optional<QString> save = std::nullopt) {
        // Captures of a coroutine lambda live in the lambda object and not in the coroutine. These
        // bodies never suspend, so they have finished with their captures by the time the call
        // returns.
        setPresetFileChooser({[open](QWidget*, const QString&, const QStringList&) -> QCoro::Task<QStringList> { co_return open; },
                              [this, save](QWidget*, const QString& suggested, const QString&,
                                           const QStringList&) -> QCoro::Task<std::optional<QString>> {
                                  suggestedName = suggested;
                                  co_return save;
                              }});
    }
    // Reads and closes the result dialog once it shows (the import is read
    // on its worker, so that is some event-loop turns later).
    void closeResultWhenShown() {
        // Call this before the import starts: the test then sits in finishesWithin and has no turn
        // of its own to press OK. The timer fires in that event loop and looks for the dialog
        // every 5 ms.
        resultWatch.setInterval(5);
        resultWatch.callOnTimeout([this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() != u"importResult" || !w->isVisible()) continue;
                // Texts are appended, so a test that imports more than once clears the list
                // between runs.
                for (QLabel* l : w->findChildren<QLabel*>()) resultTexts << l->text();
                resultWatch.stop();
                // Stopping alone is not enough. Each call connects another handler to the same
                // timer, so a handler left connected would run beside the new one at the next
                // import.
                resultWatch.disconnect();
                w->findChild<QPushButton*>("importOk")->click();
                // Leaves the loop at once, because the click may close and delete widgets that the
                // list still points to.
                return;
            }
        });
        resultWatch.start();
    }
    QString snack() {
        // No bar gives a null string, which compares equal to an empty one; the tests use that to
        // check that nothing was said.
        SnackBar* bar = SnackBar::current(&host);
        return bar ? bar->message() : QString();
    }

    // Declared first and so destroyed last: the folder is removed only after the window, the
    // controller and the timer are gone.
    QTemporaryDir dir;
    QWidget host;
    DevelopController develop;
    QStringList resultTexts;
    QTimer resultWatch;
    QString suggestedName;
    // Read when the fixture is built, before a test can change the delay, so that TearDown can
    // restore it.
    const std::chrono::milliseconds delay = ImportProgress::delay();
};

TEST_F(PresetTransfer, ImportAddsAppliesTheOneNewPresetAndShowsTheResult) {
    // The second path is never created. It must be listed in the result without keeping the first
    // file from being imported.
    choose({file("Golden.xmp", warmXmp), dir.filePath("gone.xmp")});
    closeResultWhenShown();
    ASSERT_TRUE(finishesWithin(importPresets(&host, develop), 10000));
    ASSERT_EQ(develop.userPresets().size(), 1u);
    EXPECT_EQ(develop.userPresets()[0].name(), "Golden");
    EXPECT_EQ(develop.settings().exposure(), 0.5);  // the only one added is applied
    EXPECT_TRUE(resultTexts.contains("1 preset imported"));
    EXPECT_TRUE(resultTexts.contains("• Golden"));
    EXPECT_TRUE(resultTexts.contains("Left out, as Kiravo has no equivalent: calibration."));
    EXPECT_TRUE(resultTexts.contains("No presets found in: gone.xmp."));

    // The same file again adds nothing and applies nothing.
    develop.update(DevelopSettings());
    // The settings were just put back to neutral, so an exposure of 0.5 showing up again would
    // mean the known preset had been applied a second time.
    choose({file("Golden.xmp", warmXmp)});
    resultTexts.clear();
    closeResultWhenShown();
    ASSERT_TRUE(finishesWithin(importPresets(&host, develop), 10000));
    EXPECT_EQ(develop.userPresets().size(), 1u);
    EXPECT_TRUE(develop.settings().isNeutral());
    EXPECT_TRUE(resultTexts.contains("No new presets imported"));
}

// A creative profile gives no preset. Imported after the preset that names
// it as its look (whose "profile" is left out), it is still listed.
struct ProfileCase {
    // Becomes the end of the test's name, where gtest takes only letters, digits and underscores.
    const char* name;
    const char* folder;  // the real files there; none: the fixture's own
};
// gtest finds this by the argument's type and prints the name in its messages; without it a struct
// is shown as raw bytes.
void PrintTo(const ProfileCase& c, std::ostream* os) { *os << c.name; }

// PresetTransfer already derives from the gtest base class, so only the parameter interface is
// added. TestWithParam would bring in that base a second time.
class ImportOfAProfile : public PresetTransfer, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(ImportOfAProfile, IsListedAsHoldingNoPreset) {
    const ProfileCase& c = GetParam();
    QString preset, profile;
    if (c.folder) {
        const QString folder = QStringLiteral(KIRAVO_TESTDATA_DIR "/presets/") + c.folder;
        preset = folder + "/example-preset1.xmp";
        profile = folder + "/example-preset2.xmp";
        // The case with real files is skipped where they are absent; the other case writes its own
        // and runs everywhere.
        if (!QFile::exists(preset) || !QFile::exists(profile))
            GTEST_SKIP() << "no test presets at " << folder.toStdString();
    } else {
        // The text stops inside the start tag of rdf:Description, so each file can add its own
        // attributes. The preset closes the tag with > and holds a crs:Look child, while the
        // profile ends it with /> and has no closing tag to match.
        const char* description = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
                                  "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" ";
        preset = file("example-preset1.xmp",
                      QByteArray(description) + "crs:PresetType=\"Normal\" crs:Contrast2012=\"+12\"><crs:Look>"
                                                "<rdf:Description crs:Name=\"Vintage Vibe\"/></crs:Look>"
                                                "</rdf:Description></rdf:RDF></x:xmpmeta>");
        profile = file("example-preset2.xmp",
                       QByteArray(description) + "crs:PresetType=\"Look\" crs:LookTable=\"E109\" "
                                                 "crs:Table_E109=\"vqf00hWjaEPdiX\"/></rdf:RDF></x:xmpmeta>");
    }
    // Runs one import from start to closed dialog and returns a copy of the texts, so the results
    // of the three runs can be compared side by side. All runs share the controller, so a later
    // one meets the presets of an earlier one.
    auto import = [&](QStringList files) {
        choose(std::move(files));
        resultTexts.clear();
        closeResultWhenShown();
        EXPECT_TRUE(finishesWithin(importPresets(&host, develop), 10000));
        return resultTexts;
    };
    const QString listed = "No presets found in: example-preset2.xmp.";
    const QStringList first = import({preset});
    EXPECT_TRUE(first.contains("1 preset imported")) << first.join(" | ").toStdString();
    EXPECT_TRUE(first.contains("Left out, as Kiravo has no equivalent: profile."));

    const QStringList alone = import({profile});
    EXPECT_TRUE(alone.contains("No new presets imported")) << alone.join(" | ").toStdString();
    EXPECT_TRUE(alone.contains(listed)) << alone.join(" | ").toStdString();

    // The preset is known from the first run, so nothing new is added. Its left-out profile and
    // the file without a preset are still both reported, and the total stays at one.
    const QStringList both = import({preset, profile});
    EXPECT_TRUE(both.contains("No new presets imported")) << both.join(" | ").toStdString();
    EXPECT_TRUE(both.contains("Left out, as Kiravo has no equivalent: profile."));
    EXPECT_TRUE(both.contains(listed)) << both.join(" | ").toStdString();
    EXPECT_EQ(develop.userPresets().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Files, ImportOfAProfile,
                         ::testing::Values(ProfileCase{"ownFixture", nullptr},
                                           ProfileCase{"sharedTestPresets", "xmp-pedropark99"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresetTransfer, TheDesktopFileDialogsAnswerReachesTheImport) {
    setPresetFileChooser({});  // the real dialog
    const QString path = file("Golden.xmp", warmXmp);
    bool picked = false, shown = false;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            // Once the file is picked the flag keeps later ticks from accepting the dialog again
            // while it is still closing.
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && !picked) {
                dialog->selectFile(path);
                // Called by name through the meta-object, as accept is protected in QFileDialog.
                QMetaObject::invokeMethod(dialog, "accept");  // what the Open button does
                picked = true;
            } else if (w->objectName() == u"importResult") {
                shown = true;
                w->findChild<QPushButton*>("importOk")->click();
            }
        }
    });
    driver.start();
    // The time limit turns an import that never gets its answer into a failed check instead of a
    // test run that hangs.
    EXPECT_TRUE(finishesWithin(importPresets(&host, develop), 5000)) << "the dialog's answer was lost";
    driver.stop();
    EXPECT_TRUE(picked);
    EXPECT_TRUE(shown);
    EXPECT_EQ(develop.userPresets().size(), 1u);
}

// Picked by mistake, a FIFO would hold the window for ever and /dev/zero
// would fill the memory; both are listed as holding no preset.
TEST_F(PresetTransfer, FifoAndDevicePickedAreListedAndTheRestImports) {
    const QString pipe = dir.filePath("pipe.xmp");
    // Nothing ever opens the pipe for writing, so a plain blocking open for reading would wait
    // without end.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // The pipe and the device come first, so the preset is imported only if the reader gets past
    // both.
    choose({pipe, "/dev/zero", file("Golden.xmp", warmXmp)});
    closeResultWhenShown();
    EXPECT_TRUE(finishesWithin(importPresets(&host, develop), 10000));
    ASSERT_EQ(develop.userPresets().size(), 1u);
    // Only the last part of each path is shown, so /dev/zero is listed as zero.
    EXPECT_TRUE(resultTexts.contains("No presets found in: pipe.xmp, zero.")) << resultTexts.join(u'|').toStdString();
}

// A long import shows its progress while the window answers, and Cancel
// ends it with nothing added and no result shown.
TEST_F(PresetTransfer, ProgressShowsAndCancelAddsNothing) {
    // Without a delay the progress window comes up at once, however quick the work.
    ImportProgress::setDelay(std::chrono::milliseconds(0));
    // Set on the worker and read on the test's thread, hence atomic.
    std::atomic<bool> stopped{false};
    setPresetImportReader([&](const QStringList&, const LutAdder&, ImportControl& control) {
        // The reader hands back a preset even after Cancel, so the empty controller at the end
        // shows that a cancelled result is dropped and not merely that nothing was read.
        PresetImport import;
        import.presets.emplace_back("Half", DevelopSettings().withContrast(5));
        control.setProgress(0.25);
        // The worker holds on until Cancel arrives. The deadline lets it end if that never
        // happens, and stopped then stays false and fails the test.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!control.cancelled() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        stopped = control.cancelled();
        return import;
    });
    choose({file("Golden.xmp", warmXmp)});
    // Minus one means that no progress was ever seen, which no real bar value in this test can be
    // mistaken for.
    int shownAt = -1;
    bool resultShown = false;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            // Only noted, not closed: after Cancel no such dialog may appear.
            if (w->objectName() == u"importResult") resultShown = true;
            if (w->objectName() != u"importProgress") continue;
            const int value = w->findChild<QProgressBar*>("importProgressBar")->value();
            if (value <= 0) continue;  // the worker has not told its progress yet
            shownAt = value;
            w->findChild<QPushButton*>("importCancel")->click();
        }
    });
    driver.start();
    EXPECT_TRUE(finishesWithin(importPresets(&host, develop), 10000));
    driver.stop();
    // The worker's 0.25 is shown as 250, so the bar counts in thousandths.
    EXPECT_EQ(shownAt, 250);
    EXPECT_TRUE(develop.userPresets().empty());
    EXPECT_FALSE(resultShown);
    // The import may return before its worker has noticed the cancel. Waiting here also keeps the
    // local flag alive until the worker has written to it.
    EXPECT_TRUE(kiravo::testing::spinUntil([&] { return stopped.load(); }, std::chrono::seconds(10)));
}

TEST_F(PresetTransfer, CancelledImportChangesNothing) {
    choose({});
    ASSERT_TRUE(finishesWithin(importPresets(&host, develop), 10000));
    EXPECT_TRUE(develop.userPresets().empty());
}

TEST_F(PresetTransfer, ExportWritesTheOwnFileAndSaysWhere) {
    const QString path = dir.filePath("out.json");
    choose({}, path);
    // Three presets go in and two are counted: the standard one must reach neither the file nor
    // the message.
    std::vector<DevelopPreset> presets{DevelopController::standardPresets()[1],
                                       DevelopPreset("Mine", DevelopSettings().withContrast(5), "G"),
                                       DevelopPreset("Also", DevelopSettings())};
    async::waitFor(exportPresets(&host, presets, "Portraits / Soft"));
    // A slash in the suggested name would read as a folder, so it is replaced by an underscore.
    EXPECT_EQ(suggestedName, "Portraits _ Soft");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("\"Mine\""));
    EXPECT_FALSE(text.contains("\"Vivid\""));  // standard presets are not exported
    EXPECT_EQ(snack(), "2 presets exported to " + path);
}

// Presets whose LUT left the store still export, naming an id the file
// holds no text for: the message says which, so nobody counts on them.
struct MissingLutCase {
    const char* name;
    bool dutch;
    std::vector<const char*> missing;  // of the presets A, B, C, D: whose LUT is gone
    const char* tail;                  // after "… exported to <path>"
};
void PrintTo(const MissingLutCase& c, std::ostream* os) { *os << c.name; }

class PresetExportMissingLut : public PresetTransfer, public ::testing::WithParamInterface<MissingLutCase> {};

TEST_P(PresetExportMissingLut, NamesThePresetsWhoseLutIsLeftOut) {
    const MissingLutCase& c = GetParam();
    // The strings are shared by the whole process, so the ones in force are kept and put back as
    // soon as the export is over.
    const Strings previous = currentStringsPtr();
    setCurrentStrings(c.dutch ? Strings(std::make_shared<AppLocalizationsNl>())
                              : Strings(std::make_shared<AppLocalizationsEn>()));
    async::waitFor(LutStore::init(dir.filePath("data")));
    // A size of 2 needs 2 x 2 x 2 = 8 colour rows, and there are eight here. The first value
    // returned is the id that presets use to name the LUT.
    const QString kept = LutStore::add(QStringView(u"TITLE \"Kept\"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n"
                                                   u"0 0 1\n1 0 1\n0 1 1\n1 1 1\n")).first;
    const QString gone = QStringLiteral("0123456789abcdef");  // never stored
    std::vector<DevelopPreset> presets;
    for (const char* name : {"A", "B", "C", "D"}) {
        // Compares the text of the names; comparing the pointers would depend on where the
        // literals are stored.
        const bool lost = std::find_if(c.missing.begin(), c.missing.end(),
                                       [&](const char* m) { return qstrcmp(m, name) == 0; }) != c.missing.end();
        presets.emplace_back(name, DevelopSettings().withLut(lost ? gone : kept).withLutName("Film"));
    }
    const QString path = dir.filePath("out.json");
    choose({}, path);
    async::waitFor(exportPresets(&host, presets));
    // Put back before the checks: a fatal one leaves the function early and would otherwise leave
    // Dutch on for the tests that follow.
    setCurrentStrings(previous);

    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the file is written all the same";
    const QByteArray text = f.readAll();
    // In the case where only B lost its LUT, the other three share the kept one, and its text is
    // still written just once.
    EXPECT_EQ(text.count("LUT_3D_SIZE"), 1) << "the kept LUT once, the lost one not";
    // The id appears once for each preset that lost its LUT: 0, 1 and 2 times in the three cases.
    EXPECT_EQ(text.count(gone.toUtf8()), qsizetype(c.missing.size())) << "the presets still name the lost LUT";
    const QString head = c.dutch ? "4 voorinstellingen geëxporteerd naar " : "4 presets exported to ";
    EXPECT_EQ(snack(), head + path + QString::fromUtf8(c.tail));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresetExportMissingLut,
    ::testing::Values(
        MissingLutCase{"everyLutKeptSaysNoMore", false, {}, ""},
        MissingLutCase{"oneLostLutIsNamed", false, {"B"}, ". The LUT of B is no longer stored and was left out."},
        MissingLutCase{"severalInDutch", true, {"B", "D"},
                       ". De LUT's van B, D zijn niet meer bewaard en zijn weggelaten."}),
    [](const auto& info) { return std::string(info.param.name); });

// The export's Save As offers what it writes: the own presets file alone.
TEST_F(PresetTransfer, ExportOffersTheOwnFileAndCountsInTheLanguage) {
    for (const bool dutch : {false, true}) {
        SCOPED_TRACE(dutch ? "Dutch" : "English");
        const Strings previous = currentStringsPtr();
        setCurrentStrings(dutch ? Strings(std::make_shared<AppLocalizationsNl>())
                                : Strings(std::make_shared<AppLocalizationsEn>()));
        const QString path = dir.filePath("many.json");
        QString label;
        QStringList extensions;
        // The label and extensions are written through references to locals of this round, so the
        // chooser is set anew in every round.
        setPresetFileChooser({[](QWidget*, const QString&, const QStringList&) -> QCoro::Task<QStringList> { co_return {}; },
                              [&, path](QWidget*, const QString&, const QString& l,
                                        const QStringList& e) -> QCoro::Task<std::optional<QString>> {
                                  label = l;
                                  extensions = e;
                                  co_return path;
                              }});
        std::vector<DevelopPreset> presets;
        // More than a thousand presets are needed for the count to show a thousands separator, a
        // comma in English and a point in Dutch. The names are all different, and i % 50 keeps the
        // contrast between 0 and 49.
        for (int i = 0; i < 1200; ++i) presets.emplace_back(QStringLiteral("P%1").arg(i), DevelopSettings().withContrast(i % 50));
        async::waitFor(exportPresets(&host, presets));
        setCurrentStrings(previous);
        EXPECT_EQ(label, dutch ? "Kiravo-voorinstellingen" : "Kiravo presets");
        EXPECT_EQ(extensions, QStringList{"json"});
        EXPECT_EQ(snack(), (dutch ? "1.200 voorinstellingen geëxporteerd naar " : "1,200 presets exported to ") + path);
        // Removes the English message, so the Dutch round cannot read it as its own.
        delete SnackBar::current(&host);
    }
}

// The file is made on the export's worker, with the import's progress
// window; Cancel, or a write that fails part way, leaves the file that was
// at the chosen place as it was and no other file beside it.
struct StoppedExportCase {
    const char* name;
    bool cancel;  // else the write fails part way
    // May hold {file}, since the folder is known only when the test runs; the test puts in the
    // displayed path.
    const char* snack;
};
void PrintTo(const StoppedExportCase& c, std::ostream* os) { *os << c.name; }

class StoppedExport : public PresetTransfer, public ::testing::WithParamInterface<StoppedExportCase> {
protected:
    void TearDown() override {
        // The writer refers to locals of the test body, which are gone by now, so it is reset
        // before the base class cleans up the rest.
        setPresetExportWriter({});
        PresetTransfer::TearDown();
    }
};

TEST_P(StoppedExport, LeavesTheFileThatWasThere) {
    const StoppedExportCase& c = GetParam();
    ImportProgress::setDelay(std::chrono::milliseconds(0));
    // The chosen place is already taken, so there are old contents to lose if the export wrote
    // straight into them.
    const QString path = file("Kiravo presets.json", "the file that was here");
    choose({}, path);
    std::atomic<QThread*> writtenOn{nullptr};
    std::atomic<bool> sawCancel{false};
    setPresetExportWriter([&](QIODevice& out, const std::vector<DevelopPreset>&, const OwnPresetsFile::LutText&,
                              WorkControl& control) {
        // Recorded to show, further down, that the writer ran and that it was not on the window's
        // thread.
        writtenOn = QThread::currentThread();
        out.write("{\"format\": \"kiravo-presets\", \"presets\": [");  // half a file
        control.setProgress(0.25);
        // The exception is thrown on the worker, and its text has to come back to the window's
        // thread to end up in the snack bar.
        if (!c.cancel) throw std::runtime_error("No space left on device");
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!control.cancelled() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        sawCancel = control.cancelled();
        // The second value says that the writing was cut short, which must keep the half file from
        // replacing the old one.
        return OwnPresetsFile::Written{{}, control.cancelled()};
    });
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w->objectName() != u"importProgress") continue;
            // The writer reports progress only after its first bytes, so a value above zero means
            // Cancel comes when half a file has been written.
            if (w->findChild<QProgressBar*>("importProgressBar")->value() <= 0) continue;
            w->findChild<QPushButton*>("importCancel")->click();
        }
    });
    // In the failing case nobody presses Cancel; the exception alone has to end the export.
    if (c.cancel) driver.start();
    EXPECT_TRUE(finishesWithin(exportPresets(&host, {DevelopPreset("Mine", DevelopSettings())}), 10000));
    driver.stop();
    EXPECT_NE(writtenOn.load(), nullptr);
    EXPECT_NE(writtenOn.load(), QThread::currentThread());
    // When the write fails, the throw comes before the flag is set, so it stays false as that case
    // expects.
    EXPECT_EQ(sawCancel.load(), c.cancel);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("the file that was here"));
    // Hidden files are listed too, so a temporary file whose name starts with a dot would be found
    // as well.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"Kiravo presets.json"});
    EXPECT_EQ(snack(), QString::fromUtf8(c.snack).replace("{file}", displayPath(path)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StoppedExport,
    ::testing::Values(StoppedExportCase{"cancelledSaysNothing", true, ""},
                      StoppedExportCase{"failedPartWaySaysWhy", false,
                                        "Could not export the presets to {file}: No space left on device"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PresetTransfer, ExportOfStandardPresetsOnlyOpensNoDialog) {
    bool asked = false;
    setPresetFileChooser({[](QWidget*, const QString&, const QStringList&) -> QCoro::Task<QStringList> { co_return {}; },
                          [&](QWidget*, const QString&, const QString&, const QStringList&) -> QCoro::Task<std::optional<QString>> {
                              asked = true;
                              co_return std::nullopt;
                          }});
    async::waitFor(exportPresets(&host, {DevelopController::standardPresets()[0]}));
    EXPECT_FALSE(asked);
    EXPECT_EQ(snack(), "Only your own presets are exported. Save a preset first.");
}

// A folder typed into the file dialog that is not there is named, in the
// language in force.
TEST_F(PresetTransfer, ExportFailureIsToldAndCancelIsSilent) {
    // None of these folders is created, so the export cannot put a file there. The message must
    // name the folder, not the file.
    const QString missing = dir.filePath("no/such/folder");
    choose({}, missing + "/out.json");
    async::waitFor(exportPresets(&host, {DevelopPreset("Mine", DevelopSettings())}));
    EXPECT_EQ(snack(), "Could not export the presets: the folder " + displayPath(missing) + " does not exist");
    // A message left from the last export would be read as the answer of the next one, so the bar
    // is deleted between the steps.
    if (SnackBar* bar = SnackBar::current(&host)) delete bar;
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    async::waitFor(exportPresets(&host, {DevelopPreset("Mine", DevelopSettings())}));
    // English is set again before the check, as the message was already made while Dutch was in
    // force.
    setCurrentStrings(lookupAppLocalizations(QLocale("en")));
    EXPECT_EQ(snack(), "Exporteren van de voorinstellingen mislukt: de map " + displayPath(missing) + " bestaat niet");
    if (SnackBar* bar = SnackBar::current(&host)) delete bar;
    // No path means that the save dialog was cancelled. With the earlier bar deleted, an empty
    // snack shows that this export said nothing.
    choose({}, std::nullopt);
    async::waitFor(exportPresets(&host, {DevelopPreset("Mine", DevelopSettings())}));
    EXPECT_EQ(snack(), QString());
}

}  // namespace
