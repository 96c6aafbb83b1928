// Captures held for an upload that never ended: the upload queue ends with
// the program and a later start sweeps the temporary folder, so they are
// kept in the output folder's "Not uploaded" folder, on a clean quit and
// after a run that was killed, and the next start's activity log says where.
#include "../support/vindora_fixture.h"

#include "state/tether_files.h"

#include <sys/stat.h>

namespace kiravo::testing {
namespace {

const QString kPhotos = QStringLiteral("/v1/galleries/g1/photos");

class NotUploaded : public VindoraFixture {
protected:
    void SetUp() override {
        VindoraFixture::SetUp();
        prefs.setValue("saveLocally", false);
    }

    // The program ends (cleanly: the quit keeps what is held) and starts
    // again `hours` later.
    void quitAndRestart(int hours) {
        controller->keepNotUploaded();
        killAndRestart(hours);
    }
    // The program ends without a quit, and starts again `hours` later.
    void killAndRestart(int hours) {
        vindora.reset();
        connection = nullptr;
        controller.reset();
        restart(hours);
    }
    void restart(int hours) {
        // The last run's connection goes with its controller.
        connection = nullptr;
        controller = std::make_unique<TetherController>(bridge, prefs, &watcher);
        controller->setTempBase(tmpBase());
        const QDateTime later = QDateTime::currentDateTime().addSecs(qint64(hours) * 3600);
        controller->setClock([later] { return later; });
        async::waitFor(controller->init());
        controller->returnKeptCaptures();
        async::waitFor(controller->settleMoves());
    }
    // A run folder of this process, as one of a process that ended (no
    // process has the id 0): a later start judges it by its age alone.
    QString asAnotherProcess(const QString& runFolder) {
        const QString renamed = tmpBase() + "/kiravo-unsaved-0-AbCdEf";
        EXPECT_TRUE(QDir().rename(runFolder, renamed));
        return renamed;
    }

    QString kept(const char* name = "Not uploaded") const { return out() + "/" + QString::fromUtf8(name); }
    // The photos in the kept folder (hidden files would be half copies).
    QStringList keptNames(const char* name = "Not uploaded") const {
        return QDir(kept(name)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    static qint64 sizeOf(const QString& path) { return QFileInfo(path).size(); }
    // The newest activity-log line; empty when there is none.
    LogEntry newestLine() const { return controller->log().empty() ? LogEntry{} : controller->log().front(); }
    QStringList runFolders() const {
        return QDir(tmpBase()).entryList({"kiravo-unsaved-*"}, QDir::Dirs | QDir::NoDotAndDotDot);
    }
};

// Local saving off, uploads that do not get through when the user quits:
// the photos are in the kept folder after a restart 13 hours later.
TEST_F(NotUploaded, ACleanQuitKeepsCapturesWaitingForTheirUpload) {
    makeVindora();
    signInAndChoose();
    service.on("POST", kPhotos, FakeAnswer::stalled());
    const QString sending = capture("IMG_0001.jpg", 10);
    const QString waiting = capture("IMG_0002.jpg", 20);
    const QString refused = capture("IMG_0003.CR3");  // uploads are JPEG only: held by nobody
    ASSERT_TRUE(spinUntil([&] { return vindora->current() != nullptr; }));
    ASSERT_EQ(controller->keptForUpload(), (QSet<QString>{sending, waiting}));

    quitAndRestart(13);
    EXPECT_EQ(keptNames(), (QStringList{"IMG_0001.jpg", "IMG_0002.jpg"}));
    EXPECT_EQ(sizeOf(kept() + "/IMG_0001.jpg"), 10);
    EXPECT_EQ(sizeOf(kept() + "/IMG_0002.jpg"), 20);
    EXPECT_FALSE(QFile::exists(refused)) << "an unsaved capture no upload holds goes with its folder";
    EXPECT_EQ(runFolders().size(), 1) << "only the new run's folder is left";
    EXPECT_EQ(newestLine().message, "Kept 2 photos that were not uploaded in " + kept());
    EXPECT_FALSE(newestLine().error);

    restart(0);  // told once
    EXPECT_FALSE(logTexts().join('\n').contains("not uploaded"));
}

// No quit: the run's folder is only found by a later start's clean-up, which
// must keep what was held instead of deleting it: what an upload held in
// "Not uploaded", what was held for viewing only (saving off, no upload
// wanted it or its upload ended) in the shoot folder, as a quit by signal
// keeps them; and the start says so on screen.
TEST_F(NotUploaded, AfterAKillTheCleanUpRescuesHeldCapturesInsteadOfDeletingThem) {
    prefs.setValue("saveLocally", true);
    prefs.setValue("localFormat", "jpeg");
    make();
    const QSet<QString> wanted{"raw.CR3", "held.jpg", "uploaded.jpg", "again.jpg"};
    bool wantAgain = false;
    controller->setUploadHook([&](const QString& p) {
        const QString name = QFileInfo(p).fileName();
        return name == "again.jpg" ? wantAgain : wanted.contains(name);
    });
    connection = &connectCamera();
    // Local saving on, JPEG only: the wanted RAW file of a pair moves into
    // the temporary folder for its upload.
    writeFile(shoot() + "/raw.jpg");
    connection->send(savedEvent(shoot() + "/raw.jpg"));
    writeFile(shoot() + "/raw.CR3", 30);
    connection->send(savedEvent(shoot() + "/raw.CR3"));
    drainEvents();
    async::waitFor(controller->setSaveLocally(false));
    capture("held.jpg", 7);
    capture("unwanted.jpg");
    const QString uploaded = capture("uploaded.jpg");
    controller->releaseUpload(uploaded);  // its upload ended: listed, no longer held
    // A name used again after its first file was deleted: the second one is
    // held, whatever was said of the first.
    const QString again = capture("again.jpg");
    async::waitFor(controller->deletePhotos({again}));
    wantAgain = true;
    capture("again.jpg", 5);
    writeFile(kept() + "/held.jpg", 99);  // already in the kept folder: never replaced

    const QString oldRun = asAnotherProcess(controller->tempDir());
    // The run has ended (its lock went with it): the next start keeps what
    // it held at once, not 12 hours later, when a restart of the computer
    // may have emptied the folder.
    killAndRestart(0);
    EXPECT_EQ(keptNames(), (QStringList{"again.jpg", "held (2).jpg", "held.jpg", "raw.CR3"}));
    EXPECT_EQ(sizeOf(kept() + "/held.jpg"), 99);
    EXPECT_EQ(sizeOf(kept() + "/held (2).jpg"), 7);
    EXPECT_EQ(sizeOf(kept() + "/raw.CR3"), 30);
    EXPECT_EQ(sizeOf(kept() + "/again.jpg"), 5);
    EXPECT_FALSE(QFile::exists(oldRun)) << "nothing is left behind";
    EXPECT_TRUE(QFileInfo(shoot() + "/unwanted.jpg").isFile());
    EXPECT_TRUE(QFileInfo(shoot() + "/uploaded.jpg").isFile()) << "its upload ended, it was still shown";
    const QString viewed = "Kept 2 captures taken with saving locally off in " + shoot();
    const QString notUploaded = "Kept 3 photos that were not uploaded in " + kept();
    EXPECT_EQ(newestLine().message, notUploaded);
    EXPECT_TRUE(logTexts().contains(viewed));
    ASSERT_TRUE(controller->captureNotice().has_value());
    EXPECT_EQ(controller->captureNotice()->text.en, viewed + ". " + notUploaded);
}

// A run that still runs (its lock is held) keeps its folder, however old.
TEST_F(NotUploaded, TheFolderOfARunThatStillRunsIsLeftAlone) {
    make();
    controller->setUploadHook([](const QString&) { return true; });
    const QString held = capture("a.jpg");
    auto running = std::move(controller);  // still alive, as another Kiravo
    connection = nullptr;
    restart(13);
    EXPECT_TRUE(QFile::exists(held));
    EXPECT_TRUE(keptNames().isEmpty());
    EXPECT_EQ(runFolders().size(), 2);

    running.reset();  // it ends without a quit
    restart(0);
    EXPECT_EQ(keptNames(), QStringList{"a.jpg"});
    EXPECT_EQ(newestLine().message, "Kept 1 photo that was not uploaded in " + kept());
}

// By default the run folders are in the user's state folder, which a
// restart of the computer does not empty, not in the temporary one.
TEST_F(NotUploaded, RunFoldersLiveInTheUsersStateFolder) {
    const QByteArray before = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(root.filePath("state")));
    controller = std::make_unique<TetherController>(bridge, prefs, &watcher);
    async::waitFor(controller->init());
    const QString folder = controller->tempDir();
    controller.reset();
    if (before.isNull()) qunsetenv("XDG_STATE_HOME"); else qputenv("XDG_STATE_HOME", before);
    EXPECT_TRUE(folder.startsWith(root.filePath("state/Kiravo/kiravo-unsaved-"))) << folder.toStdString();
}

// A quit removes the run's own folder once nothing in it is held; one it
// cannot empty stays for the next start, which sweeps it.
TEST_F(NotUploaded, AQuitRemovesItsFolderOnceNothingIsHeld) {
    make();
    bool want = false;
    controller->setUploadHook([&](const QString&) { return want; });
    capture("shown.jpg");
    want = true;
    controller->releaseUpload(capture("uploaded.jpg"));
    const QString run = controller->tempDir();
    async::waitFor(controller->disconnect());
    controller->keepNotUploaded();
    EXPECT_FALSE(QFile::exists(run));
    EXPECT_TRUE(keptNames().isEmpty());

    restart(0);
    controller->setUploadHook([](const QString&) { return true; });
    capture("a.jpg");
    writeFile(kept());  // the held capture cannot go: the folder stays
    const QString blocked = controller->tempDir();
    controller->keepNotUploaded();
    EXPECT_TRUE(QFile::exists(blocked + "/a.jpg"));
}

TEST_F(NotUploaded, AQuitWithACameraConnectedLeavesTheFolderToTheNextStart) {
    make();
    controller->setUploadHook([](const QString&) { return false; });
    capture("shown.jpg");  // connects
    const QString run = controller->tempDir();
    controller->keepNotUploaded();
    EXPECT_TRUE(QFile::exists(run)) << "the camera session may still write there";
    killAndRestart(0);
    EXPECT_FALSE(QFile::exists(run));
    EXPECT_EQ(runFolders().size(), 1);
}

// "Not uploaded" is named in the language of the run that made it; a run in
// the other language keeps using it, so the photos stay together.
TEST_F(NotUploaded, TheKeptFolderThatIsThereIsUsedInEitherLanguage) {
    QDir().mkpath(kept("Niet geüpload"));
    make();
    controller->setUploadHook([](const QString&) { return true; });
    capture("a.jpg");
    quitAndRestart(0);
    EXPECT_EQ(keptNames("Niet geüpload"), QStringList{"a.jpg"});
    EXPECT_FALSE(QFile::exists(kept()));
    EXPECT_EQ(newestLine().message, "Kept 1 photo that was not uploaded in " + kept("Niet geüpload"));

    controller->setUploadHook([](const QString&) { return true; });
    connection = nullptr;
    capture("b.jpg");
    const QString run = asAnotherProcess(controller->tempDir());
    killAndRestart(0);
    EXPECT_EQ(keptNames("Niet geüpload"), (QStringList{"a.jpg", "b.jpg"}));
    EXPECT_FALSE(QFile::exists(run));
}

// Where they cannot go they stay, and every start says so until one can
// move them; the folder is not swept meanwhile.
TEST_F(NotUploaded, CapturesThatCannotBeKeptStayWhereTheyAreAndTheLogSaysWhere) {
    make();
    controller->setUploadHook([](const QString&) { return true; });
    const QString photo = capture("a.jpg");
    writeFile(kept());  // a file where the kept folder would go
    const QString run = controller->tempDir();

    quitAndRestart(1);
    EXPECT_TRUE(QFile::exists(photo));
    const QString line =
        "Could not keep 1 photo that was not uploaded in " + kept() + ": Not a directory. It is still in " + run;
    EXPECT_EQ(newestLine().message, line);
    EXPECT_TRUE(newestLine().error);
    EXPECT_EQ(logTexts().filter("Could not keep").size(), 1) << "the quit's notice and this start's try, told once";

    restart(13);
    EXPECT_TRUE(QFile::exists(photo));
    EXPECT_EQ(newestLine().message, line);

    ASSERT_TRUE(QFile::remove(kept()));
    restart(13);
    EXPECT_EQ(keptNames(), QStringList{"a.jpg"});
    EXPECT_FALSE(QFile::exists(run));
    EXPECT_EQ(newestLine().message, "Kept 1 photo that was not uploaded in " + kept());
}

// The lines and the folder's name in both languages, for one and for more.
struct LineCase {
    const char* name;
    const char* locale;
    int photos;
    bool blocked;  // something in the way of the kept folder
    const char* folder;
    const char* line;  // {kept} and {run} are filled in
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class NotUploadedLines : public NotUploaded, public ::testing::WithParamInterface<LineCase> {};

TEST_P(NotUploadedLines, TellWhereThePhotosAre) {
    const LineCase& c = GetParam();
    setCurrentStrings(lookupAppLocalizations(QLocale(c.locale)));
    make();
    controller->setUploadHook([](const QString&) { return true; });
    for (int i = 1; i <= c.photos; ++i) capture(QStringLiteral("p%1.jpg").arg(i));
    if (c.blocked) writeFile(kept(c.folder));
    const QString run = controller->tempDir();

    quitAndRestart(0);
    QString want = QString::fromUtf8(c.line);
    want.replace("{kept}", kept(c.folder)).replace("{run}", run);
    EXPECT_EQ(newestLine().message, want);
    if (!c.blocked) {
        EXPECT_EQ(keptNames(c.folder).size(), c.photos);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NotUploadedLines,
    ::testing::Values(
        LineCase{"EnglishOne", "en", 1, false, "Not uploaded", "Kept 1 photo that was not uploaded in {kept}"},
        LineCase{"EnglishMany", "en", 2, false, "Not uploaded", "Kept 2 photos that were not uploaded in {kept}"},
        LineCase{"DutchOne", "nl", 1, false, "Niet geüpload", "1 foto die niet is geüpload, bewaard in {kept}"},
        LineCase{"DutchMany", "nl", 3, false, "Niet geüpload", "3 foto's die niet zijn geüpload, bewaard in {kept}"},
        LineCase{"EnglishBlockedMany", "en", 2, true, "Not uploaded",
                 "Could not keep 2 photos that were not uploaded in {kept}: Not a directory. They are still in {run}"},
        LineCase{"DutchBlockedOne", "nl", 1, true, "Niet geüpload",
                 "Kan 1 foto die niet is geüpload, niet bewaren in {kept}: Not a directory. Hij staat nog in {run}"},
        LineCase{"DutchBlockedMany", "nl", 2, true, "Niet geüpload",
                 "Kan 2 foto's die niet zijn geüpload, niet bewaren in {kept}: Not a directory. Ze staan nog in {run}"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kiravo::testing
