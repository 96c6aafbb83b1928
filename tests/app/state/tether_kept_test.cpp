// Captures the shoot folder refused, which the camera library keeps in the
// user's state folder: how they are told of and shown, and how they go into
// the shoot folder later. First on a scripted bridge; then against the real
// library on a small disk that fills up, and with a shoot folder deleted
// while connected.
#include "../support/real_bridge.h"
#include "../support/tether_fixture.h"
#include "../support/unwritable_folder.h"

#include "state/tether_folder_watch.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

namespace kiravo::testing {
namespace {

// Points the user's state folder into the test's own folder while it lives.
class StateFolder {
public:
    explicit StateFolder(const QString& path) : old_(qgetenv("XDG_STATE_HOME")), had_(qEnvironmentVariableIsSet("XDG_STATE_HOME")) {
        qputenv("XDG_STATE_HOME", path.toUtf8());
    }
    ~StateFolder() {
        if (had_) qputenv("XDG_STATE_HOME", old_);
        else qunsetenv("XDG_STATE_HOME");
    }

private:
    QByteArray old_;
    bool had_;
};

class TetherKept : public TetherFixture {
protected:
    QString state() const { return root.filePath("state"); }
    QString keptFolder() const { return state() + "/Kiravo/Kept/Shoot"; }
    // A capture the library kept for `shootFolder`, as it writes one.
    QString keptFile(const QString& name, const QString& shootFolder) {
        const QString folder = QFileInfo(keptFolder()).absolutePath() + '/' + QFileInfo(shootFolder).fileName();
        QDir().mkpath(folder);
        QFile marker(folder + "/.shoot");
        EXPECT_TRUE(marker.open(QIODevice::WriteOnly));
        marker.write(QFile::encodeName(shootFolder));
        return writeFile(folder + '/' + name);
    }
    static wire::CameraEvent keptEvent(const QString& path, const QString& cameraName, bool diskFull,
                                       const QString& refused = "No space left on device (os error 28)") {
        auto e = savedEvent(path);
        e.photo->file_name = cameraName;
        e.photo->refused = refused;
        e.photo->disk_full = diskFull;
        return e;
    }

    StateFolder stateFolder{root.filePath("state")};
};

struct KeptLineCase {
    const char* name;
    bool inStateFolder;
    bool diskFull;
    const char* en;
    const char* nl;
};

class TetherKeptLine : public TetherKept, public ::testing::WithParamInterface<KeptLineCase> {};

// Told at once, in the program's own words and in both languages (it was
// the library's raw error with a lower-case first letter), and shown as
// any capture, without a "Saved" line.
TEST_P(TetherKeptLine, IsToldInTheProgramsWordsAndShown) {
    const KeptLineCase& c = GetParam();
    make();
    auto& connection = connectCamera();
    const QString path = c.inStateFolder ? keptFile("Shoot-0007.jpg", shoot())
                                         : writeFile(out() + "/recovered/Shoot-0007.jpg");
    const QString folder = QFileInfo(path).absolutePath();
    connection.send(keptEvent(path, "IMG_0007.JPG", c.diskFull, "Read-only file system (os error 30)"));

    const LogEntry& told = controller->log().front();
    EXPECT_TRUE(told.error);
    ASSERT_TRUE(told.forms.has_value());
    EXPECT_EQ(told.forms->en, QString::fromUtf8(c.en).replace("{folder}", folder));
    EXPECT_EQ(told.forms->nl, QString::fromUtf8(c.nl).replace("{folder}", folder));
    for (const QString& text : logTexts()) EXPECT_FALSE(text.startsWith("Saved")) << text.toStdString();
    EXPECT_EQ(controller->photos(), QStringList{path});
    EXPECT_EQ(controller->selectedPhoto(), path);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TetherKeptLine,
    ::testing::Values(
        KeptLineCase{"a_full_disk", true, true,
                     "The disk is full: IMG_0007.JPG could not be saved in Shoot. It is kept in {folder} and moved "
                     "there when there is room.",
                     "De schijf is vol: IMG_0007.JPG kon niet worden opgeslagen in Shoot. Het wordt bewaard in "
                     "{folder} en daarheen verplaatst zodra er ruimte is."},
        KeptLineCase{"another_refusal", true, false,
                     "IMG_0007.JPG could not be saved in Shoot (Read-only file system (os error 30)). It is kept in "
                     "{folder} and moved there once it can be saved.",
                     "IMG_0007.JPG kon niet worden opgeslagen in Shoot (Read-only file system (os error 30)). Het "
                     "wordt bewaard in {folder} en daarheen verplaatst zodra dat kan."},
        // Outside the state folder nothing moves it back: no promise.
        KeptLineCase{"kept_beside_the_shoot", false, true,
                     "The disk is full: IMG_0007.JPG could not be saved in Shoot. It is kept in {folder}.",
                     "De schijf is vol: IMG_0007.JPG kon niet worden opgeslagen in Shoot. Het wordt bewaard in "
                     "{folder}."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TetherKept, GoesIntoTheShootFolderOnceACaptureSavesThere) {
    make();
    auto& connection = connectCamera();
    const QString kept = keptFile("Shoot-0001.jpg", shoot());
    connection.send(keptEvent(kept, "IMG_0001.JPG", true));
    controller->rotate(1);
    ASSERT_EQ(controller->photos(), QStringList{kept});
    QSignalSpy moves(controller.get(), &TetherController::photoMoved);

    const QString next = writeFile(shoot() + "/Shoot-0002.jpg");
    connection.send(savedEvent(next));

    const QString back = shoot() + "/Shoot-0001.jpg";
    EXPECT_TRUE(QFileInfo(back).isFile());
    EXPECT_FALSE(QFileInfo::exists(kept));
    // Still shown, under its new path, with its turn.
    EXPECT_EQ(controller->photos(), (QStringList{back, next}));
    EXPECT_EQ(controller->rotationOf(back), 1);
    EXPECT_EQ(controller->log().front().message,
              "Moved 1 photo that could not be saved before into " + shoot());
    // An upload queued under the kept path follows it.
    ASSERT_TRUE(moves.count() == 1 || moves.wait(2000));
    EXPECT_EQ(moves.at(0), (QVariantList{kept, back}));
}

TEST_F(TetherKept, IsListedWithItsFolderAndGoesThereAtConnect) {
    make();
    const QString older = writeFile(shoot() + "/Shoot-0001.jpg");
    QFile(older).setFileTime(QDateTime::currentDateTime().addSecs(-60), QFileDevice::FileModificationTime);
    bridge.folders[shoot()] = {older};
    const QString kept = keptFile("Shoot-0002.jpg", shoot());
    // Another shoot's kept capture is not this folder's photo.
    keptFile("Other-0001.jpg", out() + "/Other");
    async::waitFor(controller->reloadPhotos());
    EXPECT_EQ(controller->photos(), (QStringList{older, kept}));

    connectCamera();
    EXPECT_EQ(controller->photos(), (QStringList{older, shoot() + "/Shoot-0002.jpg"}));
    EXPECT_TRUE(QFileInfo(shoot() + "/Shoot-0002.jpg").isFile());
    EXPECT_FALSE(QFileInfo::exists(out() + "/Other/Other-0001.jpg"));
}

// At the next start what can go goes, into a shoot folder made again where
// its parent is; the rest is named on screen with where it is.
TEST_F(TetherKept, TheNextStartMovesThemBackAndSaysWhereTheRestIs) {
    const QString deleted = out() + "/Deleted";  // its parent is there
    const QString gone = root.filePath("unplugged/Shoot");
    keptFile("Deleted-0003.jpg", deleted);
    keptFile("Deleted-0004.jpg", deleted);
    const QString stays = keptFile("Far-0001.jpg", gone);
    QDir().mkpath(out());
    make();

    EXPECT_TRUE(QFileInfo(deleted + "/Deleted-0003.jpg").isFile());
    EXPECT_TRUE(QFileInfo(deleted + "/Deleted-0004.jpg").isFile());
    EXPECT_FALSE(QFileInfo::exists(state() + "/Kiravo/Kept/Deleted")) << "an emptied folder goes";
    EXPECT_TRUE(QFileInfo(stays).isFile());
    const QStringList texts = logTexts();
    EXPECT_TRUE(texts.contains("Moved 2 photos that could not be saved before into " + deleted)) << texts.join("\n").toStdString();
    const QString still = "1 photo that could not be saved is still kept in " + QFileInfo(stays).absolutePath() +
                          ". It is moved into " + gone + " once it can be saved there.";
    EXPECT_TRUE(texts.contains(still)) << texts.join("\n").toStdString();
    EXPECT_EQ(controller->takeStartReports(), QStringList{still}) << "for the window to show once it is up";
    EXPECT_TRUE(controller->takeStartReports().isEmpty()) << "told once";
}

// ---- against the real library --------------------------------------------

constexpr int kWaitMs = 20000;

class TetherKeptOnDisk : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto why = loadRealBridge()) GTEST_SKIP() << "the camera library is not available: " << *why;
        ASSERT_TRUE(root.isValid());
        QDir().mkpath(out());
        prefs.setValue("outputDir", out());
        prefs.setValue("shootName", "Full");
        prefs.setValue("nameTemplate", "{title}-{seq}");
    }
    void TearDown() override {
        if (controller) async::waitFor(controller->disconnect());
        controller.reset();
    }
    void start() {
        controller = std::make_unique<TetherController>(native, prefs, &folders);
        controller->setTempBase(root.filePath("tmp"));
        async::waitFor(controller->init());
        ASSERT_TRUE(connectSimulatedCanon(*controller, kWaitMs));
    }
    QString out() const { return root.filePath("out"); }
    QString shoot() const { return root.filePath("out/Full"); }
    QString kept() const { return root.filePath("state/Kiravo/Kept/Full"); }
    // Takes one photo and gives every path published for it (RAW and JPEG).
    QStringList captureOne() {
        QSignalSpy published(controller.get(), &TetherController::photoSaved);
        async::waitFor(controller->capture());
        EXPECT_TRUE(QTest::qWaitFor([&] { return published.count() > 0; }, kWaitMs))
            << (controller->log().empty() ? std::string() : controller->log().front().message.toStdString());
        // A second file of the shot comes at once when it comes.
        QTest::qWait(300);
        QStringList paths;
        for (const auto& args : published) paths.append(args.at(0).toString());
        return paths;
    }
    static unsigned modeOf(const QString& path) {
        struct stat st {};
        EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st.st_mode & 07777;
    }

    QTemporaryDir root;
    StateFolder stateFolder{root.filePath("state")};
    MemoryPreferenceStore prefs;
    NativeCameraBridge native;
    SystemFolderWatcher folders;
    std::unique_ptr<TetherController> controller;
};

TEST_F(TetherKeptOnDisk, AFullShootDiskKeepsTheCaptureShowsItAndMovesItBack) {
    SmallDisk disk(out(), 4 * 1024 * 1024);
    KIRAVO_REQUIRE_MOUNTED(disk.available());
    start();
    const QStringList first = captureOne();
    ASSERT_FALSE(first.isEmpty());
    disk.fill();

    const QStringList refused = captureOne();
    ASSERT_FALSE(refused.isEmpty());
    for (const QString& path : refused) {
        // Under the name it would have had, not the camera's, privately.
        EXPECT_EQ(QFileInfo(path).absolutePath(), kept()) << path.toStdString();
        EXPECT_TRUE(QRegularExpression("^Full-0002\\.[a-z0-9]+$").match(QFileInfo(path).fileName()).hasMatch())
            << path.toStdString();
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_TRUE(controller->photos().contains(path)) << "shown like any capture";
    }
    EXPECT_EQ(modeOf(kept()), 0700u);
    bool told = false;
    for (const LogEntry& entry : controller->log())
        told |= entry.message.startsWith("The disk is full: ") &&
                entry.message.endsWith(" could not be saved in Full. It is kept in " + kept() +
                                       " and moved there when there is room.");
    EXPECT_TRUE(told);
    // The folder watch lists the shoot folder again: the kept ones stay shown.
    QTest::qWait(TetherController::kFolderDebounceMs + 200);
    for (const QString& path : refused) EXPECT_TRUE(controller->photos().contains(path)) << path.toStdString();

    disk.makeRoom();
    const QStringList next = captureOne();
    ASSERT_FALSE(next.isEmpty());
    for (const QString& path : refused) {
        const QString back = shoot() + '/' + QFileInfo(path).fileName();
        EXPECT_TRUE(QFileInfo(back).isFile()) << back.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(controller->photos().contains(back)) << back.toStdString();
    }
    for (const QString& path : next) EXPECT_EQ(QFileInfo(path).absolutePath(), shoot());
}

TEST_F(TetherKeptOnDisk, ADeletedShootFolderIsMadeAgainByTheNextCapture) {
    start();
    ASSERT_FALSE(captureOne().isEmpty());
    ASSERT_TRUE(QDir(shoot()).removeRecursively());

    const QStringList next = captureOne();
    ASSERT_FALSE(next.isEmpty());
    for (const QString& path : next) {
        EXPECT_EQ(QFileInfo(path).absolutePath(), shoot()) << path.toStdString();
        EXPECT_TRUE(QFileInfo(path).isFile());
        EXPECT_TRUE(QRegularExpression("^Full-0002\\.").match(QFileInfo(path).fileName()).hasMatch());
        EXPECT_TRUE(controller->photos().contains(path));
    }
    EXPECT_FALSE(QFileInfo::exists(out() + "/recovered"));
}

}  // namespace
}  // namespace kiravo::testing
