// Captures the shoot folder refused, which the camera library keeps in the
// user's state folder: how they are told of and shown, and how they go into
// the shoot folder later. First on a scripted bridge; then against the real
// library on a small disk that fills up, and with a shoot folder deleted
// while connected.
#include "../support/real_bridge.h"
#include "../support/tether_fixture.h"
#include "../support/unwritable_folder.h"

#include "state/photo_format.h"
#include "state/tether_folder_watch.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiravo::testing {
namespace {

// Sets an environment variable while it lives.
class EnvSetting {
public:
    EnvSetting(const char* name, const QString& value)
        : name_(name), old_(qgetenv(name)), had_(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value.toUtf8());
    }
    ~EnvSetting() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    EnvSetting(const EnvSetting&) = delete;
    EnvSetting& operator=(const EnvSetting&) = delete;

private:
    const char* name_;
    QByteArray old_;
    bool had_;
};

// Gives the file the time it was taken (QFile sets it on an open file only).
void setTakenAt(const QString& path, const QDateTime& when) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite | QIODevice::Append));
    ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
}

unsigned modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// The note a kept folder has, naming the shoot folder its captures are for.
void writeNote(const QString& folder, const QByteArray& bytes) {
    QDir().mkpath(folder);
    QFile note(folder + "/.shoot");
    EXPECT_TRUE(note.open(QIODevice::WriteOnly | QIODevice::Truncate));
    note.write(bytes);
}

class TetherKept : public TetherFixture {
protected:
    QString state() const { return root.filePath("state"); }
    QString keptBase() const { return state() + "/Kiravo/Kept"; }
    QString keptFolder() const { return keptBase() + "/Shoot"; }
    // A capture the library kept for `shootFolder`, as it writes one:
    // private, beside a note naming the folder.
    QString keptFile(const QString& name, const QString& shootFolder) {
        const QString folder = keptBase() + '/' + QFileInfo(shootFolder).fileName();
        writeNote(folder, QFile::encodeName(shootFolder));
        const QString path = writeFile(folder + '/' + name);
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return path;
    }
    static wire::CameraEvent keptEvent(const QString& path, const QString& cameraName, bool diskFull,
                                       const QString& refused = "No space left on device (os error 28)") {
        auto e = savedEvent(path);
        e.photo->file_name = cameraName;
        e.photo->refused = refused;
        e.photo->disk_full = diskFull;
        return e;
    }
    QString noticeText() const {
        const auto& notice = controller->captureNotice();
        return notice ? notice->text.en : QString();
    }

    EnvSetting stateFolder{"XDG_STATE_HOME", root.filePath("state")};
    // Paths are told with the home folder as "~".
    EnvSetting home{"HOME", root.path()};
};

struct KeptLineCase {
    const char* name;
    bool inStateFolder;
    bool diskFull;
    const char* en;
    const char* nl;
};

void PrintTo(const KeptLineCase& c, std::ostream* os) { *os << c.name; }

class TetherKeptLine : public TetherKept, public ::testing::WithParamInterface<KeptLineCase> {};

// Told at once, in the program's own words and in both languages (it was
// the library's raw error with a lower-case first letter), naming the
// photo as it is kept (not the camera's name for it) and its folder with
// the home folder as "~"; shown as any capture, without a "Saved" line,
// and on screen until it is dealt with.
TEST_P(TetherKeptLine, IsToldInTheProgramsWordsAndShown) {
    const KeptLineCase& c = GetParam();
    make();
    auto& connection = connectCamera();
    const QString path = c.inStateFolder ? keptFile("Shoot-0007.jpg", shoot())
                                         : writeFile(out() + "/recovered/Shoot-0007.jpg");
    connection.send(keptEvent(path, "IMG_0007.JPG", c.diskFull, "Read-only file system (os error 30)"));

    const LogEntry& told = controller->log().front();
    EXPECT_TRUE(told.error);
    ASSERT_TRUE(told.forms.has_value());
    EXPECT_EQ(told.forms->en, QString::fromUtf8(c.en));
    EXPECT_EQ(told.forms->nl, QString::fromUtf8(c.nl));
    for (const QString& text : logTexts()) EXPECT_FALSE(text.startsWith("Saved")) << text.toStdString();
    EXPECT_EQ(controller->photos(), QStringList{path});
    EXPECT_EQ(controller->selectedPhoto(), path);
    ASSERT_TRUE(controller->captureNotice().has_value());
    EXPECT_EQ(controller->captureNotice()->kind, CaptureNotice::Kind::error);
    EXPECT_EQ(controller->captureNotice()->text.en, told.forms->en);
    EXPECT_EQ(controller->captureNotice()->text.path, c.inStateFolder ? "~/state/Kiravo/Kept/Shoot" : "~/out/recovered")
        << "the folder a narrow screen cuts in its middle";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, TetherKeptLine,
    ::testing::Values(
        KeptLineCase{"a_full_disk", true, true,
                     "The disk is full: Shoot-0007.jpg could not be saved in Shoot. It is kept in "
                     "~/state/Kiravo/Kept/Shoot and moved there when there is room.",
                     "De schijf is vol: Shoot-0007.jpg kon niet worden opgeslagen in Shoot. Het wordt bewaard in "
                     "~/state/Kiravo/Kept/Shoot en daarheen verplaatst zodra er ruimte is."},
        KeptLineCase{"another_refusal", true, false,
                     "Shoot-0007.jpg could not be saved in Shoot (Read-only file system (os error 30)). It is kept "
                     "in ~/state/Kiravo/Kept/Shoot and moved there once it can be saved.",
                     "Shoot-0007.jpg kon niet worden opgeslagen in Shoot (Read-only file system (os error 30)). Het "
                     "wordt bewaard in ~/state/Kiravo/Kept/Shoot en daarheen verplaatst zodra dat kan."},
        // Outside the state folder nothing moves it back: no promise.
        KeptLineCase{"kept_beside_the_shoot", false, true,
                     "The disk is full: Shoot-0007.jpg could not be saved in Shoot. It is kept in ~/out/recovered.",
                     "De schijf is vol: Shoot-0007.jpg kon niet worden opgeslagen in Shoot. Het wordt bewaard in "
                     "~/out/recovered."}),
    [](const auto& info) { return std::string(info.param.name); });

// Once a capture saves there again the kept one follows: under its name,
// with the time it was taken and the mode of the shoot's other photos (it
// was kept private), still shown with its turn, the photo shown staying
// shown; the refusal's message gives way to the move's.
TEST_F(TetherKept, GoesIntoTheShootFolderOnceACaptureSavesThere) {
    make();
    ::chmod(QFile::encodeName(shoot()).constData(), 0750);
    auto& connection = connectCamera();
    const QString kept = keptFile("Shoot-0001.jpg", shoot());
    const QDateTime taken = QDateTime::currentDateTime().addSecs(-90);
    setTakenAt(kept, taken);
    connection.send(keptEvent(kept, "IMG_0001.JPG", true));
    controller->rotate(1);
    ASSERT_EQ(controller->photos(), QStringList{kept});
    EXPECT_TRUE(noticeText().startsWith("The disk is full: Shoot-0001.jpg")) << noticeText().toStdString();
    QSignalSpy moves(controller.get(), &TetherController::photoMoved);

    const QString next = writeFile(shoot() + "/Shoot-0002.jpg");
    connection.send(savedEvent(next));
    EXPECT_EQ(controller->selectedPhoto(), next);
    settle();

    const QString back = shoot() + "/Shoot-0001.jpg";
    EXPECT_TRUE(QFileInfo(back).isFile());
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_EQ(modeOf(back), 0640u);
    EXPECT_EQ(QFileInfo(back).lastModified().toSecsSinceEpoch(), taken.toSecsSinceEpoch());
    EXPECT_EQ(controller->photos(), (QStringList{back, next}));
    EXPECT_EQ(controller->selectedPhoto(), next);
    EXPECT_EQ(controller->rotationOf(back), 1);
    const QString movedLine = "Moved 1 photo that could not be saved before into ~/out/Shoot";
    EXPECT_EQ(controller->log().front().message, movedLine);
    ASSERT_TRUE(controller->captureNotice().has_value());
    EXPECT_EQ(controller->captureNotice()->kind, CaptureNotice::Kind::done);
    EXPECT_EQ(noticeText(), movedLine) << "the full disk is no longer told";
    EXPECT_FALSE(QFileInfo::exists(keptFolder())) << "an emptied folder goes";
    // An upload queued under the kept path follows it.
    ASSERT_TRUE(moves.count() == 1 || moves.wait(2000));
    EXPECT_EQ(moves.at(0), (QVariantList{kept, back}));
}

TEST_F(TetherKept, IsListedWithItsFolderAndGoesThereAtConnect) {
    make();
    const QString older = writeFile(shoot() + "/Shoot-0001.jpg");
    setTakenAt(older, QDateTime::currentDateTime().addSecs(-60));
    bridge.folders[shoot()] = {older};
    const QString kept = keptFile("Shoot-0002.jpg", shoot());
    // Another shoot's kept capture is not this folder's photo.
    keptFile("Other-0001.jpg", out() + "/Other");
    async::waitFor(controller->reloadPhotos());
    EXPECT_EQ(controller->photos(), (QStringList{older, kept}));

    connectCamera();
    settle();
    EXPECT_EQ(controller->photos(), (QStringList{older, shoot() + "/Shoot-0002.jpg"}));
    EXPECT_TRUE(QFileInfo(shoot() + "/Shoot-0002.jpg").isFile());
    EXPECT_FALSE(QFileInfo::exists(out() + "/Other/Other-0001.jpg"));
}

// At the next start, after its first frame, what can go goes, into a shoot
// folder made again where its parent is; the rest is named on screen with
// where it is.
TEST_F(TetherKept, TheNextStartMovesThemBackAndSaysWhereTheRestIs) {
    const QString deleted = out() + "/Deleted";  // its parent is there
    const QString gone = root.filePath("unplugged/Shoot");
    // A drive this program saved on, not plugged in now.
    prefs.setValue("outputDirsUsed", QStringList{root.filePath("unplugged")});
    keptFile("Deleted-0003.jpg", deleted);
    keptFile("Deleted-0004.jpg", deleted);
    const QString stays = keptFile("Far-0001.jpg", gone);
    // Its note names no folder this program saved into.
    keptFile("Odd-0001.jpg", root.filePath("elsewhere/Odd"));
    QDir().mkpath(out());
    start();
    EXPECT_TRUE(QFileInfo(stays).isFile());
    EXPECT_FALSE(QFileInfo::exists(deleted)) << "nothing moves before the first frame";
    controller->returnKeptCaptures();
    settle();

    EXPECT_TRUE(QFileInfo(deleted + "/Deleted-0003.jpg").isFile());
    EXPECT_TRUE(QFileInfo(deleted + "/Deleted-0004.jpg").isFile());
    EXPECT_FALSE(QFileInfo::exists(keptBase() + "/Deleted")) << "an emptied folder goes";
    EXPECT_TRUE(QFileInfo(stays).isFile());
    const QStringList texts = logTexts();
    EXPECT_TRUE(texts.contains("Moved 2 photos that could not be saved before into ~/out/Deleted"))
        << texts.join("\n").toStdString();
    const QString still = "1 photo that could not be saved is still kept in ~/state/Kiravo/Kept/Shoot. It is moved "
                          "into ~/unplugged/Shoot once it can be saved there.";
    EXPECT_TRUE(texts.contains(still)) << texts.join("\n").toStdString();
    const QString odd = "1 photo that could not be saved is kept in ~/state/Kiravo/Kept/Odd. Move it where it belongs.";
    EXPECT_TRUE(texts.contains(odd)) << texts.join("\n").toStdString();
    EXPECT_EQ(noticeText(), odd + " " + still) << "on screen, as the window is up, all in one";
    ASSERT_TRUE(controller->captureNotice().has_value());
    EXPECT_EQ(controller->captureNotice()->kind, CaptureNotice::Kind::error);
}

// With the state folder unusable too, the library holds the capture in
// this process's memory: shown under the name it would have had, told on
// screen as held in memory only (never put in the temporary folder), and
// written into its shoot folder once a capture saves there, or at the quit.
TEST_F(TetherKept, OneNoFolderTookIsHeldInMemoryShownAndSavedLater) {
    make();
    ::chmod(QFile::encodeName(shoot()).constData(), 0750);
    auto& connection = connectCamera();
    auto inMemory = [](const char* name, const QByteArray& bytes) {
        const int fd = ::memfd_create(name, MFD_CLOEXEC);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
        return std::pair{fd, QStringLiteral("/proc/%1/fd/%2").arg(::getpid()).arg(fd)};
    };
    // Whether the descriptor still holds that memory file (its number may
    // be another file's by now).
    auto holds = [](int fd, const char* name) {
        char target[256] = {};
        const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd)).constData(), target,
                                     sizeof target - 1);
        return n > 0 && QByteArray(target, int(n)).startsWith("/memfd:" + QByteArray(name));
    };
    const auto [fd, held] = inMemory("Shoot-0003.jpg", "photo");
    QSignalSpy published(controller.get(), &TetherController::photoSaved);
    connection.send(keptEvent(held, "IMG_0003.JPG", true));

    EXPECT_EQ(controller->photos(), QStringList{held});
    EXPECT_EQ(photoFileName(held), "Shoot-0003.jpg");
    EXPECT_EQ(noticeText(),
              "The disk is full: Shoot-0003.jpg could not be saved in Shoot, nor kept in ~/state/Kiravo/Kept. Kiravo "
              "holds it in memory and saves it into Shoot once there is room; quitting Kiravo before loses it.");
    EXPECT_EQ(controller->log().front().forms->nl,
              "De schijf is vol: Shoot-0003.jpg kon niet worden opgeslagen in Shoot en ook niet bewaard in "
              "~/state/Kiravo/Kept. Kiravo houdt het in het geheugen en slaat het op in Shoot zodra er ruimte is; als "
              "je Kiravo eerder afsluit, gaat het verloren.");
    EXPECT_TRUE(QDir(tmpBase()).entryList({"*.jpg"}, QDir::Files).isEmpty());

    const QString next = writeFile(shoot() + "/Shoot-0004.jpg");
    connection.send(savedEvent(next));
    settle();
    drainEvents();
    const QString back = shoot() + "/Shoot-0003.jpg";
    QFile written(back);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "photo");
    EXPECT_EQ(modeOf(back), 0640u);
    EXPECT_EQ(controller->photos(), (QStringList{back, next}));
    EXPECT_EQ(controller->selectedPhoto(), next);
    EXPECT_TRUE(published.contains(QVariantList{back})) << "offered for upload once it is a file";
    EXPECT_FALSE(published.contains(QVariantList{held}));
    EXPECT_FALSE(holds(fd, "Shoot-0003.jpg")) << "the memory is let go";
    EXPECT_EQ(noticeText(), "Moved 1 photo that could not be saved before into ~/out/Shoot");

    // Held still when the program quits: written out then.
    const auto [lastFd, last] = inMemory("Shoot-0005.jpg", "last");
    ASSERT_TRUE(holds(lastFd, "Shoot-0005.jpg"));
    connection.send(keptEvent(last, "IMG_0005.JPG", true));
    async::waitFor(controller->disconnect());
    controller->keepNotUploaded();
    EXPECT_TRUE(QFileInfo(shoot() + "/Shoot-0005.jpg").isFile());
    EXPECT_FALSE(holds(lastFd, "Shoot-0005.jpg"));
}

// A move that takes a while is told on screen while it runs, with its
// count, and the line that it ended takes its place.
TEST_F(TetherKept, AMoveUnderWayIsToldWithItsCount) {
    for (const char* name : {"Shoot-0001.jpg", "Shoot-0002.jpg", "Shoot-0003.jpg"}) keptFile(name, shoot());
    QDir().mkpath(shoot());
    start();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic_bool held = false;
    controller->moves().setGateForTests([&, released] {
        held = true;
        released.wait();
    });
    controller->returnKeptCaptures();
    const bool told = QTest::qWaitFor(
        [&] { return controller->captureNotice() && controller->captureNotice()->kind == CaptureNotice::Kind::underWay; },
        5000);
    const auto underWay = controller->captureNotice();
    release.set_value();
    EXPECT_TRUE(held);
    ASSERT_TRUE(told);
    EXPECT_EQ(underWay->text.en, "Moving 3 photos into Shoot…");
    EXPECT_EQ(underWay->text.nl, "3 foto's verplaatsen naar Shoot…");
    settle();
    EXPECT_EQ(QDir(shoot()).entryList(QDir::Files).size(), 3);
    EXPECT_EQ(noticeText(), "Moved 3 photos that could not be saved before into ~/out/Shoot");
}

// Kept captures go only where this program saved, whatever a kept folder's
// note says, and the note is read without waiting and without following a
// link: the window comes up, and nothing moves by itself.
struct PlantedCase {
    const char* name;
    // Makes the note in `folder`; `root` is the test's folder.
    std::function<void(const QString& folder, const QString& root, const QString& shoot)> plant;
    const char* elsewhere;  // a folder under root nothing may reach, or none
};

void PrintTo(const PlantedCase& c, std::ostream* os) { *os << c.name; }

class TetherKeptPlanted : public TetherKept, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(TetherKeptPlanted, MovesNothingAndTellsWhereItIs) {
    const PlantedCase& c = GetParam();
    const QString folder = keptBase() + "/Planted";
    const QString planted = writeFile(folder + "/Shoot-0001.jpg");
    c.plant(folder, root.path(), shoot());
    QDir().mkpath(shoot());
    make();
    connectCamera();
    settle();

    EXPECT_TRUE(QFileInfo(planted).isFile()) << "left where it is";
    EXPECT_FALSE(QFileInfo::exists(shoot() + "/Shoot-0001.jpg"));
    if (c.elsewhere) {
        EXPECT_FALSE(QFileInfo::exists(root.filePath(c.elsewhere) + "/Shoot-0001.jpg"));
    }
    EXPECT_FALSE(controller->photos().contains(planted)) << "no shoot's photo";
    EXPECT_EQ(noticeText(),
              "1 photo that could not be saved is kept in ~/state/Kiravo/Kept/Planted. Move it where it belongs.");
}

INSTANTIATE_TEST_SUITE_P(
    Notes, TetherKeptPlanted,
    ::testing::Values(
        PlantedCase{"a_fifo",
                    [](const QString& folder, const QString&, const QString&) {
                        ASSERT_EQ(::mkfifo(QFile::encodeName(folder + "/.shoot").constData(), 0600), 0);
                    },
                    nullptr},
        PlantedCase{"a_folder_no_output_was",
                    [](const QString& folder, const QString& root, const QString&) {
                        QDir().mkpath(root + "/.config/autostart");
                        writeNote(folder, QFile::encodeName(root + "/.config/autostart"));
                    },
                    ".config/autostart"},
        PlantedCase{"the_output_folder_itself",
                    [](const QString& folder, const QString& root, const QString&) {
                        writeNote(folder, QFile::encodeName(root + "/out"));
                    },
                    "out"},
        PlantedCase{"a_shoot_folder_reached_through_dots",
                    [](const QString& folder, const QString& root, const QString&) {
                        QDir().mkpath(root + "/elsewhere");
                        writeNote(folder, QFile::encodeName(root + "/out/../elsewhere"));
                    },
                    "elsewhere"},
        PlantedCase{"a_link_to_a_true_note",
                    [](const QString& folder, const QString& root, const QString& shoot) {
                        writeNote(root + "/true", QFile::encodeName(shoot));
                        ASSERT_EQ(::symlink(QFile::encodeName(root + "/true/.shoot").constData(),
                                            QFile::encodeName(folder + "/.shoot").constData()),
                                  0);
                    },
                    nullptr},
        PlantedCase{"a_note_with_a_nul",
                    [](const QString& folder, const QString&, const QString& shoot) {
                        writeNote(folder, QFile::encodeName(shoot) + QByteArray("\0/x", 3));
                    },
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// Of a shoot's kept folder only its photos move: a file of another kind, a
// link and a folder planted there stay, and so does the folder.
TEST_F(TetherKept, OnlyTheShootsPhotosMove) {
    const QString photo = keptFile("Shoot-0001.jpg", shoot());
    const QString script = writeFile(keptFolder() + "/run.desktop");
    const QString link = keptFolder() + "/Shoot-0002.jpg";
    ASSERT_EQ(::symlink(QFile::encodeName(script).constData(), QFile::encodeName(link).constData()), 0);
    writeFile(keptFolder() + "/sub.jpg/Shoot-0003.jpg");
    QDir().mkpath(shoot());
    make();

    EXPECT_EQ(QDir(shoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Shoot-0001.jpg"});
    EXPECT_FALSE(QFileInfo::exists(photo));
    EXPECT_TRUE(QFileInfo(script).isFile());
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(QFileInfo(keptFolder() + "/sub.jpg/Shoot-0003.jpg").isFile());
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

    QTemporaryDir root;
    EnvSetting stateFolder{"XDG_STATE_HOME", root.filePath("state")};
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
    // The photo as it is kept is named, not the camera's file.
    const QRegularExpression toldLine("^The disk is full: Full-0002\\.[a-z0-9]+ could not be saved in Full\\. It is "
                                      "kept in " + QRegularExpression::escape(kept()) +
                                      " and moved there when there is room\\.$");
    bool told = false;
    for (const LogEntry& entry : controller->log()) told |= toldLine.match(entry.message).hasMatch();
    EXPECT_TRUE(told) << controller->log().front().message.toStdString();
    ASSERT_TRUE(controller->captureNotice().has_value());
    EXPECT_TRUE(toldLine.match(controller->captureNotice()->text.en).hasMatch());
    QHash<QString, QDateTime> taken;
    for (const QString& path : refused) taken.insert(QFileInfo(path).fileName(), QFileInfo(path).lastModified());
    // The folder watch lists the shoot folder again: the kept ones stay shown.
    QTest::qWait(TetherController::kFolderDebounceMs + 200);
    for (const QString& path : refused) EXPECT_TRUE(controller->photos().contains(path)) << path.toStdString();

    disk.makeRoom();
    const QStringList next = captureOne();
    ASSERT_FALSE(next.isEmpty());
    async::waitFor(controller->settleMoves());
    // Copied across file systems (the state folder is not on the small
    // disk): with the time they were taken and the mode of the shoot's
    // other photos.
    const unsigned shootMode = modeOf(first.front());
    for (const QString& path : refused) {
        const QString back = shoot() + '/' + QFileInfo(path).fileName();
        EXPECT_TRUE(QFileInfo(back).isFile()) << back.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path));
        EXPECT_TRUE(controller->photos().contains(back)) << back.toStdString();
        EXPECT_EQ(QFileInfo(back).lastModified(), taken.value(QFileInfo(path).fileName())) << back.toStdString();
        EXPECT_EQ(modeOf(back), shootMode) << back.toStdString();
    }
    for (const QString& path : next) EXPECT_EQ(QFileInfo(path).absolutePath(), shoot());
    // The newest shot stays shown; listed again from the folder, in the
    // order the files' times give, the moved-back ones keep their place.
    EXPECT_TRUE(next.contains(controller->selectedPhoto().value_or(QString())));
    async::waitFor(controller->reloadPhotos());
    const QStringList photos = controller->photos();
    for (const QString& path : refused) {
        const QString back = shoot() + '/' + QFileInfo(path).fileName();
        EXPECT_GT(photos.indexOf(back), photos.indexOf(first.back())) << back.toStdString();
        EXPECT_LT(photos.indexOf(back), photos.indexOf(next.front())) << back.toStdString();
    }
    // The full disk is no longer told: the move is, in its place.
    ASSERT_TRUE(controller->captureNotice().has_value());
    EXPECT_EQ(controller->captureNotice()->kind, CaptureNotice::Kind::done);
    EXPECT_TRUE(controller->captureNotice()->text.en.startsWith("Moved "))
        << controller->captureNotice()->text.en.toStdString();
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
