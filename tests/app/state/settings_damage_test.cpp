// A damaged preferences file, as a crash, a disk fault or a hand edit
// leaves it: what is still read, what the person is told on screen, and
// that the next write keeps everything that was read.
#include "state/preferences.h"

#include "../support/qt_print.h"
#include "../support/scripted_camera_bridge.h"
#include "base/async.h"
#include "base/safe_file.h"
#include "state/develop.h"
#include "state/gallery.h"
#include "state/preference_report.h"
#include "state/tether_controller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

namespace {

// The file as the program writes it, with four presets in it as an earlier
// version kept them (the output folder, "<OUT>", first: a file cut short
// keeps it).
const QByteArray written =
    "[General]\n"
    "outputDir=<OUT>\n"
    "autoSelectNewest=false\n"
    "developHideStandard=true\n"
    "developPresets=\"[{\\\"name\\\":\\\"A\\\",\\\"settings\\\":{\\\"v\\\":2,\\\"exposure\\\":1.0}},"
    "{\\\"name\\\":\\\"B\\\",\\\"settings\\\":{\\\"v\\\":2,\\\"contrast\\\":10.0}},"
    "{\\\"name\\\":\\\"C\\\",\\\"settings\\\":{\\\"v\\\":2,\\\"clarity\\\":5.0}},"
    "{\\\"name\\\":\\\"D\\\",\\\"settings\\\":{\\\"v\\\":2}}]\"\n"
    "gallery.tileSize=200\n"
    "liveViewRotation=2\n"
    "nameTemplate={title}-{seq}\n"
    "previewRotations=\"{\\\"<OUT>/Wedding/a.jpg\\\":1}\"\n"
    "shootName=Wedding\n"
    "showSimulators=false\n";

// What the controllers read, each setting as its screen shows it.
struct Read {
    QStringList presets{"A", "B", "C", "D"};
    bool hideStandard = true;
    bool autoSelectNewest = false;
    double tileSize = 200;
    int liveViewRotation = 2;
    QString nameTemplate = "{title}-{seq}";
    int rotations = 1;
    QString shootName = "Wedding";
    bool showSimulators = false;
};

struct DamageCase {
    const char* name;
    std::function<void(QByteArray&)> damage;
    // What is read, from the written values.
    std::function<void(Read&)> read;
    // What the screen names; empty for nothing.
    QStringList named;
    // QSettings could not read the file whole: it is copied aside before it
    // is written afresh.
    bool repaired = false;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// Drops the first backslash before the quote that opens "B".
void loseBackslash(QByteArray& file) {
    const qsizetype at = file.indexOf("\\\"name\\\":\\\"B");
    file.remove(at, 1);
}

// A byte put in the file just before `before`.
std::function<void(QByteArray&)> byteBefore(const char* before, char byte) {
    return [before = QByteArray(before), byte](QByteArray& file) { file.insert(file.indexOf(before), byte); };
}

// A setting's line replaced.
std::function<void(QByteArray&)> line(const char* key, const char* value) {
    return [key = QByteArray(key), value = QByteArray(value)](QByteArray& file) {
        const qsizetype from = file.indexOf("\n" + key + "=") + 1;
        const qsizetype to = file.indexOf('\n', from);
        file.replace(from, to - from, key + "=" + value);
    };
}

class SettingsDamage : public ::testing::TestWithParam<DamageCase> {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath("config"));
        file_ = QSettings().fileName();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file_).absolutePath()));
        QDir().mkpath(dir_.filePath("out/Wedding"));
        const QString photo = dir_.filePath("out/Wedding/a.jpg");
        QFile f(photo);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
        bridge_.folders[dir_.filePath("out/Wedding")] = QStringList{photo};
    }
    void TearDown() override { stop(); }

    void seed(const QByteArray& text) {
        QFile f(file_);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray(text).replace("<OUT>", dir_.filePath("out").toUtf8()));
    }

    // One start: the store and the controllers that read these settings,
    // and what the window says about them once it is up.
    void start() {
        store = std::make_unique<SettingsPreferenceStore>();
        failed = std::make_unique<QSignalSpy>(store.get(), &SettingsPreferenceStore::writeFailed);
        tether = std::make_unique<TetherController>(bridge_, *store);
        tether->setTempBase(dir_.filePath("tmp"));
        reportPreferenceWrites(*store, *tether);
        async::waitFor(tether->init());
        develop = std::make_unique<DevelopController>(store.get());
        async::waitFor(develop->init());
        gallery = std::make_unique<GalleryController>(store.get());
        async::waitFor(gallery->init());
        // What is copied aside is copied on the store's writer thread.
        settle();
        told = develop->takeStartReports();
        QString unread;
        setAsideUnreadSettings(*store, store.get(), [&unread](const QString& text) { unread = text; });
        settle();
        if (!unread.isEmpty()) told.append(unread);
    }
    // Lets the writer end what it was handed, and its ends reach here.
    void settle() {
        store->flush();
        QCoreApplication::processEvents();
    }
    void stop() {
        gallery.reset();
        develop.reset();
        tether.reset();
        failed.reset();
        store.reset();
    }

    Read read() const {
        Read r;
        r.presets.clear();
        for (const DevelopPreset& p : develop->userPresets()) r.presets.append(p.name());
        r.hideStandard = develop->hideStandard();
        r.autoSelectNewest = tether->autoSelectNewest();
        r.tileSize = gallery->tileSize();
        r.liveViewRotation = tether->liveViewRotation();
        r.nameTemplate = tether->nameTemplate();
        r.rotations = int(tether->rotations().size());
        r.shootName = tether->shootName();
        r.showSimulators = tether->showSimulators();
        return r;
    }

    QStringList copiesAside(const QString& label) const {
        const QDir folder = QFileInfo(file_).absoluteDir();
        return folder.entryList({QFileInfo(file_).fileName() + "." + label + ".*.bak"}, QDir::Files);
    }
    QString folder() const { return QFileInfo(file_).absolutePath(); }
    QStringList logTexts() const {
        QStringList texts;
        for (const auto& entry : tether->log()) texts.append(entry.message);
        return texts;
    }

    std::unique_ptr<SettingsPreferenceStore> store;
    std::unique_ptr<QSignalSpy> failed;
    std::unique_ptr<TetherController> tether;
    std::unique_ptr<DevelopController> develop;
    std::unique_ptr<GalleryController> gallery;
    QStringList told;

private:
    QTemporaryDir dir_;
    QString file_;
    kiravo::testing::ScriptedCameraBridge bridge_;
};

void expectRead(const Read& got, const Read& want, const char* when) {
    EXPECT_EQ(got.presets, want.presets) << when;
    EXPECT_EQ(got.hideStandard, want.hideStandard) << when;
    EXPECT_EQ(got.autoSelectNewest, want.autoSelectNewest) << when;
    EXPECT_EQ(got.tileSize, want.tileSize) << when;
    EXPECT_EQ(got.liveViewRotation, want.liveViewRotation) << when;
    EXPECT_EQ(got.nameTemplate, want.nameTemplate) << when;
    EXPECT_EQ(got.rotations, want.rotations) << when;
    EXPECT_EQ(got.shootName, want.shootName) << when;
    EXPECT_EQ(got.showSimulators, want.showSimulators) << when;
}

// Whatever the damage, what can be read is read, what cannot is named once
// with its default in use, and a preset saved next is kept beside all that
// was read: nothing written over what the start could not read.
TEST_P(SettingsDamage, ReadsWhatItCanNamesTheRestAndTheNextWriteKeepsIt) {
    const DamageCase& c = GetParam();
    QByteArray text = written;
    c.damage(text);
    seed(text);
    Read want;
    c.read(want);

    start();
    expectRead(read(), want, "at the start");
    const QString shown = told.join(' ');
    for (const QString& name : c.named) EXPECT_TRUE(shown.contains(name)) << shown.toStdString();
    if (c.named.isEmpty()) EXPECT_TRUE(told.isEmpty()) << shown.toStdString();
    if (!told.isEmpty()) EXPECT_TRUE(shown.contains(folder())) << "where the stored text is kept: " << shown.toStdString();

    develop->saveAs("E");
    ASSERT_TRUE(store->flush());
    EXPECT_TRUE(failed->isEmpty()) << "a writable folder takes the write";
    EXPECT_EQ(copiesAside("unreadable").size(), c.repaired ? 1 : 0);
    if (c.repaired)
        EXPECT_TRUE(logTexts().join('\n').contains("could not be read whole")) << logTexts().join('\n').toStdString();
    stop();

    start();
    want.presets.append("E");
    expectRead(read(), want, "at the next start");
    EXPECT_TRUE(told.isEmpty()) << "told once: " << told.join(' ').toStdString();
    EXPECT_TRUE(failed->isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    File, SettingsDamage,
    ::testing::Values(
        // QSettings takes the quote that lost its backslash as the end of
        // the value, and the rest of the file into it; read a line at a
        // time, nothing is lost.
        DamageCase{"IniQuoteLostItsBackslash", loseBackslash, [](Read&) {}, {}},
        DamageCase{"NulByteBetweenPresets", byteBefore("{\\\"name\\\":\\\"C", '\0'), [](Read&) {}, {}},
        DamageCase{"NulByteInAPreset", byteBefore("\\\"contrast", '\0'),
                   [](Read& r) { r.presets = QStringList{"A", "C", "D"}; },
                   {"B"}},
        DamageCase{"JunkAppended", [](QByteArray& f) { f.append("\x01\x02 garbage\n%%%%\n\xff\xfe"); }, [](Read&) {},
                   {}, true},
        // Cut in the third preset: the two before it are kept, the settings
        // after it are gone from the file and start at their defaults.
        DamageCase{"CutShort", [](QByteArray& f) { f.truncate(f.indexOf("clarity")); },
                   [](Read& r) {
                       r = Read{};
                       r.presets = QStringList{"A", "B"};
                       r.tileSize = GalleryController::kDefaultTile;
                       r.liveViewRotation = 0;
                       r.nameTemplate = "{date}-{title}-{seq}";
                       r.rotations = 0;
                       r.shootName = "";
                       r.showSimulators = true;
                   },
                   {"C"}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    WrongType, SettingsDamage,
    ::testing::Values(
        DamageCase{"AutoSelectNewest", line("autoSelectNewest", "maybe"), [](Read& r) { r.autoSelectNewest = true; },
                   {"autoSelectNewest"}},
        DamageCase{"HideStandard", line("developHideStandard", "7"), [](Read& r) { r.hideStandard = false; },
                   {"hide the standard presets"}},
        DamageCase{"Presets", line("developPresets", "42"), [](Read& r) { r.presets.clear(); },
                   {"The stored presets could not be read."}},
        DamageCase{"TileSize", line("gallery.tileSize", "big"),
                   [](Read& r) { r.tileSize = GalleryController::kDefaultTile; },
                   {"gallery.tileSize"}},
        DamageCase{"LiveViewRotation", line("liveViewRotation", "1.5"), [](Read& r) { r.liveViewRotation = 0; },
                   {"liveViewRotation"}},
        // An unquoted comma makes a list of texts.
        DamageCase{"NameTemplate", line("nameTemplate", "{title}, {seq}"),
                   [](Read& r) { r.nameTemplate = "{date}-{title}-{seq}"; },
                   {"nameTemplate"}},
        // Cut inside its quotes: QSettings takes the lines after it in too;
        // read a line at a time, it costs only itself.
        DamageCase{"PreviewRotations", line("previewRotations", "\"{\\\"<OUT>/Wedding/a.jpg\\\":"),
                   [](Read& r) { r.rotations = 0; },
                   {"previewRotations"}},
        DamageCase{"ShootName", line("shootName", "Wed, ding"), [](Read& r) { r.shootName = ""; }, {"shootName"}},
        DamageCase{"ShowSimulators", line("showSimulators", "banana"), [](Read& r) { r.showSimulators = true; },
                   {"showSimulators"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// The first write of a start removes what killed writes left beside the
// settings. Held at its rename, the copy of a damaged preset store that the
// presets' worker is setting aside beside them is no such leftover: it is
// made all the same, and a preset saved next is there at the next start.
TEST(SettingsDamageFirstWrite, LeavesTheCopyOfTheDamagedPresetsThatIsBeingMade) {
    using namespace std::chrono_literals;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("config"));
    const QString file = QSettings().fileName();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
    QByteArray text = written;
    byteBefore("\\\"contrast", '\0')(text);
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.replace("<OUT>", dir.filePath("out").toUtf8()));
    }
    auto presetsAt = [](const DevelopController& develop) {
        QStringList names;
        for (const DevelopPreset& p : develop.userPresets()) names.append(p.name());
        return names;
    };

    {
        SettingsPreferenceStore store;
        DevelopController develop(&store);
        safe_file::testing::Hold held(safe_file::testing::Step::rename);
        QCoro::Task<> init = develop.init();
        ASSERT_TRUE(held.waitForWrites(1, 10s)) << "the copy of the stored presets is about to be named";
        // The first write sweeps, then waits at its own rename beside the copy.
        store.setValue("shootName", "Smith");
        QCoreApplication::processEvents();
        ASSERT_TRUE(held.waitForWrites(2, 10s)) << "the first write is under way";
        held.release();
        async::waitFor(std::move(init));
        ASSERT_TRUE(store.flush());
        QCoreApplication::processEvents();
        const QString told = develop.takeStartReports().join(' ');
        EXPECT_TRUE(told.contains("What was stored is kept in")) << told.toStdString();
        EXPECT_EQ(presetsAt(develop), (QStringList{"A", "C", "D"}));
        develop.saveAs("E");
        ASSERT_TRUE(store.flush());
    }
    SettingsPreferenceStore store;
    DevelopController develop(&store);
    async::waitFor(develop.init());
    EXPECT_EQ(presetsAt(develop), (QStringList{"A", "C", "D", "E"}));
    EXPECT_TRUE(develop.takeStartReports().isEmpty());
}
