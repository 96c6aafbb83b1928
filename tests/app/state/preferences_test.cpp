// The preferences file when it cannot be written: a read-only folder and a
// full disk, the failure told once and tried again at the next change and
// at quit, and the activity log's words for it.
#include "state/preferences.h"

#include "../support/qt_print.h"
#include "../support/scripted_camera_bridge.h"
#include "../support/unwritable_folder.h"
#include "base/async.h"
#include "base/safe_file.h"
#include "l10n/app_localizations.h"
#include "state/develop.h"
#include "state/preference_report.h"
#include "state/tether_controller.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtConcurrentRun>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace {

using kiravo::testing::ReadOnlyFolder;
using kiravo::testing::SmallDisk;

QStringList warnings;
void captureWarning(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtWarningMsg) warnings << message;
}

const DevelopSettings neutral;

// Points the app's preferences file into `dir` and makes its folder; gives
// the file's path.
QString preferencesFileIn(const QTemporaryDir& dir) {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    const QString file = QSettings().fileName();
    QDir().mkpath(QFileInfo(file).absolutePath());
    return file;
}

enum class Refusal { readOnly, full };

struct RefusalCase {
    const char* name;
    Refusal refusal;
    const char* reason;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// The preferences file in a folder of its own that can be made to refuse
// writes, with a develop controller writing to it as the app's does.
class PreferenceWrites : public ::testing::TestWithParam<RefusalCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        const QString config = dir_.filePath(QStringLiteral("config"));
        ASSERT_TRUE(QDir().mkpath(config));
        if (GetParam().refusal == Refusal::full) disk_ = std::make_unique<SmallDisk>(config, 256 * 1024);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
        file_ = QSettings().fileName();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file_).absolutePath()));
        store = std::make_unique<SettingsPreferenceStore>();
        develop = std::make_unique<DevelopController>(store.get());
        async::waitFor(develop->init());
        previous_ = qInstallMessageHandler(captureWarning);
        warnings.clear();
    }
    void TearDown() override {
        qInstallMessageHandler(previous_);
        develop.reset();
        store.reset();
        readOnly_.reset();
        disk_.reset();
    }

    // Whether writes are refused now (false where that cannot be had).
    bool refuse() {
        if (GetParam().refusal == Refusal::full) {
            if (!disk_->available()) return false;
            disk_->fill();
            return true;
        }
        readOnly_ = std::make_unique<ReadOnlyFolder>(QFileInfo(file_).absolutePath());
        return readOnly_->available();
    }
    void allow() {
        if (disk_) disk_->makeRoom();
        if (readOnly_) readOnly_->lift();
    }
    // What the next run reads under `key`: QSettings caches each file for
    // the whole process, so a copy of the file is read.
    QVariant nextRun(const QString& key) const {
        const QString copy = dir_.filePath(QStringLiteral("copy%1.conf").arg(copies_++));
        if (!QFile::copy(file_, copy)) return {};
        return QSettings(copy, QSettings::IniFormat).value(key);
    }
    // The presets as the next run reads them, from their own file.
    QStringList storedPresetNames() const {
        QStringList names;
        QFile presets(QFileInfo(file_).absoluteDir().filePath(QStringLiteral("presets.json")));
        const nlohmann::json list =
            nlohmann::json::parse(presets.open(QIODevice::ReadOnly) ? presets.readAll().toStdString() : std::string(),
                                  nullptr, false);
        if (list.is_array())
            for (const auto& entry : list) names << QString::fromStdString(entry.value("name", std::string()));
        return names;
    }
    QString file() const { return file_; }

    std::unique_ptr<SettingsPreferenceStore> store;
    std::unique_ptr<DevelopController> develop;

private:
    QTemporaryDir dir_;
    QString file_;
    mutable int copies_ = 0;
    std::unique_ptr<SmallDisk> disk_;
    std::unique_ptr<ReadOnlyFolder> readOnly_;
    QtMessageHandler previous_ = nullptr;
};

// A saved preset and a slider drag on a folder that takes no writes: told
// once, with what is not kept and why, and not again for every step; once
// the folder takes writes, the next change keeps it all.
TEST_P(PreferenceWrites, AFailureIsToldOnceAndTheNextChangeKeepsEverything) {
    develop->saveAs("Before");
    ASSERT_TRUE(store->flush());
    KIRAVO_REQUIRE_MOUNTED(refuse());
    QSignalSpy failed(store.get(), &SettingsPreferenceStore::writeFailed);
    QSignalSpy recovered(store.get(), &SettingsPreferenceStore::writeRecovered);

    develop->update(neutral.withExposure(0.25));
    develop->saveAs("Portrait");
    ASSERT_TRUE(failed.wait(5000)) << "the failed write is told";
    for (int step = 1; step <= 20; ++step) {
        develop->update(neutral.withExposure(0.25 + step / 100.0));
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(store->flush());
    EXPECT_TRUE(store->failing());
    ASSERT_EQ(failed.size(), 1) << "once for the whole episode, not once a slider step";
    const QStringList keys = failed[0][0].toStringList();
    EXPECT_TRUE(keys.contains("developPresets")) << keys.join(", ").toStdString();
    EXPECT_TRUE(keys.contains("developSettings")) << keys.join(", ").toStdString();
    EXPECT_EQ(failed[0][1].toString(), GetParam().reason);
    EXPECT_EQ(storedPresetNames(), QStringList{"Before"}) << "the file on disk stays whole";

    allow();
    develop->update(neutral.withExposure(1.5));
    ASSERT_TRUE(recovered.wait(5000)) << "the next change writes what was pending";
    EXPECT_FALSE(store->failing());
    EXPECT_EQ(failed.size(), 1);
    EXPECT_EQ(storedPresetNames(), (QStringList{"Before", "Portrait"}));
    EXPECT_EQ(nextRun("developSettings").toString(), QString::fromStdString(neutral.withExposure(1.5).toJson().dump()));
}

// A preset saved after a failed change of the look is not kept either: the
// second failure names the presets, not the look again.
TEST_P(PreferenceWrites, APresetSavedAfterAFailedLookIsToldByItself) {
    KIRAVO_REQUIRE_MOUNTED(refuse());
    QSignalSpy failed(store.get(), &SettingsPreferenceStore::writeFailed);
    develop->update(neutral.withExposure(0.25));
    EXPECT_FALSE(store->flush());
    develop->saveAs("Portrait");
    EXPECT_FALSE(store->flush());
    develop->update(neutral.withExposure(0.5));
    develop->saveAs("Portrait");
    EXPECT_FALSE(store->flush());
    ASSERT_EQ(failed.size(), 2) << "once for the look, once for the presets, not again for either";
    EXPECT_EQ(failed[0][0].toStringList(), QStringList{"developSettings"});
    EXPECT_EQ(failed[1][0].toStringList(), QStringList{"developPresets"});
    EXPECT_TRUE(preferenceWriteFailedText(failed[1][0].toStringList(), file(), GetParam().reason)
                    .startsWith("Could not save your presets to " + file()));
}

// What is still not kept when the program quits is tried once more then;
// when that fails too, a warning line names the file, as nobody is left to
// show a message to.
TEST_P(PreferenceWrites, QuitTriesOnceMore) {
    KIRAVO_REQUIRE_MOUNTED(refuse());
    develop->saveAs("Portrait");
    EXPECT_FALSE(store->flush());
    allow();
    develop.reset();
    store.reset();
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
    EXPECT_EQ(storedPresetNames(), QStringList{"Portrait"});
}

TEST_P(PreferenceWrites, AFailureAtQuitIsAWarningLine) {
    KIRAVO_REQUIRE_MOUNTED(refuse());
    develop->saveAs("Portrait");
    develop.reset();
    store.reset();
    ASSERT_EQ(warnings.size(), 1);
    // The file that was not written: the presets have their own.
    const QString presetsFile = QFileInfo(file()).absoluteDir().filePath("presets.json");
    EXPECT_TRUE(warnings[0].contains(presetsFile)) << warnings[0].toStdString();
    EXPECT_TRUE(warnings[0].contains("developPresets")) << warnings[0].toStdString();
    allow();
    EXPECT_TRUE(storedPresetNames().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Refused, PreferenceWrites,
                         ::testing::Values(RefusalCase{"ReadOnlyFolder", Refusal::readOnly, "the folder is read-only"},
                                           RefusalCase{"FullDisk", Refusal::full, "the disk is full"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write killed between taking QSettings' lock file and writing the
// writer's details into it leaves an empty lock, which QSettings would wait
// 30 s for at the next run's first write, the window frozen meanwhile.
TEST(PreferenceWritesAfterAKill, AnEmptyLockLeftBehindHoldsUpNothing) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = preferencesFileIn(dir);
    ASSERT_TRUE(QFileInfo(QFileInfo(file).absolutePath()).isDir());
    QFile lock(file + ".lock");
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    ASSERT_TRUE(lock.setFileTime(QDateTime::currentDateTime().addSecs(-5), QFileDevice::FileModificationTime));
    lock.close();

    SettingsPreferenceStore store;
    store.setValue("developPresets", "[]");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(store.flush());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// Without a lock left behind, opening the store writes nothing: a lock
// taken to look for one is written and synced on the UI thread, which on a
// busy disk held up every start. A file made and removed in the folder
// moves the folder's time.
TEST(PreferenceWritesAfterAKill, WithNoLockLeftTheStoreOpensWithoutWriting) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = preferencesFileIn(dir);
    {
        QSettings settings(file, QSettings::NativeFormat);
        settings.setValue("shootName", "Wedding");
    }
    const std::filesystem::path folder = QFileInfo(file).absolutePath().toStdString();
    const auto before = std::filesystem::last_write_time(folder) - std::chrono::minutes(1);
    std::filesystem::last_write_time(folder, before);

    SettingsPreferenceStore store;
    EXPECT_EQ(store.string("shootName"), QStringLiteral("Wedding"));
    EXPECT_EQ(std::filesystem::last_write_time(folder), before);
    EXPECT_FALSE(QFileInfo::exists(file + ".lock"));
}

// ---- written off the UI thread ------------------------------------------

// The file as another run would read it: its raw text, as reading it here
// through QSettings would share this process's cache of it.
QByteArray fileText(const QString& file) {
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The write waits on the writer thread while the disk does not answer
// (held at its first step): reads and changes go on meanwhile, were the
// write on the UI thread this test would never get past its first turn of
// the event loop, and once the disk answers the file gets the last value of
// every key.
TEST(PreferenceWritesOffTheUiThread, AHeldUpWriteHoldsUpNeitherReadsNorChangesAndTheLastValuesAreKept) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = preferencesFileIn(dir);
    ASSERT_TRUE(QFileInfo(QFileInfo(file).absolutePath()).isDir());
    SettingsPreferenceStore store;
    QSignalSpy failed(&store, &SettingsPreferenceStore::writeFailed);

    safe_file::testing::Hold held;
    store.setValue("developSettings", "one");
    QCoreApplication::processEvents();
    EXPECT_FALSE(store.flushTimer().isActive()) << "the write was handed over";
    store.setValue("developSettings", "two");
    store.setValue("shootName", "Smith");
    store.setValue("language", "nl");
    store.remove("language");
    for (int turn = 0; turn < 5; ++turn) QCoreApplication::processEvents();
    EXPECT_EQ(store.string("developSettings"), "two");
    EXPECT_EQ(store.string("shootName"), "Smith");
    EXPECT_FALSE(store.value("language"));
    EXPECT_FALSE(fileText(file).contains("developSettings")) << "the write waits for the disk";

    held.release();
    EXPECT_TRUE(QTest::qWaitFor([&] {
        const QByteArray text = fileText(file);
        return text.contains("developSettings=two") && text.contains("shootName=Smith");
    }, 10000)) << fileText(file).toStdString();
    EXPECT_FALSE(fileText(file).contains("language"));
    EXPECT_TRUE(store.flush());
    EXPECT_EQ(failed.size(), 0);
}

// A change made while a write is on the writer thread, and the quit that
// follows at once, lose nothing.
TEST(PreferenceWritesOffTheUiThread, TheEndWaitsForTheWriteUnderWayAndWritesTheRest) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = preferencesFileIn(dir);
    ASSERT_TRUE(QFileInfo(QFileInfo(file).absolutePath()).isDir());
    QString presets;
    {
        SettingsPreferenceStore store;
        presets = store.presetsFileName();
        store.setValue("developPresets", QString(4 << 20, u'x'));
        QCoreApplication::processEvents();
        store.setValue("developSettings", "last");
    }
    const QByteArray text = fileText(file);
    EXPECT_TRUE(text.contains("developSettings=last"));
    EXPECT_EQ(fileText(presets).size(), 4 << 20);
}

// ---- the presets in a file of their own ----------------------------------

struct FileState {
    qint64 size = -1;
    QDateTime modified;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const QString& path) {
    const QFileInfo info(path);
    return {info.exists() ? info.size() : -1, info.fileTime(QFileDevice::FileModificationTime)};
}

// A capture (its shot number), a change of the look or of one choice
// writes the few bytes of the settings, not the presets' megabytes again.
TEST(PresetsFile, ACaptureOrOneSettingsChangeLeavesThePresetsAlone) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = preferencesFileIn(dir);
    SettingsPreferenceStore store;
    DevelopController develop(&store);
    async::waitFor(develop.init());
    std::vector<DevelopPreset> library;
    for (int i = 0; i < 500; ++i)
        library.emplace_back(QStringLiteral("Look %1").arg(i), neutral.withExposure(i / 1000.0).withContrast(i % 40));
    develop.addAll(library);
    ASSERT_TRUE(store.flush());
    const int presetsWrites = store.presetsWrites();
    const FileState presets = stateOf(store.presetsFileName());
    ASSERT_GT(presets.size, 200 * 1000);

    struct Change {
        const char* what;
        std::function<void()> make;
    };
    const Change changes[] = {
        {"a capture's shot number", [&] { store.setValue("shotNumbers", R"({"Wedding":12})"); }},
        {"the look", [&] { develop.update(neutral.withExposure(0.5)); }},
        {"hiding the standard presets", [&] { develop.setHideStandard(true); }},
        {"a favourite", [&] { develop.toggleFavorite(library[3]); }},
        {"the shoot name", [&] { store.setValue("shootName", "Wedding"); }},
    };
    for (const Change& change : changes) {
        const int settingsWrites = store.settingsWrites();
        change.make();
        ASSERT_TRUE(store.flush()) << change.what;
        EXPECT_EQ(store.settingsWrites(), settingsWrites + 1) << change.what;
        EXPECT_EQ(store.presetsWrites(), presetsWrites) << change.what;
        EXPECT_EQ(stateOf(store.presetsFileName()), presets) << change.what;
        EXPECT_LT(QFileInfo(file).size(), 4096) << change.what << ": " << fileText(file).toStdString();
    }
    develop.saveAs("One more");
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(store.presetsWrites(), presetsWrites + 1) << "a change of the presets writes them";
}

// An earlier version kept the presets in the preferences file: they move to
// their own file at the first start, and leave the preferences file only
// once that file is written. Until then (a disk that takes no writes) the
// old store stays as it is, and the presets are still read.
TEST(PresetsFile, TheOldStoreStaysUntilThePresetsFileIsWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = preferencesFileIn(dir);
    const QString list = R"([{"name":"Soft","settings":{"v":2,"clarity":-20}},{"name":"Warm","settings":{"v":2}}])";
    {
        QSettings old(file, QSettings::IniFormat);
        old.setValue("developPresets", list);
        old.setValue("shootName", "Wedding");
    }
    {
        SettingsPreferenceStore store;
        QSignalSpy failed(&store, &SettingsPreferenceStore::writeFailed);
        DevelopController develop(&store);
        {
            const safe_file::testing::FailAt full(safe_file::testing::Step::write, ENOSPC);
            async::waitFor(develop.init());
            EXPECT_EQ(develop.userPresets().size(), 2u);
            EXPECT_FALSE(store.flush());
        }
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed[0][1].toString(), "the disk is full");
        EXPECT_TRUE(fileText(file).contains("developPresets")) << "the old store is kept";
        EXPECT_FALSE(QFileInfo::exists(store.presetsFileName()));
    }
    // The end tried again, and now the move is written.
    EXPECT_FALSE(fileText(file).contains("developPresets")) << fileText(file).toStdString();
    EXPECT_TRUE(fileText(file).contains("shootName=Wedding"));
    SettingsPreferenceStore next;
    DevelopController develop(&next);
    async::waitFor(develop.init());
    EXPECT_EQ(develop.userPresets().size(), 2u);
}

// A library of thousands is megabytes of text, so its file is read by the
// worker that parses it: the store hands out a reader that may run on any
// thread, any time later.
TEST(PresetsFile, IsReadWhereItsReaderRuns) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    preferencesFileIn(dir);
    const QString list = QString::fromUtf8(R"([{"name":"Zoë","settings":{"v":2,"clarity":-20}}])");
    SettingsPreferenceStore store;
    auto read = store.textReader("developPresets");
    EXPECT_EQ(read().text, std::nullopt) << "no file yet";
    {
        QFile file(store.presetsFileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(list.toUtf8());
    }
    EXPECT_EQ(QtConcurrent::run(read).result().text, std::optional<QString>(list)) << "read on a worker";

    // Gone, or no file, by the time it runs: no list, or why not.
    ASSERT_TRUE(QFile::remove(store.presetsFileName()));
    EXPECT_EQ(read().text, std::nullopt);
    EXPECT_TRUE(read().unreadable.isEmpty());
    ASSERT_TRUE(QDir().mkdir(store.presetsFileName()));
    EXPECT_EQ(read().text, std::nullopt);
    EXPECT_TRUE(read().unreadable.contains("not a regular file")) << read().unreadable.toStdString();
    ASSERT_TRUE(QDir().rmdir(store.presetsFileName()));

    // Changed and not yet written, the presets are the store's to give.
    store.setValue("developPresets", "[]");
    EXPECT_EQ(store.textReader("developPresets")().text, std::optional<QString>("[]"));
    EXPECT_EQ(store.string("developPresets"), "[]");
    ASSERT_TRUE(store.flush());
    EXPECT_EQ(fileText(store.presetsFileName()), "[]") << "written, they are in their file again";
}

// An earlier version's store beside a presets file that cannot be read: the
// start reads the file as ever, so the old store is not let go for it.
TEST(PresetsFile, TheOldStoreStaysBesideAPresetsFileThatCannotBeRead) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = preferencesFileIn(dir);
    {
        QSettings old(file, QSettings::IniFormat);
        old.setValue("developPresets", R"([{"name":"Soft","settings":{"v":2}}])");
    }
    const QString presets = QFileInfo(file).absoluteDir().filePath("presets.json");
    ASSERT_TRUE(QDir().mkdir(presets));
    {
        SettingsPreferenceStore store;
        // Start-up turns the event loop before the presets are asked for.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        while (store.writesPending()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        DevelopController develop(&store);
        async::waitFor(develop.init());
        store.flush();
    }
    EXPECT_TRUE(fileText(file).contains("developPresets")) << fileText(file).toStdString();
    ASSERT_TRUE(QDir().rmdir(presets));
}

// A disk with room for the settings' few bytes but not for the presets'
// megabytes: the settings (a capture's shot number among them) are kept,
// and what is told as not kept is the presets alone.
TEST(PresetsFile, APresetsWriteThatDoesNotFitLeavesTheSettingsWritten) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString config = dir.filePath("config");
    ASSERT_TRUE(QDir().mkpath(config));
    SmallDisk disk(config, 256 * 1024);
    KIRAVO_REQUIRE_MOUNTED(disk.available());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    const QString file = QSettings().fileName();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    SettingsPreferenceStore store;
    DevelopController develop(&store);
    async::waitFor(develop.init());
    QSignalSpy failed(&store, &SettingsPreferenceStore::writeFailed);
    std::vector<DevelopPreset> library;
    for (int i = 0; i < 1500; ++i)
        library.emplace_back(QStringLiteral("Look %1").arg(i), neutral.withExposure(i / 1000.0).withContrast(i % 40));
    develop.addAll(library);
    store.setValue("shotNumbers", R"({"Wedding":12})");
    EXPECT_FALSE(store.flush());
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed[0][0].toStringList(), QStringList{"developPresets"});
    EXPECT_TRUE(fileText(file).contains("Wedding")) << fileText(file).toStdString();
    EXPECT_TRUE(store.writesPending() || store.failing()) << "the presets are tried again";
}

// The develop controller reads a library it is given a reader for on the
// worker, and never through value() on the UI thread.
TEST(PresetsFile, TheDevelopControllerReadsThemOffTheUiThread) {
    class ReaderStore final : public PreferenceStore {
    public:
        std::optional<QVariant> value(const QString& key) const override {
            if (key == "developPresets") valueAsked = true;
            return values.value(key);
        }
        void setValue(const QString& key, const QVariant& value) override { values.setValue(key, value); }
        void remove(const QString& key) override { values.remove(key); }
        std::function<StoredText()> textReader(const QString& key) const override {
            if (key != "developPresets") return PreferenceStore::textReader(key);
            return [this] {
                readOn = QThread::currentThread();
                StoredText stored;
                stored.text = R"([{"name":"Soft","settings":{"v":2}},{"name":"Warm","settings":{"v":2}}])";
                return stored;
            };
        }
        void keepCopies(const QStringList&, const QString&, QObject*, CopyDone done) override { done({}); }
        MemoryPreferenceStore values;
        mutable bool valueAsked = false;
        mutable std::atomic<QThread*> readOn = nullptr;
    };
    ReaderStore store;
    DevelopController develop(&store);
    async::waitFor(develop.init());
    ASSERT_EQ(develop.userPresets().size(), 2u);
    EXPECT_EQ(develop.userPresets()[1].name(), "Warm");
    EXPECT_NE(store.readOn.load(), nullptr);
    EXPECT_NE(store.readOn.load(), QThread::currentThread());
    EXPECT_FALSE(store.valueAsked);
}

// ---- what the activity log says ----------------------------------------

TEST(PreferenceWriteReport, NamesWhatIsNotKeptInBothLanguages) {
    const QStringList keys{"developPresets", "gallery.tileSize", "developSettings", "developPresets", "language"};
    EXPECT_EQ(preferenceWriteFailedText(keys, "/c/Kiravo.conf", "the disk is full"),
              "Could not save your presets, the develop look and other settings to /c/Kiravo.conf: the disk is full. "
              "Kiravo tries again at the next change and when it closes.");
    EXPECT_EQ(preferenceWriteFailedText({"shootName"}, "/c/Kiravo.conf", "x"),
              "Could not save the settings to /c/Kiravo.conf: x. Kiravo tries again at the next change and when it "
              "closes.");
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    EXPECT_EQ(preferenceWriteFailedText({"developPresets", "developFavorites"}, "/c/Kiravo.conf", "de schijf is vol"),
              "Kan je voorinstellingen en je favoriete voorinstellingen niet opslaan in /c/Kiravo.conf: de schijf is "
              "vol. Kiravo probeert het opnieuw bij de volgende wijziging en bij het afsluiten.");
    setCurrentStrings(lookupAppLocalizations(QLocale("en")));
}

// The failure is an error line of the activity log (which the home page
// shows as a snack bar), the recovery an ordinary line.
TEST(PreferenceWriteReport, GoesToTheActivityLog) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SmallDisk disk(dir.path(), 256 * 1024);
    KIRAVO_REQUIRE_MOUNTED(disk.available());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    SettingsPreferenceStore store;
    kiravo::testing::ScriptedCameraBridge bridge;
    TetherController tether(bridge, store);
    reportPreferenceWrites(store, tether);
    disk.fill();
    store.setValue("developPresets", "[]");
    EXPECT_FALSE(store.flush());
    store.setValue("developPresets", "[ ]");
    EXPECT_FALSE(store.flush());
    ASSERT_EQ(tether.log().size(), 1u);
    EXPECT_TRUE(tether.log().front().error);
    EXPECT_TRUE(tether.log().front().message.startsWith("Could not save your presets to " + store.presetsFileName() +
                                                        ": the disk is full."))
        << tether.log().front().message.toStdString();
    disk.makeRoom();
    EXPECT_TRUE(store.flush());
    ASSERT_EQ(tether.log().size(), 2u);
    EXPECT_FALSE(tether.log().front().error);
    EXPECT_EQ(tether.log().front().message, "Settings are saved again to " + store.fileName() + ".");
}

}  // namespace
