// The settings file and the presets' file as the disk may hold them: links,
// FIFOs, files far too large, cut short, read-only or on a full disk. What
// starts is told, nothing outside the folder is written, nothing that
// cannot be read is replaced, and what can be read is kept.
#include "state/preferences.h"

#include "../support/qt_print.h"
#include "../support/unwritable_folder.h"
#include "base/async.h"
#include "base/safe_file.h"
#include "state/appearance.h"
#include "state/develop.h"
#include "state/gallery.h"
#include "state/preference_report.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace {

using kiravo::testing::ReadOnlyFolder;
using kiravo::testing::SmallDisk;

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(bytes);
}

// A stored list of presets of these names, as the program writes it.
QByteArray presetList(const QStringList& names, bool closed = true) {
    QByteArray list = "[";
    for (const QString& name : names) {
        if (list.size() > 1) list += ',';
        list += R"({"name":")" + name.toUtf8() + R"(","settings":{"v":2,"exposure":0.5}})";
    }
    return closed ? list + ']' : list;
}

QStringList namesOf(const std::vector<DevelopPreset>& presets) {
    QStringList names;
    for (const DevelopPreset& p : presets) names << p.name();
    return names;
}

QStringList namesIn(const QByteArray& json) {
    QStringList names;
    const nlohmann::json list = nlohmann::json::parse(json.toStdString(), nullptr, false);
    if (list.is_array())
        for (const auto& entry : list) names << QString::fromStdString(entry.value("name", std::string()));
    return names;
}

bool isFifo(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// A fresh profile: the settings folder, and the store and controllers of
// one start on it.
class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.filePath("config"));
        conf = preferencesFilePath();
        folder = QFileInfo(conf).absolutePath();
        presets = QDir(folder).filePath("presets.json");
        elsewhere = dir_.filePath("elsewhere");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(QDir().mkpath(elsewhere));
    }
    void TearDown() override { stop(); }

    // The store and the develop controller as the app starts them, with
    // everything the window would be told once it is up.
    void start() {
        stop();
        told.clear();
        store = std::make_unique<SettingsPreferenceStore>();
        failed = std::make_unique<QSignalSpy>(store.get(), &SettingsPreferenceStore::writeFailed);
        develop = std::make_unique<DevelopController>(store.get());
        QObject::connect(develop.get(), &DevelopController::reported,
                         [this](const QString& message, bool) { told << message; });
        async::waitFor(develop->init());
        settle();
        setAsideUnreadSettings(*store, store.get(), [this](const QString& text) {
            if (!text.isEmpty()) told << text;
        });
        settle();
    }
    void stop() {
        develop.reset();
        failed.reset();
        store.reset();
    }
    // What was handed to the store's writer has ended, and its ends are in.
    void settle() {
        store->flush();
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        store->flush();
    }
    QStringList copiesAside(const QString& pattern = "*.bak") const {
        return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden);
    }
    QString toldText() const { return told.join('\n'); }

    QString conf, folder, presets, elsewhere;
    std::unique_ptr<SettingsPreferenceStore> store;
    std::unique_ptr<QSignalSpy> failed;
    std::unique_ptr<DevelopController> develop;
    QStringList told;

private:
    QTemporaryDir dir_;
};

// ---- the presets' file ------------------------------------------------------

// A link planted under the name an earlier version wrote the presets
// through: the file it leads to outside the folder is never written, and
// the presets' file stays a file of its own.
TEST_F(Profile, ALinkPlantedAtTheHiddenNameIsNotWrittenThrough) {
    const QString theirs = QDir(elsewhere).filePath("theirs");
    put(theirs, "theirs");
    ASSERT_TRUE(QFile::link(theirs, QDir(folder).filePath(".presets.json.part")));
    start();
    develop->saveAs("New");
    settle();
    EXPECT_EQ(contents(theirs), "theirs");
    EXPECT_FALSE(QFileInfo(presets).isSymLink());
    EXPECT_EQ(namesIn(contents(presets)), QStringList{"New"});
}

// A presets' file kept elsewhere through a link (a synced folder) is read
// and written there: the link stays a link.
TEST_F(Profile, ALinkedPresetsFileIsWrittenThrough) {
    const QString real = QDir(elsewhere).filePath("real.json");
    put(real, presetList({"A"}));
    ASSERT_TRUE(QFile::link(real, presets));
    start();
    EXPECT_EQ(namesOf(develop->userPresets()), QStringList{"A"});
    develop->saveAs("B");
    settle();
    EXPECT_TRUE(QFileInfo(presets).isSymLink());
    EXPECT_EQ(namesIn(contents(real)), (QStringList{"A", "B"}));
    EXPECT_TRUE(told.isEmpty()) << toldText().toStdString();
}

struct UnreadableCase {
    const char* name;
    // Puts what is not a readable presets' file in its place.
    std::function<void(const QString& presets, const QString& elsewhere)> plant;
    const char* why;
};

void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadablePresets : public Profile, public ::testing::WithParamInterface<UnreadableCase> {};

// What cannot be read is told, and left as it is: no change of the presets
// replaces it in that run, and the start neither waits nor reads without end.
TEST_P(UnreadablePresets, IsToldAndLeftAsItIs) {
    GetParam().plant(presets, elsewhere);
    const QFileInfo before(presets);
    start();
    EXPECT_TRUE(develop->userPresets().empty());
    EXPECT_TRUE(toldText().contains(presets + " could not be read (" + GetParam().why + ")")) << toldText().toStdString();
    EXPECT_TRUE(toldText().contains("changes to the presets are not saved")) << toldText().toStdString();
    develop->saveAs("New");
    settle();
    EXPECT_EQ(namesOf(develop->userPresets()), QStringList{"New"}) << "kept for the run";
    const QFileInfo after(presets);
    EXPECT_EQ(after.isSymLink(), before.isSymLink());
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(isFifo(presets), GetParam().name == std::string("Fifo"));
    EXPECT_TRUE(copiesAside().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadablePresets,
    ::testing::Values(
        UnreadableCase{"DanglingLink",
                       [](const QString& p, const QString& e) { QFile::link(QDir(e).filePath("gone.json"), p); },
                       "it is a link to a file that is not there"},
        UnreadableCase{"Fifo", [](const QString& p, const QString&) { ::mkfifo(QFile::encodeName(p).constData(), 0600); },
                       "it is not a regular file"},
        UnreadableCase{"LinkToDevZero", [](const QString& p, const QString&) { QFile::link("/dev/zero", p); },
                       "it is not a regular file"},
        // 200 MB of nothing: sparse, so it takes no room.
        UnreadableCase{"FarTooLarge",
                       [](const QString& p, const QString&) {
                           QFile f(p);
                           ASSERT_TRUE(f.open(QIODevice::WriteOnly));
                           f.write(presetList({"A"}, false));
                           ASSERT_TRUE(f.resize(qint64(200) << 20));
                       },
                       "it is larger than 64 MB"}),
    [](const auto& info) { return std::string(info.param.name); });

// A list cut short exactly between two entries reads whole entry by entry,
// but what followed is lost: that is told, the file as it was is kept, and
// the list read is written back.
TEST_F(Profile, AListCutBetweenTwoEntriesIsTold) {
    for (const QByteArray& cut : {presetList({"A", "B"}, false), presetList({"A", "B"}, false) + ','}) {
        SCOPED_TRACE(cut.toStdString());
        QDir(folder).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder));
        put(presets, cut);
        start();
        EXPECT_EQ(namesOf(develop->userPresets()), (QStringList{"A", "B"}));
        EXPECT_TRUE(toldText().contains("cut short after 2 presets")) << toldText().toStdString();
        const QStringList copies = copiesAside("presets.json.unread.*.bak");
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(contents(QDir(folder).filePath(copies[0])), cut);
        EXPECT_EQ(namesIn(contents(presets)), (QStringList{"A", "B"})) << "written whole";
        start();
        EXPECT_TRUE(told.isEmpty()) << toldText().toStdString();
    }
}

// One damaged entry in a large library: the copy aside is made where the
// list is read, complete, and the entry is named.
TEST_F(Profile, OneDamagedEntryInALargeLibraryIsCopiedAsideWhole) {
    QStringList names;
    for (int i = 0; i < 1500; ++i) names << QStringLiteral("Look %1").arg(i);
    QByteArray list = presetList(names);
    list.replace(R"({"name":"Look 700","settings":{"v":2,"exposure":0.5}})", R"({"name":"Look 700","settings":{"v":2,"exposure":0.5})");
    put(presets, list);
    start();
    EXPECT_EQ(develop->userPresets().size(), 1499u);
    EXPECT_TRUE(toldText().contains("1 stored preset could not be read and is left out: Look 700."))
        << toldText().toStdString();
    const QStringList copies = copiesAside();
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(contents(QDir(folder).filePath(copies[0])), list) << "the copy is complete";
    EXPECT_TRUE(toldText().contains(QDir(folder).filePath(copies[0])));
}

// A copy aside that would be cut (the disk fills as it is written) is never
// named: the damaged list stays as it is, and nothing replaces it until a
// later change finds room for the copy.
TEST_F(Profile, ACopyAsideThatIsCutIsNeverNamed) {
    QByteArray list = presetList({"A", "B", "C"});
    list.replace(R"({"name":"B","settings":{"v":2,"exposure":0.5}})", R"({"name":"B","settings":{"v":2,)");
    put(presets, list);
    {
        const safe_file::testing::FailAt cut(safe_file::testing::Step::check, ENOSPC);
        start();
        develop->saveAs("New");
        settle();
    }
    EXPECT_TRUE(toldText().contains("could not be copied aside")) << toldText().toStdString();
    EXPECT_TRUE(copiesAside().isEmpty());
    EXPECT_EQ(contents(presets), list) << "nothing replaced it";
    develop->saveAs("Later");
    settle();
    ASSERT_EQ(copiesAside().size(), 1);
    EXPECT_EQ(contents(QDir(folder).filePath(copiesAside()[0])), list);
    EXPECT_EQ(namesIn(contents(presets)), (QStringList{"A", "C", "New", "Later"}));
}

// A presets' file made read-only is told as such, and kept.
TEST_F(Profile, AReadOnlyPresetsFileIsToldAsReadOnly) {
    put(presets, presetList({"A"}));
    start();
    ReadOnlyFolder readOnly(presets);
    KIRAVO_REQUIRE_MOUNTED(readOnly.available());
    develop->saveAs("New");
    settle();
    ASSERT_EQ(failed->size(), 1);
    EXPECT_EQ((*failed)[0][1].toString(), "the file is read-only");
    EXPECT_EQ(namesIn(contents(presets)), QStringList{"A"});
}

// ---- an earlier version's store ---------------------------------------------

QStringList lettersTo(char last) {
    QStringList names;
    for (char c = 'A'; c <= last; ++c) names << QString(QChar(c));
    return names;
}

struct MigrationCase {
    const char* name;
    // What presets.json holds; nothing for no file, "fifo" for a FIFO.
    QByteArray file;
    // The list an earlier version kept in the settings file.
    QByteArray old;
    QStringList shown;
    // The earlier store stays in the settings file.
    bool oldStays;
    // What of presets.json is copied aside, if anything.
    QByteArray copied;
};

void PrintTo(const MigrationCase& c, std::ostream* os) { *os << c.name; }

class Migration : public Profile, public ::testing::WithParamInterface<MigrationCase> {};

// An earlier version kept the presets in the settings file. Beside a
// presets' file, whatever of its store the file lacks is added, and the
// store leaves the settings file once the file holding it all is written.
// Beside a file that cannot be read, it stays.
TEST_P(Migration, KeepsEveryPreset) {
    const MigrationCase& c = GetParam();
    {
        QSettings old(conf, QSettings::IniFormat);
        old.setValue("developPresets", QString::fromUtf8(c.old));
        old.setValue("shootName", "Wedding");
    }
    if (c.file == "fifo") ASSERT_EQ(::mkfifo(QFile::encodeName(presets).constData(), 0600), 0);
    else if (!c.file.isEmpty()) put(presets, c.file);
    start();
    EXPECT_EQ(namesOf(develop->userPresets()), c.shown) << toldText().toStdString();
    settle();
    const QByteArray settings = contents(conf);
    EXPECT_EQ(settings.contains("developPresets"), c.oldStays) << settings.toStdString();
    EXPECT_TRUE(settings.contains("shootName=Wedding")) << settings.toStdString();
    if (c.oldStays) {
        EXPECT_TRUE(toldText().contains("changes to the presets are not saved")) << toldText().toStdString();
        return;
    }
    EXPECT_EQ(namesIn(contents(presets)), c.shown);
    const QStringList copies = copiesAside("presets.json.*.bak");
    if (c.copied.isEmpty()) {
        EXPECT_TRUE(copies.isEmpty()) << copies.join(", ").toStdString();
    } else {
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(contents(QDir(folder).filePath(copies[0])), c.copied);
        EXPECT_TRUE(toldText().contains(QDir(folder).filePath(copies[0]))) << toldText().toStdString();
    }
    // The next start finds one store, and nothing to tell.
    start();
    EXPECT_EQ(namesOf(develop->userPresets()), c.shown);
    EXPECT_TRUE(told.isEmpty()) << toldText().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Migration,
    ::testing::Values(
        MigrationCase{"FileHoldsPartOfTheOldStore", presetList({"A", "B"}), presetList(lettersTo('J')),
                      lettersTo('J'), false, {}},
        MigrationCase{"FileCutShortBesideAnIntactOldStore", presetList(lettersTo('J')).left(30),
                      presetList(lettersTo('J')), lettersTo('J'), false, presetList(lettersTo('J')).left(30)},
        MigrationCase{"FileCutBetweenEntriesBesideTheOldStore", presetList({"A", "B"}, false),
                      presetList({"A", "B", "C"}), {"A", "B", "C"}, false, presetList({"A", "B"}, false)},
        MigrationCase{"ALookOfTheSameNameIsKeptUnderAnother",
                      R"([{"name":"A","settings":{"v":2,"exposure":1}}])", presetList({"A", "B"}),
                      {"A", "A (2)", "B"}, false, {}},
        MigrationCase{"NoFileYet", {}, presetList({"A", "B", "C"}), {"A", "B", "C"}, false, {}},
        MigrationCase{"FileThatCannotBeRead", "fifo", presetList({"A", "B"}), {"A", "B"}, true, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- the settings file ------------------------------------------------------

// A settings file far larger than any settings (200 MB): the window comes
// up at once with the defaults, it is told, and nothing replaces it.
TEST_F(Profile, ASettingsFileFarTooLargeIsToldAndLeftAsItIs) {
    {
        QFile f(conf);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[General]\nshootName=Wedding\n");
        ASSERT_TRUE(f.resize(qint64(200) << 20));
    }
    start();
    EXPECT_EQ(store->string("shootName"), std::nullopt);
    EXPECT_TRUE(toldText().contains(conf + " could not be read (it is larger than 64 MB)")) << toldText().toStdString();
    store->setValue("shootName", "Portrait");
    settle();
    ASSERT_EQ(failed->size(), 1);
    EXPECT_EQ(QFileInfo(conf).size(), qint64(200) << 20);
    EXPECT_TRUE(copiesAside().isEmpty());
}

// Lines that are no settings are never kept as settings: the file is copied
// aside once and written without them. A file that cannot be replaced
// (read-only) is copied once too, however many starts and changes meet it.
TEST_F(Profile, JunkIsCopiedAsideOnceAndNeverKept) {
    const QByteArray junk = "[General]\nshootName=Wedding\n\x01\x02 garbage \xff\n%%%%\nnameTemplate={title}\n";
    put(conf, junk);
    std::unique_ptr<ReadOnlyFolder> readOnly = std::make_unique<ReadOnlyFolder>(conf);
    KIRAVO_REQUIRE_MOUNTED(readOnly->available());
    for (int run = 0; run < 3; ++run) {
        start();
        EXPECT_EQ(store->string("shootName"), "Wedding");
        for (int change = 0; change < 3; ++change) {
            store->setValue("shotNumbers", QStringLiteral(R"({"Wedding":%1})").arg(change));
            settle();
        }
        EXPECT_FALSE(failed->isEmpty()) << "told that it is not saved";
    }
    EXPECT_EQ(copiesAside(QFileInfo(conf).fileName() + ".unreadable.*.bak").size(), 1);
    EXPECT_EQ(contents(conf), junk);

    readOnly.reset();
    start();
    store->setValue("shootName", "Portrait");
    settle();
    EXPECT_EQ(copiesAside(QFileInfo(conf).fileName() + ".unreadable.*.bak").size(), 1);
    const QByteArray written = contents(conf);
    EXPECT_FALSE(written.contains("garbage")) << written.toStdString();
    EXPECT_FALSE(written.contains("%%%%"));
    EXPECT_TRUE(written.contains("nameTemplate={title}"));
}

// A value that lost its closing quote costs itself alone: it is named, its
// default is used, and the settings after it, values of every form
// included, are read and written back as they were.
TEST_F(Profile, AnUnclosedQuoteCostsOnlyItsSetting) {
    put(conf, "[General]\n"
              "shootName=\"Rep\n"
              "developFavorites=soft, warm\n"
              "nameTemplate={title}-{seq}\n"
              "window=@ByteArray(\\x1\\x2xyz)\n"
              "frame=@Rect(1 2 3 4)\n");
    start();
    EXPECT_EQ(store->string("shootName"), std::nullopt);
    EXPECT_EQ(store->stringList("developFavorites"), QStringList({"soft", "warm"}));
    EXPECT_EQ(store->string("nameTemplate"), "{title}-{seq}");
    EXPECT_TRUE(toldText().contains("“shootName” could not be read")) << toldText().toStdString();
    // Kept by no setting of the program: named, and kept aside as written.
    EXPECT_TRUE(toldText().contains("“frame”, “window”")) << toldText().toStdString();
    const QStringList copies = copiesAside(QFileInfo(conf).fileName() + ".unread.*.bak");
    ASSERT_EQ(copies.size(), 1);
    const QString copy = QDir(folder).filePath(copies[0]);
    const QSettings kept(copy, QSettings::IniFormat);
    EXPECT_EQ(kept.value("window"), QByteArray("\x01\x02xyz"));
    EXPECT_EQ(kept.value("frame"), QRect(1, 2, 3, 4));
    EXPECT_TRUE(contents(copy).contains("shootName=\"Rep")) << contents(copy).toStdString();

    const QSettings next(conf, QSettings::IniFormat);
    EXPECT_EQ(next.value("developFavorites").toStringList(), QStringList({"soft", "warm"}));
    EXPECT_FALSE(next.contains("shootName"));
    EXPECT_FALSE(next.contains("window"));
    start();
    EXPECT_TRUE(told.isEmpty()) << toldText().toStdString();
}

// Every stored key is checked alike: a value of the wrong kind or no name
// of its choice, and a key the program does not keep, are named, kept
// aside and their defaults used.
TEST_F(Profile, EveryStoredKeyIsCheckedAlike) {
    put(conf, "[General]\n"
              "appearance=7\n"
              "gallery.newestFirst=perhaps\n"
              "gallery.tileSize=big\n"
              "shootName=Wedding\n"
              "\n"
              "[gallery]\n"
              "tileSize=big\n"
              "newestFirst=perhaps\n");
    store = std::make_unique<SettingsPreferenceStore>();
    AppearanceController appearance(*store, QFuture<Brightness>());
    async::waitFor(appearance.init());
    GalleryController gallery(store.get());
    async::waitFor(gallery.init());
    EXPECT_EQ(appearance.mode(), ThemeMode::system);
    EXPECT_TRUE(gallery.newestFirst());
    EXPECT_EQ(store->unreadable(), (QStringList{"appearance", "gallery.tileSize", "gallery.newestFirst"}));
    EXPECT_EQ(store->unknown(), (QStringList{"gallery/newestFirst", "gallery/tileSize"}));
    QString text;
    setAsideUnreadSettings(*store, store.get(), [&text](const QString& t) { text = t; });
    store->flush();
    QCoreApplication::processEvents();
    for (const char* key : {"appearance", "gallery.tileSize", "gallery.newestFirst", "gallery/tileSize", "gallery/newestFirst"})
        EXPECT_TRUE(text.contains(QStringLiteral("“%1”").arg(key))) << key << ": " << text.toStdString();
    store->flush();
    const QByteArray written = contents(conf);
    EXPECT_EQ(written, "[General]\nshootName=Wedding\n");
}

// Controllers clear at every start what an earlier run may have left: a
// key that is not there costs no write (a read-only or full disk is not
// met at every start for nothing).
TEST_F(Profile, ClearingWhatIsNotThereWritesNothing) {
    start();
    for (const char* key : {"unsavedKept.in", "unsavedKept.count", "notUploaded.kept", "vindora.galleryId"})
        store->remove(key);
    settle();
    EXPECT_FALSE(QFileInfo::exists(conf));
    EXPECT_EQ(store->settingsWrites(), 0);
}

// The disk fills while a capture's shot number is written: the file is
// always the old one or the new one whole, never emptied or cut.
class SettingsOnAFullDisk : public Profile, public ::testing::WithParamInterface<int> {};

TEST_P(SettingsOnAFullDisk, TheFileIsNeverEmptiedOrCut) {
    SmallDisk disk(folder, 64 * 1024);
    KIRAVO_REQUIRE_MOUNTED(disk.available());
    const QByteArray before = "[General]\nlocalFormat=jpeg\nnameTemplate={title}-{seq}\nsaveLocally=true\n"
                              "shootName=Wedding\n";
    put(conf, before);
    // Everything but GetParam() bytes is taken.
    {
        struct statvfs fs {};
        ASSERT_EQ(::statvfs(QFile::encodeName(folder).constData(), &fs), 0);
        const qint64 free = qint64(fs.f_bavail) * qint64(fs.f_frsize);
        QFile filler(QDir(folder).filePath(".filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        filler.write(QByteArray(std::max<qint64>(0, free - GetParam()), 'f'));
    }
    start();
    store->setValue("shotNumbers", R"({"Wedding":1})");
    settle();
    stop();
    const QByteArray after = contents(conf);
    EXPECT_TRUE(after == before || after.contains("shotNumbers")) << after.toStdString();
    EXPECT_TRUE(after.contains("shootName=Wedding")) << after.toStdString();
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        EXPECT_FALSE(name.endsWith(".part")) << name.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Free, SettingsOnAFullDisk, ::testing::Values(0, 2048, 4096, 8192),
                         [](const auto& info) { return "Bytes" + std::to_string(info.param); });

}  // namespace
