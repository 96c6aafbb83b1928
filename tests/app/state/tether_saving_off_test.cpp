// Captures held with saving locally off: switching saving on saves them in
// the shoot folder and keeps them in view, the end of the run keeps them
// there or lets them go as asked, and the activity log says what became of
// each file.
#include "../support/tether_fixture.h"

#include "state/tether_files.h"

#include <QSignalSpy>

namespace kiravo::testing {
namespace {

// Drives a controller with saving locally off through capture, switching saving on, quitting and
// pruning, then checks the disk, the photo list and the log together. Preferences are set before
// make(), which each test calls itself, so the controller starts with saving off. take() writes a
// real file into the temporary folder and then sends the event naming it, the order the controller
// has to cope with. Expectations on logTexts() rely on the newest line coming first.
class SavingOff : public TetherFixture {
protected:
    void SetUp() override {
        TetherFixture::SetUp();
        prefs.setValue("saveLocally", false);
        bridge.listsDisk = true;
    }
    // Takes a capture into the temporary folder as the library reports it.
    QString take(ScriptedConnection& connection, const QString& name) {
        const QString path = writeFile(controller->tempDir() + "/" + name);
        connection.send(savedEvent(path));
        return path;
    }
    // An absent folder also lists as empty, so an empty result does not prove that the folder
    // exists.
    QStringList shootFiles() const { return QDir(shoot()).entryList(QDir::Files, QDir::Name); }
    QStringList tempFiles() const { return QDir(controller->tempDir()).entryList(QDir::Files, QDir::Name); }
    // Keeps the order of the names, so a result can be paired by index with the paths take()
    // returned.
    QStringList inShoot(const QStringList& names) const {
        QStringList paths;
        for (const QString& name : names) paths.append(shoot() + "/" + name);
        return paths;
    }
    // The program ends and starts again, as the quit does (endRun).
    void quitAndRestart() {
        // The old controller is gone before make() builds the next one, while prefs and bridge
        // carry over. A path read from tempDir() earlier belongs to the ended run.
        async::waitFor(controller->disconnect());
        controller->keepNotUploaded();
        controller.reset();
        make();
    }
};

TEST_F(SavingOff, TheLogSaysACaptureIsHeldNotSaved) {
    make();
    // The hook wants only the second file, so one run yields both wordings: viewing only for the
    // first, held for its upload for the second.
    controller->setUploadHook([](const QString& p) { return p.endsWith("2.jpg"); });
    auto& connection = connectCamera();
    take(connection, "S-0001.jpg");
    take(connection, "S-0002.jpg");
    EXPECT_EQ(logTexts()[1], "Holding S-0001.jpg (3 B) for viewing only: saving locally is off");
    EXPECT_EQ(logTexts()[0], "Holding S-0002.jpg (3 B) for its upload: saving locally is off");
    EXPECT_TRUE(logTexts().filter("Saved ").isEmpty()) << "nothing was saved";
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    take(connection, "S-0003.jpg");
    EXPECT_EQ(logTexts()[0], "S-0003.jpg (3 B) alleen bewaard om te bekijken: lokaal opslaan staat uit");
}

TEST_F(SavingOff, SwitchingSavingOnSavesEveryHeldCaptureAndKeepsItInView) {
    make();
    // Has to come after make(), since it listens to that one controller, and before the switch
    // whose moves it records.
    QSignalSpy moves(controller.get(), &TetherController::photoMoved);
    // The second one is held for its upload as well.
    controller->setUploadHook([](const QString& p) { return p.endsWith("2.jpg"); });
    auto& connection = connectCamera();
    QStringList held;
    for (const char* name : {"S-0001.jpg", "S-0002.jpg", "S-0003.jpg"}) held.append(take(connection, name));
    // Index 1 is S-0002.jpg. rotate() takes no path and acts on the selection, so selecting comes
    // first.
    controller->selectPhoto(1);
    controller->rotate(1);
    // A file of that name is there already: it stays, the capture takes a free name.
    writeFile(shoot() + "/S-0003.jpg", 7);

    async::waitFor(controller->setSaveLocally(true));
    drainEvents();

    // Sorted by name, "S-0003 (2).jpg" precedes "S-0003.jpg" because a space sorts before a dot.
    EXPECT_EQ(shootFiles(), (QStringList{"S-0001.jpg", "S-0002.jpg", "S-0003 (2).jpg", "S-0003.jpg"}));
    // Captures are 3 bytes and the file already there is 7, so the size tells which of the two
    // holds the name.
    EXPECT_EQ(QFileInfo(shoot() + "/S-0003.jpg").size(), 7) << "never written over";
    EXPECT_TRUE(tempFiles().isEmpty());
    const QStringList moved = inShoot({"S-0001.jpg", "S-0002.jpg", "S-0003 (2).jpg"});
    for (const QString& path : moved) EXPECT_TRUE(controller->photos().contains(path)) << path.toStdString();
    EXPECT_EQ(controller->selectedPhoto(), shoot() + "/S-0002.jpg") << "the photo shown stays shown";
    EXPECT_EQ(controller->rotationOf(shoot() + "/S-0002.jpg"), 1) << "its turn goes with it";
    EXPECT_TRUE(controller->keptForUpload().isEmpty()) << "saved now, whether or not it is uploaded";
    ASSERT_EQ(moves.count(), 3);
    // Maps old path to new path, so the check does not depend on the order of the signals. A
    // capture never announced gives an empty value and fails.
    QMap<QString, QString> told;
    for (const auto& move : moves) told.insert(move.at(0).toString(), move.at(1).toString());
    for (int i = 0; i < 3; ++i) EXPECT_EQ(told.value(held[i]), moved[i]);
    EXPECT_EQ(logTexts()[1], "Moved 3 captures into " + shoot());
    EXPECT_EQ(bridge.updates.back().outputDir, shoot()) << "the camera saves there from now on";

    // Written into the temporary folder before the camera library was told.
    const QString late = writeFile(controller->tempDir() + "/S-0004.jpg");
    connection.send(savedEvent(late));
    settle();
    EXPECT_TRUE(QFile::exists(shoot() + "/S-0004.jpg"));
    EXPECT_FALSE(QFile::exists(late));
    EXPECT_EQ(controller->photos().back(), shoot() + "/S-0004.jpg");
    EXPECT_EQ(logTexts()[0], "Saved S-0004.jpg (3 B)");
}

struct QuitCase {
    const char* name;
    // An empty answer leaves setUnsavedAtQuit() uncalled, so those cases test the controller's
    // default.
    std::optional<TetherController::UnsavedAtQuit> answer;  // none: the quit asked nothing (a signal)
    // Concerns only the two captures held for viewing; the one held for its upload has the same
    // outcome in every case.
    bool kept;
    // No quit at all (kill -9, a crash): the next start keeps them as the
    // quit would have.
    bool killed = false;
};

// GoogleTest finds this by argument type and prints the case's name in failures instead of its raw
// bytes.
void PrintTo(const QuitCase& c, std::ostream* os) { *os << c.name; }

class SavingOffAtQuit : public SavingOff, public ::testing::WithParamInterface<QuitCase> {};

TEST_P(SavingOffAtQuit, HeldCapturesAreKeptInTheShootFolderUnlessLetGo) {
    const QuitCase& c = GetParam();
    make();
    controller->setUploadHook([](const QString& p) { return p.endsWith("3.jpg"); });
    auto& connection = connectCamera();
    for (const char* name : {"S-0001.jpg", "S-0002.jpg", "S-0003.jpg"}) take(connection, name);
    EXPECT_EQ(controller->unsavedCaptures().size(), 2) << "the one held for its upload is kept as not uploaded";
    // Read before the restart, because afterwards tempDir() names the new run's folder.
    const QString runFolder = controller->tempDir();
    controller->selectPhoto(1);
    controller->rotate(1);
    if (c.answer) controller->setUnsavedAtQuit(*c.answer);

    if (c.killed) {
        // Neither disconnect() nor keepNotUploaded() is called here, unlike in quitAndRestart().
        controller.reset();
        make();
    } else {
        quitAndRestart();
    }

    EXPECT_EQ(shootFiles(), c.kept ? QStringList({"S-0001.jpg", "S-0002.jpg"}) : QStringList());
    // Asked of the new controller under the new path, so the turn has to survive both the move and
    // the restart.
    if (c.kept) EXPECT_EQ(controller->rotationOf(shoot() + "/S-0002.jpg"), 1) << "its turn goes with it";
    // Expected even when the answer is to delete: that answer covers unsaved captures, not one
    // still waiting for its upload.
    EXPECT_EQ(QDir(out() + "/Not uploaded").entryList(QDir::Files), QStringList{"S-0003.jpg"});
    EXPECT_FALSE(QFileInfo::exists(runFolder)) << "nothing of the run is left behind";
    const QStringList said = logTexts().filter("saving locally off");
    if (c.kept) {
        EXPECT_EQ(said, QStringList{"Kept 2 captures taken with saving locally off in " + shoot()});
        if (c.killed) {
            // Fatal on failure, because the next line dereferences the optional.
            ASSERT_TRUE(controller->captureNotice().has_value()) << "on screen: the start did it unasked";
            EXPECT_TRUE(controller->captureNotice()->text.en.startsWith(said.front()));
        }
    } else {
        EXPECT_TRUE(said.isEmpty());
    }
}

// The last argument makes each case's name part of the test name, so names must be unique and free
// of spaces. Cases that leave out the fourth value are not killed.
INSTANTIATE_TEST_SUITE_P(
    Answers, SavingOffAtQuit,
    ::testing::Values(QuitCase{"ASignalCannotAskAndKeeps", std::nullopt, true},
                      QuitCase{"Keep", TetherController::UnsavedAtQuit::keep, true},
                      QuitCase{"Delete", TetherController::UnsavedAtQuit::drop, false},
                      QuitCase{"AKillKeepsThemToo", std::nullopt, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SavingOff, APrunedCaptureIsToldAsDeleted) {
    make();
    auto& connection = connectCamera();
    // One more than the limit: with 50 allowed, S-0001 to S-0051 arrive and only the first has to
    // go. No upload hook is set, so none is held back from pruning.
    for (int i = 1; i <= TetherController::kUnsavedLimit + 1; ++i)
        take(connection, QStringLiteral("S-%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    EXPECT_FALSE(QFile::exists(controller->tempDir() + "/S-0001.jpg"));
    EXPECT_EQ(logTexts()[0], "Deleted S-0001.jpg: with saving locally off only the newest 50 captures are kept");
}

// One that cannot be deleted is told so, not as deleted.
TEST_F(SavingOff, APrunedCaptureThatCannotBeDeletedIsNotToldAsDeleted) {
    make();
    auto& connection = connectCamera();
    // Stops exactly at the limit, so nothing is pruned yet and S-0001.jpg is still there to be
    // swapped for a folder.
    for (int i = 1; i <= TetherController::kUnsavedLimit; ++i)
        take(connection, QStringLiteral("S-%1.jpg").arg(i, 4, 10, QLatin1Char('0')));
    const QString first = controller->tempDir() + "/S-0001.jpg";
    ASSERT_TRUE(QFile::remove(first));
    ASSERT_TRUE(QDir().mkdir(first));  // unlink refuses a folder
    // The 51st capture sets off the pruning; its number is written out and has to follow
    // kUnsavedLimit if that changes.
    take(connection, QStringLiteral("S-0051.jpg"));
    for (const QString& text : logTexts()) EXPECT_FALSE(text.startsWith("Deleted S-0001.jpg")) << text.toStdString();
    EXPECT_TRUE(logTexts()[0].startsWith("Couldn't delete S-0001.jpg: ")) << logTexts()[0].toStdString();
    QDir().rmdir(first);
}

}  // namespace
}  // namespace kiravo::testing
