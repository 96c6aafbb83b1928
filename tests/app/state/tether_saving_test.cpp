// What stays of each saved capture: local format, the upload hook, the
// temporary folder and the pruning of unsaved captures.
#include "../support/tether_fixture.h"

#include "state/tether_files.h"

#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiravo::testing {
namespace {

class TetherSaving : public TetherFixture {
protected:
    QStringList published;
    void listen() {
        QObject::connect(controller.get(), &TetherController::photoSaved,
                         [this](const QString& path) { published.append(path); });
    }
    // Takes one capture through the event stream as the library reports it.
    void save(ScriptedConnection& connection, const QString& path) {
        writeFile(path);
        connection.send(savedEvent(path));
    }
};

TEST_F(TetherSaving, FormatSizeSteps) {
    const std::pair<qint64, const char*> cases[] = {
        {0, "0 B"}, {1023, "1023 B"}, {1024, "1 KB"}, {1048575, "1024 KB"}, {1048576, "1.0 MB"}, {1572864, "1.5 MB"}};
    for (const auto& [n, text] : cases) EXPECT_EQ(TetherController::formatSize(n), text) << n;
}

TEST_F(TetherSaving, HugeSizesSaturate) {
    make();
    auto& connection = connectCamera();
    connection.send(savedEvent(shoot() + "/a.jpg", ~quint64(0)));
    EXPECT_EQ(controller->log().front().message, "Saved a.jpg (8796093022208.0 MB)");
}

struct RuleCase {
    const char* name;
    bool saveLocally;
    PhotoFormat format;
    bool hookWants;
    // Expected: listed, kept for upload, published, file still where it was, a copy in the temporary folder.
    bool listed, kept, published, stays, inTemp;
};

class TetherSavingRules : public TetherSaving, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(TetherSavingRules, DecideWhatStays) {
    const auto& p = GetParam();
    prefs.setValue("saveLocally", p.saveLocally);
    prefs.setValue("localFormat", photoFormatName(p.format));
    make();
    listen();
    controller->setUploadHook([&](const QString&) { return p.hookWants; });
    auto& connection = connectCamera();
    const QString dir = controller->captureDir();
    const QString path = dir + "/IMG_0001.CR3";
    // A RAW the format refuses is the other file of a pair whose JPEG came first.
    const bool refused = p.saveLocally && !keeps(p.format, path);
    if (refused) save(connection, dir + "/IMG_0001.JPG");
    save(connection, path);
    settle();
    if (refused) published.removeAll(dir + "/IMG_0001.JPG");

    const QString temp = controller->tempDir() + "/IMG_0001.CR3";
    EXPECT_EQ(controller->photos().contains(path), p.listed);
    EXPECT_EQ(controller->keptForUpload().contains(p.inTemp ? temp : path), p.kept);
    EXPECT_EQ(!published.isEmpty(), p.published);
    if (p.published) {
        EXPECT_EQ(published, QStringList{p.inTemp ? temp : path});
    }
    EXPECT_EQ(QFile::exists(path), p.stays);
    if (p.inTemp) {
        EXPECT_TRUE(QFile::exists(temp));
    }
    if (p.listed) {
        EXPECT_EQ(controller->selectedPhoto(), path);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, TetherSavingRules,
    ::testing::Values(
        RuleCase{"LocalBothKeeps", true, PhotoFormat::both, false, true, false, true, true, false},
        RuleCase{"LocalBothIgnoresTheHook", true, PhotoFormat::both, true, true, false, true, true, false},
        RuleCase{"LocalRawKeepsRaw", true, PhotoFormat::raw, false, true, false, true, true, false},
        RuleCase{"LocalJpegDeletesRaw", true, PhotoFormat::jpeg, false, false, false, false, false, false},
        RuleCase{"LocalJpegMovesAWantedRawToTemp", true, PhotoFormat::jpeg, true, false, true, true, false, true},
        RuleCase{"UnsavedListsAndHoldsForUpload", false, PhotoFormat::jpeg, true, true, true, true, true, false},
        RuleCase{"UnsavedListsWithoutHold", false, PhotoFormat::jpeg, false, true, false, true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TetherSaving, NotSavingLineOncePerExtensionAndFormatChoice) {
    prefs.setValue("localFormat", "jpeg");
    make();
    auto& connection = connectCamera();
    for (const char* shot : {"IMG_0001", "IMG_0002"}) {
        save(connection, shoot() + "/" + shot + ".JPG");
        save(connection, shoot() + "/" + shot + ".CR3");
    }
    EXPECT_EQ(logTexts().filter("Not saving").size(), 1);
    EXPECT_EQ(logTexts()[1], "Not saving CR3 files locally: saving JPEG only");
    EXPECT_FALSE(QFile::exists(shoot() + "/IMG_0001.CR3"));

    async::waitFor(controller->setLocalFormat(PhotoFormat::jpeg));
    EXPECT_EQ(prefs.string("localFormat"), "jpeg");
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    save(connection, shoot() + "/IMG_0003.JPG");
    save(connection, shoot() + "/IMG_0003.CR3");
    EXPECT_EQ(logTexts().filter("CR3-bestanden").size(), 1);
    EXPECT_EQ(logTexts()[0], "CR3-bestanden worden niet lokaal opgeslagen: alleen JPEG wordt opgeslagen");
    EXPECT_EQ(logTexts()[1], "IMG_0003.JPG opgeslagen (3 B)");
}

// RAW chosen while the camera sends JPEG only (or the other way round): the
// refused file is the only one of its shot, so it is kept, and the person is
// told once what to change. The other file of a pair still goes, in either
// order, and "Saved" is said only of files that stay.
struct OnlyOtherCase {
    const char* name;
    PhotoFormat format;
    std::vector<const char*> arrivals;  // in the shoot folder, in this order
    enum End { timer, nextShot, disconnect } end;
    std::vector<const char*> staying;  // listed and on disk, in this order
    int told;                          // error lines
};

void PrintTo(const OnlyOtherCase& c, std::ostream* os) { *os << c.name; }

class TetherOnlyOtherFormat : public TetherSaving, public ::testing::WithParamInterface<OnlyOtherCase> {};

TEST_P(TetherOnlyOtherFormat, KeepsTheShotAndSaysSoOnce) {
    const OnlyOtherCase& c = GetParam();
    prefs.setValue("localFormat", photoFormatName(c.format));
    make();
    listen();
    auto& connection = connectCamera();
    for (const char* name : c.arrivals) save(connection, shoot() + "/" + name);
    if (c.end == OnlyOtherCase::timer) controller->settlePendingShot();
    if (c.end == OnlyOtherCase::nextShot) save(connection, shoot() + "/next.cr3");
    if (c.end == OnlyOtherCase::disconnect) async::waitFor(controller->disconnect());
    drainEvents();

    QStringList staying;
    for (const char* name : c.staying) staying.append(shoot() + "/" + name);
    if (c.end == OnlyOtherCase::nextShot && c.format == PhotoFormat::raw) staying.append(shoot() + "/next.cr3");
    EXPECT_EQ(controller->photos(), staying);
    QStringList names;
    for (const QString& path : staying) names.append(QFileInfo(path).fileName());
    QStringList onDisk = names;
    onDisk.sort();
    EXPECT_EQ(QDir(shoot()).entryList(QDir::Files, QDir::Name), onDisk);
    EXPECT_EQ(published, staying);
    QStringList saidSaved;  // oldest first
    for (const QString& text : logTexts())
        if (text.startsWith("Saved ")) saidSaved.prepend(text.mid(6).section(' ', 0, 0));
    EXPECT_EQ(saidSaved, names) << "never of a file that then went";
    int errors = 0;
    for (const auto& entry : controller->log()) errors += entry.error ? 1 : 0;
    EXPECT_EQ(errors, c.told);
}

INSTANTIATE_TEST_SUITE_P(
    Arrivals, TetherOnlyOtherFormat,
    ::testing::Values(
        OnlyOtherCase{"RawChosenJpegOnly", PhotoFormat::raw, {"S-0005.jpg"}, OnlyOtherCase::timer, {"S-0005.jpg"}, 1},
        OnlyOtherCase{"ThreeJpegOnlyShotsToldOnce", PhotoFormat::raw, {"S-0005.jpg", "S-0006.jpg", "S-0007.jpg"},
                      OnlyOtherCase::timer, {"S-0005.jpg", "S-0006.jpg", "S-0007.jpg"}, 1},
        OnlyOtherCase{"NextShotDecides", PhotoFormat::raw, {"S-0005.jpg"}, OnlyOtherCase::nextShot, {"S-0005.jpg"}, 1},
        OnlyOtherCase{"DisconnectDecides", PhotoFormat::raw, {"S-0005.jpg"}, OnlyOtherCase::disconnect,
                      {"S-0005.jpg"}, 1},
        OnlyOtherCase{"RawThenJpegDropsTheJpeg", PhotoFormat::raw, {"S-0005.cr3", "S-0005.jpg"}, OnlyOtherCase::timer,
                      {"S-0005.cr3"}, 0},
        OnlyOtherCase{"JpegThenRawDropsTheJpeg", PhotoFormat::raw, {"S-0005.jpg", "S-0005.cr3"}, OnlyOtherCase::timer,
                      {"S-0005.cr3"}, 0},
        OnlyOtherCase{"PairThenJpegOnly", PhotoFormat::raw, {"S-0005.jpg", "S-0005.cr3", "S-0006.jpg"},
                      OnlyOtherCase::timer, {"S-0005.cr3", "S-0006.jpg"}, 1},
        OnlyOtherCase{"JpegChosenRawOnly", PhotoFormat::jpeg, {"S-0005.cr3"}, OnlyOtherCase::timer, {"S-0005.cr3"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The camera library says which file it begins to download. One of another
// shot means the one standing in came alone, which is told at once; one of
// the same shot, or one the camera gave no name, is waited for however long
// its download takes.
TEST_F(TetherSaving, TheNextDownloadDecidesOnAShotStandingIn) {
    prefs.setValue("localFormat", "raw");
    make();
    auto& connection = connectCamera();
    auto downloading = [&](const char* name) {
        auto e = event(wire::CameraEventKind::downloading);
        e.message = QString::fromUtf8(name);
        connection.send(e);
    };
    auto told = [&] { return logTexts().filter("No RAW file came").size(); };

    save(connection, shoot() + "/S-0005.jpg");
    downloading("S-0006.JPG");
    EXPECT_EQ(told(), 1) << "without waiting for the timer";

    const std::pair<const char*, const char*> waited[] = {{"S-0006", "S-0006.CR3"}, {"S-0007", "object 0000abcd"}};
    for (const auto& [shot, announced] : waited) {
        SCOPED_TRACE(announced);
        const QString jpeg = shoot() + "/" + shot + ".jpg";
        const QString raw = shoot() + "/" + shot + ".cr3";
        save(connection, jpeg);
        downloading(announced);
        QTest::qWait(TetherController::kStandInWaitMs + 300);
        EXPECT_TRUE(controller->photos().contains(jpeg)) << "still standing in";
        save(connection, raw);
        EXPECT_EQ(controller->photos().back(), raw);
        EXPECT_FALSE(QFile::exists(jpeg)) << "the pair's other file goes";
    }
    EXPECT_EQ(told(), 1);
}

TEST_F(TetherSaving, TheKeptShotLineNamesWhatToChangeInBothLanguages) {
    prefs.setValue("localFormat", "raw");
    make();
    auto& connection = connectCamera();
    save(connection, shoot() + "/S-0005.jpg");
    controller->settlePendingShot();
    EXPECT_EQ(controller->log().front().message,
              "No RAW file came with S-0005.jpg; it is kept. Set the camera to RAW or RAW + JPEG, or choose JPEG or "
              "Both in Shoot → Save");
    EXPECT_TRUE(controller->log().front().error) << "an error line: the home page shows it as a snack bar";
    EXPECT_EQ(logTexts()[1], "Saved S-0005.jpg (3 B)");

    async::waitFor(controller->setLocalFormat(PhotoFormat::jpeg));
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    save(connection, shoot() + "/S-0006.cr3");
    controller->settlePendingShot();
    EXPECT_EQ(controller->log().front().message,
              "Er kwam geen JPEG-bestand bij S-0006.cr3; het is bewaard. Zet de camera op JPEG of RAW + JPEG, of kies "
              "RAW of Beide bij Fotograferen → Opslaan");
}

// The JPEG that stood in for its shot while the upload wanted it: once the
// RAW comes it leaves the shoot folder for the temporary one, held for its
// upload, as any refused file the upload wants.
TEST_F(TetherSaving, AStandInTheUploadWantsMovesToTempWhenItsRawComes) {
    prefs.setValue("localFormat", "raw");
    make();
    listen();
    controller->setUploadHook([](const QString& p) { return isJpegFile(p); });
    auto& connection = connectCamera();
    save(connection, shoot() + "/S-0005.jpg");
    save(connection, shoot() + "/S-0005.cr3");
    settle();
    const QString temp = controller->tempDir() + "/S-0005.jpg";
    // Published once it is there, off the UI thread: after the RAW.
    EXPECT_EQ(published, (QStringList{shoot() + "/S-0005.cr3", temp}));
    EXPECT_TRUE(controller->keptForUpload().contains(temp));
    EXPECT_FALSE(QFile::exists(shoot() + "/S-0005.jpg"));
    EXPECT_EQ(controller->photos(), QStringList{shoot() + "/S-0005.cr3"});
}

TEST_F(TetherSaving, AKeptRawIsDeletedAfterItsUpload) {
    prefs.setValue("localFormat", "jpeg");
    make();
    listen();
    controller->setUploadHook([](const QString& p) { return isRawFile(p); });
    auto& connection = connectCamera();
    save(connection, shoot() + "/IMG_0001.JPG");
    save(connection, shoot() + "/IMG_0001.CR3");
    settle();
    const QString temp = controller->tempDir() + "/IMG_0001.CR3";
    ASSERT_EQ(published, (QStringList{shoot() + "/IMG_0001.JPG", temp}));
    controller->releaseUpload(temp);
    EXPECT_FALSE(QFile::exists(temp));
    EXPECT_TRUE(controller->keptForUpload().isEmpty());
    controller->releaseUpload(temp);  // not held any more: nothing
}

// A second capture of the same name must not replace the one still waiting
// for its upload in the temporary folder.
TEST_F(TetherSaving, TheTemporaryFolderNeverReplacesAKeptCapture) {
    prefs.setValue("localFormat", "jpeg");
    make();
    listen();
    controller->setUploadHook([](const QString&) { return true; });
    auto& connection = connectCamera();
    save(connection, shoot() + "/IMG_0001.JPG");
    drainEvents();
    published.clear();
    writeFile(shoot() + "/IMG_0001.CR3", 10);
    connection.send(savedEvent(shoot() + "/IMG_0001.CR3"));
    settle();
    writeFile(shoot() + "/IMG_0001.CR3", 20);
    connection.send(savedEvent(shoot() + "/IMG_0001.CR3"));
    settle();
    const QString first = controller->tempDir() + "/IMG_0001.CR3";
    const QString second = controller->tempDir() + "/IMG_0001 (2).CR3";
    EXPECT_EQ(published, (QStringList{first, second}));
    EXPECT_EQ(QFileInfo(first).size(), 10);
    EXPECT_EQ(QFileInfo(second).size(), 20);
}

TEST_F(TetherSaving, AFailedMoveToTempIsLoggedAndPublishesNothing) {
    prefs.setValue("localFormat", "jpeg");
    make();
    listen();
    controller->setUploadHook([](const QString&) { return true; });
    auto& connection = connectCamera();
    save(connection, shoot() + "/missing.JPG");
    drainEvents();
    published.clear();
    connection.send(savedEvent(shoot() + "/missing.CR3"));  // the file is not there
    settle();
    EXPECT_TRUE(published.isEmpty());
    EXPECT_EQ(controller->log().front().message, "Cannot keep missing.CR3 for upload: No such file or directory");
    EXPECT_TRUE(controller->log().front().error);
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    connection.send(savedEvent(shoot() + "/missing.CR3"));
    settle();
    EXPECT_EQ(controller->log().front().message, "Kan missing.CR3 niet bewaren voor upload: No such file or directory");
}

class TetherPruning : public TetherSaving {
protected:
    void SetUp() override {
        TetherSaving::SetUp();
        prefs.setValue("saveLocally", false);
    }
    QString capture(ScriptedConnection& connection, int i) {
        const QString path = controller->tempDir() + QStringLiteral("/IMG_%1.JPG").arg(i, 4, 10, QLatin1Char('0'));
        save(connection, path);
        return path;
    }
};

TEST_F(TetherPruning, KeepsFiftyAndSkipsHeldCaptures) {
    make();
    QSet<QString> held;
    controller->setUploadHook([&](const QString& p) { return held.contains(p); });
    auto& connection = connectCamera();
    const QString first = controller->tempDir() + "/IMG_0001.JPG";
    held.insert(first);
    QStringList paths;
    for (int i = 1; i <= 51; ++i) paths.append(capture(connection, i));
    EXPECT_EQ(controller->photos().size(), 50);
    EXPECT_EQ(controller->photos().front(), first);  // held: skipped
    EXPECT_TRUE(QFile::exists(first));
    EXPECT_FALSE(QFile::exists(paths[1]));
    EXPECT_FALSE(controller->photos().contains(paths[1]));
    EXPECT_EQ(controller->selectedPhoto(), paths.back());

    controller->releaseUpload(first);  // 50 listed: nothing more goes
    EXPECT_TRUE(QFile::exists(first));
    capture(connection, 52);
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(controller->photos().size(), 50);
}

TEST_F(TetherPruning, WithoutHoldsTheOldestGoes) {
    make();
    auto& connection = connectCamera();
    QStringList paths;
    for (int i = 1; i <= 51; ++i) paths.append(capture(connection, i));
    EXPECT_EQ(controller->photos(), paths.mid(1));
    EXPECT_FALSE(QFile::exists(paths[0]));
    EXPECT_TRUE(QFile::exists(paths[1]));
}

TEST_F(TetherPruning, AllHeldWaitsForTheirUploads) {
    make();
    controller->setUploadHook([](const QString&) { return true; });
    auto& connection = connectCamera();
    QStringList paths;
    for (int i = 1; i <= 60; ++i) paths.append(capture(connection, i));
    EXPECT_EQ(controller->photos().size(), 60);
    controller->releaseUpload(paths[5]);
    EXPECT_EQ(controller->photos().size(), 59);
    EXPECT_FALSE(QFile::exists(paths[5]));
    controller->releaseUpload(paths[59]);  // the newest: the oldest unheld goes, which is none other
    EXPECT_EQ(controller->photos().size(), 58);
    EXPECT_FALSE(controller->photos().contains(paths[59]));
    EXPECT_EQ(controller->selectedPhoto(), controller->photos().back());
}

TEST_F(TetherSaving, SwitchingLocalSavingMovesTheCaptureFolder) {
    make();
    auto& connection = connectCamera();
    (void)connection;
    bridge.folders[controller->tempDir()] = {controller->tempDir() + "/x.jpg"};
    async::waitFor(controller->setSaveLocally(false));
    EXPECT_EQ(prefs.boolean("saveLocally"), false);
    ASSERT_EQ(bridge.updates.size(), 1u);
    EXPECT_EQ(bridge.updates[0].outputDir, controller->tempDir());
    EXPECT_EQ(bridge.updates[0].nameTemplate, "{date}-Shoot-{seq}");
    EXPECT_EQ(controller->log().front().message, "Not saving locally");
    EXPECT_EQ(controller->photos(), QStringList{controller->tempDir() + "/x.jpg"});
    EXPECT_EQ(controller->watchedDir(), controller->tempDir());

    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    async::waitFor(controller->setSaveLocally(true));
    EXPECT_EQ(controller->log().front().message, "Opslaan in " + shoot());
    async::waitFor(controller->setSaveLocally(false));
    EXPECT_EQ(controller->log().front().message, "Niet lokaal opslaan");

    bridge.failWith = "gone";
    EXPECT_THROW(async::waitFor(controller->setSaveLocally(true)), BridgeError);
    EXPECT_EQ(prefs.boolean("saveLocally"), true);  // stored before the failing call
}

// The camera library numbers a folder's shots after the highest file it
// finds there; captures held only for their upload start a run in an empty
// folder. The highest number each shoot took is kept across runs and handed
// to every connect and output change of that shoot, and to no other shoot.
TEST_F(TetherSaving, EachShootsHighestNumberReachesTheLibraryInLaterRuns) {
    prefs.setValue("saveLocally", false);
    make();
    auto& connection = connectCamera();
    EXPECT_EQ(bridge.connects.back().numberedAfter, 0u);
    for (const quint64 seq : {quint64(12), quint64(11), quint64(0)}) {
        const QString path = writeFile(controller->tempDir() + QStringLiteral("/n%1.jpg").arg(seq));
        auto saved = savedEvent(path);
        saved.photo->seq = seq;  // a late capture of an earlier store, a writer without numbers
        connection.send(saved);
    }
    async::waitFor(controller->setSaveLocally(true));
    async::waitFor(controller->setShootName("Other"));
    async::waitFor(controller->setShootName("Shoot"));
    ASSERT_EQ(bridge.updates.size(), 3u);
    EXPECT_EQ(bridge.updates[0].numberedAfter, 12u);
    EXPECT_EQ(bridge.updates[1].numberedAfter, 0u);  // another shoot's numbers are its own
    EXPECT_EQ(bridge.updates[2].numberedAfter, 12u);
    async::waitFor(controller->disconnect());

    // The next run, with a hand-edited entry beside the good one.
    prefs.setValue("shotNumbers", prefs.string("shotNumbers")->replace("}", R"(,"Other":"x"})"));
    controller.reset();
    make();
    connectCamera();
    EXPECT_EQ(bridge.connects.back().numberedAfter, 12u);
    async::waitFor(controller->setShootName("Other"));
    EXPECT_EQ(bridge.updates.back().numberedAfter, 0u);
}

class TetherTempDir : public TetherFixture {
protected:
    QString pidPrefix() const {
        return tmpBase() + "/kiravo-unsaved-" + QString::number(QCoreApplication::applicationPid());
    }
    static void age(const QString& path, int hours) {
        const struct timespec when[2] = {{time(nullptr) - hours * 3600, 0}, {time(nullptr) - hours * 3600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), when, AT_SYMLINK_NOFOLLOW), 0);
    }
    static struct stat info(const QString& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
        return st;
    }
};

TEST_F(TetherTempDir, IsPrivateFreshAndSweepsOldRuns) {
    QDir().mkpath(tmpBase());
    const QString old = tmpBase() + "/kiravo-unsaved-1-AbC123";
    const QString oldUnsuffixed = tmpBase() + "/kiravo-unsaved-2";
    const QString recent = tmpBase() + "/kiravo-unsaved-3-xYz789";
    writeFile(old + "/a.jpg");
    writeFile(oldUnsuffixed + "/a.jpg");
    writeFile(recent + "/a.jpg");
    age(old, 13);
    age(oldUnsuffixed, 13);
    // Folders of an earlier process with this id, however recent.
    writeFile(pidPrefix() + "/left.jpg");
    writeFile(pidPrefix() + "-q1w2e3/left.jpg");

    make();
    const QString mine = controller->tempDir();
    EXPECT_TRUE(mine.startsWith(pidPrefix() + "-")) << mine.toStdString();
    EXPECT_EQ(mine.size(), pidPrefix().size() + 7) << "six random characters after the id";
    EXPECT_FALSE(QFile::exists(old));
    EXPECT_FALSE(QFile::exists(oldUnsuffixed));
    EXPECT_TRUE(QFile::exists(recent + "/a.jpg"));
    EXPECT_FALSE(QFile::exists(pidPrefix()));
    EXPECT_FALSE(QFile::exists(pidPrefix() + "-q1w2e3"));
    const struct stat st = info(mine);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_TRUE(QDir(mine).isEmpty());
}

// The name is not known beforehand: two runs never share a folder, and no
// name made in advance is the one used.
TEST_F(TetherTempDir, EachRunGetsAFolderNobodyCouldNameBeforehand) {
    QDir().mkpath(tmpBase());
    const QDateTime never = QDateTime::currentDateTime().addYears(-1);
    // Both runs still run: each holds its folder's lock.
    const tether_files::RunTempDir firstRun = tether_files::createRunTempDir(tmpBase(), 4242, never);
    const tether_files::RunTempDir secondRun = tether_files::createRunTempDir(tmpBase(), 4343, never);
    const QString& first = firstRun.path;
    const QString& second = secondRun.path;
    EXPECT_NE(first, second);
    EXPECT_NE(first, tmpBase() + "/kiravo-unsaved-4242");
    EXPECT_TRUE(QFileInfo(first).isDir());
    EXPECT_TRUE(QFileInfo(second).isDir());
}

// A link planted where a run's folder could be must not make captures land
// (or a clean-up delete files) wherever it points.
TEST_F(TetherTempDir, PlantedSymlinksAreNeitherUsedNorFollowed) {
    QDir().mkpath(tmpBase());
    const QString elsewhere = root.filePath("elsewhere");
    writeFile(elsewhere + "/precious.jpg");
    auto plant = [&](const QString& at) {
        ASSERT_EQ(::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(at).constData()), 0);
    };
    plant(pidPrefix());
    plant(tmpBase() + "/kiravo-unsaved-77");
    // Inside an old folder of ours, a link out of it.
    QDir().mkpath(tmpBase() + "/kiravo-unsaved-78-aaaaaa");
    plant(tmpBase() + "/kiravo-unsaved-78-aaaaaa/inside");
    age(tmpBase() + "/kiravo-unsaved-78-aaaaaa", 13);

    make();
    EXPECT_TRUE(QFile::exists(elsewhere + "/precious.jpg"));
    const struct stat st = info(controller->tempDir());
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_FALSE(S_ISLNK(st.st_mode));
    EXPECT_FALSE(QFileInfo(controller->tempDir()).canonicalFilePath().startsWith(elsewhere));
    EXPECT_FALSE(QFile::exists(tmpBase() + "/kiravo-unsaved-78-aaaaaa"));
}

// Only root can give a folder to another user here; for everyone else the
// kernel keeps other users' folders out of reach anyway.
TEST_F(TetherTempDir, OtherUsersFoldersAreLeftAlone) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make folders of another user";
    QDir().mkpath(tmpBase());
    const QString theirs = pidPrefix();
    const QString theirOld = tmpBase() + "/kiravo-unsaved-9-zzzzzz";
    writeFile(theirs + "/their.jpg");
    writeFile(theirOld + "/their.jpg");
    for (const QString& p : {theirs, theirs + "/their.jpg", theirOld, theirOld + "/their.jpg"})
        ASSERT_EQ(::lchown(QFile::encodeName(p).constData(), 65534, 65534), 0);
    age(theirOld, 13);

    make();
    EXPECT_TRUE(QFile::exists(theirs + "/their.jpg"));
    EXPECT_TRUE(QFile::exists(theirOld + "/their.jpg"));
    EXPECT_TRUE(controller->tempDir().startsWith(pidPrefix() + "-"));
}

TEST_F(TetherTempDir, AFolderThatCannotBeMadeFailsInit) {
    writeFile(tmpBase());  // a file where the parent folder should be
    controller = std::make_unique<TetherController>(bridge, prefs, &watcher);
    controller->setTempBase(tmpBase());
    EXPECT_THROW(async::waitFor(controller->init()), std::runtime_error);
}

}  // namespace
}  // namespace kiravo::testing
