// Import and export as the user sees them, with the file chooser replaced:
// what reaches the develop controller, the result dialog, the exported file
// and the snack bars.
#include "ui/presets/preset_transfer.h"

#include "base/async.h"
#include "develop/luts.h"
#include "kit/messages.h"
#include "presets/preset_import.h"
#include "ui/presets/import_progress.h"

#include "../../support/bounded_wait.h"
#include "../../support/qt_print.h"

#include <QApplication>
#include <QDialog>
#include <QEventLoop>
#include <QPointer>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

using kiravo::testing::finishesWithin;

const QByteArray warmXmp =
    "<x xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\" crs:Exposure2012=\"+0.5\" crs:RedHue=\"3\"/>";

class PresetTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        LutStore::resetForTesting();
        host.resize(600, 400);
        host.show();
    }
    void TearDown() override {
        setPresetFileChooser({});
        setPresetImportReader({});
        ImportProgress::setDelay(delay);
        LutStore::resetForTesting();
    }

    QString file(const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(QString::fromUtf8(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    void choose(QStringList open, std::optional<QString> save = std::nullopt) {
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
        resultWatch.setInterval(5);
        resultWatch.callOnTimeout([this] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->objectName() != u"importResult" || !w->isVisible()) continue;
                for (QLabel* l : w->findChildren<QLabel*>()) resultTexts << l->text();
                resultWatch.stop();
                resultWatch.disconnect();
                w->findChild<QPushButton*>("importOk")->click();
                return;
            }
        });
        resultWatch.start();
    }
    QString snack() {
        SnackBar* bar = SnackBar::current(&host);
        return bar ? bar->message() : QString();
    }

    QTemporaryDir dir;
    QWidget host;
    DevelopController develop;
    QStringList resultTexts;
    QTimer resultWatch;
    QString suggestedName;
    const std::chrono::milliseconds delay = ImportProgress::delay();
};

TEST_F(PresetTransfer, ImportAddsAppliesTheOneNewPresetAndShowsTheResult) {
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
    choose({file("Golden.xmp", warmXmp)});
    resultTexts.clear();
    closeResultWhenShown();
    ASSERT_TRUE(finishesWithin(importPresets(&host, develop), 10000));
    EXPECT_EQ(develop.userPresets().size(), 1u);
    EXPECT_TRUE(develop.settings().isNeutral());
    EXPECT_TRUE(resultTexts.contains("No new presets imported"));
}

TEST_F(PresetTransfer, TheDesktopFileDialogsAnswerReachesTheImport) {
    setPresetFileChooser({});  // the real dialog
    const QString path = file("Golden.xmp", warmXmp);
    bool picked = false, shown = false;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
            if (auto* dialog = qobject_cast<QFileDialog*>(w); dialog && !picked) {
                dialog->selectFile(path);
                QMetaObject::invokeMethod(dialog, "accept");  // what the Open button does
                picked = true;
            } else if (w->objectName() == u"importResult") {
                shown = true;
                w->findChild<QPushButton*>("importOk")->click();
            }
        }
    });
    driver.start();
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
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    choose({pipe, "/dev/zero", file("Golden.xmp", warmXmp)});
    closeResultWhenShown();
    EXPECT_TRUE(finishesWithin(importPresets(&host, develop), 10000));
    ASSERT_EQ(develop.userPresets().size(), 1u);
    EXPECT_TRUE(resultTexts.contains("No presets found in: pipe.xmp, zero.")) << resultTexts.join(u'|').toStdString();
}

// A long import shows its progress while the window answers, and Cancel
// ends it with nothing added and no result shown.
TEST_F(PresetTransfer, ProgressShowsAndCancelAddsNothing) {
    ImportProgress::setDelay(std::chrono::milliseconds(0));
    std::atomic<bool> stopped{false};
    setPresetImportReader([&](const QStringList&, const LutAdder&, ImportControl& control) {
        PresetImport import;
        import.presets.emplace_back("Half", DevelopSettings().withContrast(5));
        control.setProgress(0.25);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!control.cancelled() && std::chrono::steady_clock::now() < until) std::this_thread::yield();
        stopped = control.cancelled();
        return import;
    });
    choose({file("Golden.xmp", warmXmp)});
    int shownAt = -1;
    bool resultShown = false;
    QTimer driver;
    driver.setInterval(10);
    QObject::connect(&driver, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible()) continue;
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
    EXPECT_EQ(shownAt, 250);
    EXPECT_TRUE(develop.userPresets().empty());
    EXPECT_FALSE(resultShown);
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
    std::vector<DevelopPreset> presets{DevelopController::standardPresets()[1],
                                       DevelopPreset("Mine", DevelopSettings().withContrast(5), "G"),
                                       DevelopPreset("Also", DevelopSettings())};
    async::waitFor(exportPresets(&host, presets, "Portraits / Soft"));
    EXPECT_EQ(suggestedName, "Portraits _ Soft");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    EXPECT_TRUE(text.contains("\"Mine\""));
    EXPECT_FALSE(text.contains("\"Vivid\""));  // standard presets are not exported
    EXPECT_EQ(snack(), "2 presets exported to " + path);
}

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

TEST_F(PresetTransfer, ExportFailureIsToldAndCancelIsSilent) {
    choose({}, dir.filePath("no/such/folder/out.json"));
    async::waitFor(exportPresets(&host, {DevelopPreset("Mine", DevelopSettings())}));
    EXPECT_TRUE(snack().startsWith("Could not export the presets: ")) << snack().toStdString();
    if (SnackBar* bar = SnackBar::current(&host)) delete bar;
    choose({}, std::nullopt);
    async::waitFor(exportPresets(&host, {DevelopPreset("Mine", DevelopSettings())}));
    EXPECT_EQ(snack(), QString());
}

}  // namespace
