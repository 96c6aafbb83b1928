// Folders and names, the photo list with its folder watch, selection,
// rotations, and deleting and moving photos.
#include "../support/tether_fixture.h"
#include "../support/tether_signals.h"

#include "state/tether_files.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

#include <sys/stat.h>

namespace kiravo::testing {
namespace {

// Each pair is a typed name and the folder name it must give; an empty result means nothing usable
// was typed.
TEST(ShootFolderName, MakesTypedNamesSafe) {
    // Runs of blanks become one, and blanks and dots at the ends go. Characters a file name cannot
    // hold become dashes, a tab becomes a space, and a name of only dashes, dots and blanks counts
    // as empty. Windows device names get an underscore whatever their case, also with an extension
    // behind them: "Aux.txt" gives "Aux.txt_". Only the whole name counts, so "Console" and
    // "com10" stay as typed.
    const std::pair<const char*, const char*> cases[] = {
        {"  My   shoot. ", "My shoot"},
        {"a/b", "a-b"},
        {"...", ""},
        {"", ""},
        {" - . -", ""},
        {"Aux.txt", "Aux.txt_"},
        {"Con", "Con_"},
        {"lpt9", "lpt9_"},
        {"com10", "com10"},
        {"Console", "Console"},
        {"Shoot.", "Shoot"},
        {"a<b>c:d\"e\\f|g?h*i", "a-b-c-d-e-f-g-h-i"},
        {"tab\there", "tab here"},
        {"bell\x07x", "bell-x"},
        {"Trouwerij 2026...  ", "Trouwerij 2026"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(shootFolderName(QString::fromUtf8(in)), QString::fromUtf8(want)) << in;
}

// Folder names take at most 255 bytes (NAME_MAX); what is counted is the
// UTF-8 of the folder name the shoot name gives, and what is told is how
// many characters must go.
TEST(ShootNameExcess, CountsTheCharactersBeyondTheFileSystemsLimit) {
    // The limit is looked up for a real folder, so the test needs one that exists.
    QTemporaryDir out;
    const QString e = QString::fromUtf8("\u00e9");          // 2 bytes
    // One emoji takes two places in a QString but must be told as one character: 64 of them are
    // 256 bytes, one byte too many, and the answer is 1, not 2.
    const QString camera = QString::fromUtf8("\U0001F4F7");  // 4 bytes, two UTF-16 units
    const struct {
        const char* name;
        QString shoot;
        int excess;
    } cases[] = {
        {"255 letters", QString(255, 'a'), 0},
        {"256 letters", QString(256, 'a'), 1},
        {"300 letters", QString(300, 'a'), 45},
        {"blanks and a dot at the end do not count", QString(255, 'a') + " . ", 0},
        {"200 two-byte letters are 400 bytes", e.repeated(200), 73},
        {"127 two-byte letters and one more byte", e.repeated(127) + "a", 0},
        {"128 two-byte letters", e.repeated(128), 1},
        {"64 emoji are 256 bytes", camera.repeated(64), 1},
        {"63 emoji and three letters", camera.repeated(63) + "abc", 0},
    };
    // The excess is in characters, not bytes. For 200 two-byte letters, 127 fit in 254 bytes and a
    // 128th would make 256, so 200 - 127 = 73 must go.
    for (const auto& c : cases) EXPECT_EQ(shootNameExcess(c.shoot, out.path()), c.excess) << c.name;
    EXPECT_EQ(shootNameExcess(QString(256, 'a'), out.filePath("not/made/yet")), 1)
        << "an output folder still to be made is judged by the folder it will be made in";
}

class TetherPhotos : public TetherFixture {
protected:
    // Three photos listed in the shoot folder, the last one selected.
    QStringList listThree() {
        // The files are really on disk, because deleting and moving work on them, while the
        // listing comes from the fake bridge. Both must be there before make(), which loads the
        // list. Calling this again gives a fresh controller that starts from the same three
        // photos.
        QStringList paths{writeFile(shoot() + "/a.jpg"), writeFile(shoot() + "/b.jpg"), writeFile(shoot() + "/c.jpg")};
        bridge.folders[shoot()] = paths;
        make();
        return paths;
    }
};

// Without a shoot name the shoot folder is the output folder itself. The photo the bridge would
// list there must not show up, or everything in that folder would pass for the shoot.
TEST_F(TetherPhotos, EmptyShootNameListsAndWatchesNothing) {
    prefs.setValue("shootName", "");
    bridge.folders[out()] = {out() + "/x.jpg"};
    make();
    EXPECT_TRUE(controller->photos().isEmpty());
    EXPECT_EQ(controller->watchedDir(), std::nullopt);
    EXPECT_TRUE(watcher.watched.isEmpty());
    EXPECT_EQ(controller->shootDir(), out());
}

TEST_F(TetherPhotos, ReloadSelectsTheLastAndReportsAnUnreadableFolder) {
    const auto paths = listThree();
    EXPECT_EQ(controller->photos(), paths);
    EXPECT_EQ(controller->selectedIndex(), 2);
    EXPECT_EQ(controller->watchedDir(), shoot());
    EXPECT_EQ(watcher.watched, QStringList{shoot()});

    // The failure stays set, so the second reload fails as well and shows the same line in Dutch.
    bridge.listFails = "permission denied";
    async::waitFor(controller->reloadPhotos());
    EXPECT_TRUE(controller->photos().isEmpty());
    EXPECT_EQ(controller->selectedIndex(), std::nullopt);
    EXPECT_EQ(controller->log().front().message, "Cannot read " + shoot() + ": BridgeError(permission denied)");
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    async::waitFor(controller->reloadPhotos());
    EXPECT_EQ(controller->log().front().message, "Kan " + shoot() + " niet lezen: BridgeError(permission denied)");
    // Three loads of one folder, two of them failed, and still a single watch: a failed listing
    // does not drop or renew it.
    EXPECT_EQ(watcher.watched.size(), 1);  // same folder: not watched again
}

TEST_F(TetherPhotos, FolderEventsAreDebouncedIntoOneListing) {
    auto paths = listThree();
    // Setting up has listed the folder already, so the test counts from here.
    const auto listings = bridge.listPhotosCalls.size();
    ASSERT_NE(watcher.current, nullptr);
    // Five changes in a row start the one timer and list nothing by themselves; the listing comes
    // when the timer fires.
    for (int i = 0; i < 5; ++i) watcher.current->touch();
    EXPECT_TRUE(controller->folderTimer().isActive());
    EXPECT_EQ(controller->folderTimer().interval(), 300);
    EXPECT_EQ(bridge.listPhotosCalls.size(), listings);  // nothing yet

    paths.append(shoot() + "/d.jpg");
    bridge.folders[shoot()] = paths;
    // Fires the timer by hand, so the test does not have to sit out the 300 ms.
    async::waitFor(controller->fireFolderTimer());
    EXPECT_EQ(bridge.listPhotosCalls.size(), listings + 1);
    EXPECT_EQ(controller->photos(), paths);
    EXPECT_EQ(controller->selectedPhoto(), paths.back());  // the newest was selected: follows
    async::waitFor(controller->fireFolderTimer());          // no pending change: no listing
    EXPECT_EQ(bridge.listPhotosCalls.size(), listings + 1);
}

// Each case starts with a, b and c listed, selects one by index, swaps the folder's content for
// `next` and lets one folder change through. `want` is the path selected afterwards.
TEST_F(TetherPhotos, FolderChangeKeepsOrClampsTheSelection) {
    struct Case {
        const char* name;
        bool autoSelect;
        int select;
        QStringList next;
        std::optional<QString> want;
    };
    const QString a = shoot() + "/a.jpg", b = shoot() + "/b.jpg", c = shoot() + "/c.jpg", d = shoot() + "/d.jpg";
    // A selected photo that is still listed is followed by path: with d put in front, b moves from
    // index 1 to 2 and stays selected. The newest gives way to a newer one only when the setting
    // is on. When the selected photo is gone its index counts: b at 1 is replaced by c, and index
    // 2 in a list of one is cut back to 0.
    const Case cases[] = {
        {"NewestFollowsWhenOn", true, 2, {a, b, c, d}, d},
        {"NewestStaysWhenOff", false, 2, {a, b, c, d}, c},
        {"MiddleKeepsItsPath", true, 1, {d, a, b, c}, b},
        {"GoneTakesTheOldIndex", true, 1, {a, c, d}, c},
        {"GoneAtTheEndClamps", true, 2, {a}, a},
        {"EmptyClears", true, 2, {}, std::nullopt},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Set before listThree() makes the controller, so each case starts with its own setting
        // and nothing left over from the case before.
        prefs.setValue("autoSelectNewest", k.autoSelect);
        listThree();
        controller->selectPhoto(k.select);
        bridge.folders[shoot()] = k.next;
        watcher.current->touch();
        async::waitFor(controller->fireFolderTimer());
        EXPECT_EQ(controller->photos(), k.next);
        EXPECT_EQ(controller->selectedPhoto(), k.want);
    }
}

// The selection starts at index 2, the last. One step further stays there, and ten steps back end
// at 0 instead of below it.
TEST_F(TetherPhotos, StepClampsAndStartsFromTheLast) {
    listThree();
    controller->step(1);
    EXPECT_EQ(controller->selectedIndex(), 2);
    controller->step(-10);
    EXPECT_EQ(controller->selectedIndex(), 0);
    bridge.folders[shoot()] = {shoot() + "/a.jpg", shoot() + "/b.jpg", shoot() + "/c.jpg"};
    controller->selectPhoto(7);  // out of range: nothing
    EXPECT_EQ(controller->selectedIndex(), 0);

    prefs.setValue("autoSelectNewest", false);
    prefs.setValue("saveLocally", false);
    make();  // unsaved, empty list
    // An empty list has no index to clamp to, so the selection must stay empty rather than become
    // 0.
    controller->step(1);
    EXPECT_EQ(controller->selectedIndex(), std::nullopt);
}

TEST_F(TetherPhotos, RotateTurnsThePhotoOrLiveView) {
    const auto paths = listThree();
    // Stored before make(), so the new controller starts with a turn for a photo that is not in
    // the list.
    prefs.setValue("previewRotations", R"({"/gone.jpg": 2})");
    make();
    // Turns are quarter turns from 0 to 3 and wrap round: one back from 0 is 3.
    controller->rotate(-1);
    EXPECT_EQ(controller->rotationOf(paths[2]), 3);
    EXPECT_EQ(prefs.string("previewRotations"), QString(R"({")" + paths[2] + R"(":3})"));  // gone.jpg dropped
    // Three more back go 3, 2, 1, 0. A photo that is upright again loses its entry instead of
    // keeping a 0, so the map ends empty.
    for (int i = 0; i < 3; ++i) controller->rotate(-1);
    EXPECT_EQ(controller->rotationOf(paths[2]), 0);
    EXPECT_TRUE(controller->rotations().isEmpty());

    auto& connection = connectCamera();
    // From this event on, rotate() turns live view and no longer the selected photo.
    auto on = event(wire::CameraEventKind::liveViewChanged);
    on.live_view = true;
    connection.send(on);
    controller->rotate(-1);
    EXPECT_EQ(controller->liveViewRotation(), 3);
    EXPECT_EQ(prefs.integer("liveViewRotation"), 3);
    // 3 + 2 = 5 wraps to 1.
    controller->rotate(2);
    EXPECT_EQ(controller->liveViewRotation(), 1);
    EXPECT_TRUE(controller->rotations().isEmpty());  // photos untouched while live view is on
}

// With no shoot name nothing is listed, so nothing is selected. The turn must neither signal a
// change nor write the preference, not even as an empty map.
TEST_F(TetherPhotos, RotateWithoutSelectionDoesNothing) {
    prefs.setValue("shootName", "");
    make();
    TetherSignals told(*controller);
    controller->rotate(1);
    EXPECT_EQ(told.take(), QStringList());
    EXPECT_FALSE(prefs.value("previewRotations").has_value());
}

TEST_F(TetherPhotos, DeleteReselectsAndLogsFailures) {
    const auto paths = listThree();
    controller->selectPhoto(1);
    // The result counts the photos really deleted. With b gone from index 1, c moves up into it
    // and is selected.
    EXPECT_EQ(async::waitFor(controller->deletePhotos({paths[1]})), 1);
    EXPECT_EQ(controller->photos(), (QStringList{paths[0], paths[2]}));
    EXPECT_EQ(controller->selectedPhoto(), paths[2]);  // took its index
    EXPECT_EQ(controller->log().front().message, "Deleted 1 photo");
    EXPECT_FALSE(QFile::exists(paths[1]));

    // One file that is missing does not stop the others: c is deleted, the result is 1, and index
    // 1 is cut back to 0, the only photo left.
    EXPECT_EQ(async::waitFor(controller->deletePhotos({paths[2], shoot() + "/missing.jpg"})), 1);
    EXPECT_EQ(controller->selectedPhoto(), paths[0]);  // the last went: the new last
    // The log has its newest line first, so the failure was logged before the count.
    EXPECT_EQ(logTexts().mid(0, 2),
              (QStringList{"Deleted 1 photo", "Couldn't delete missing.jpg: No such file or directory"}));
    EXPECT_TRUE(controller->log()[1].error);
}

// The next capture, in this run or after a restart, may take a deleted
// photo's name; it must not come up turned by the photo that was there.
TEST_F(TetherPhotos, DeletedOrMovedPhotosLeaveNoTurnsBehind) {
    // Each photo gets a turn of its own: one quarter for a and b, two for c. Then c is deleted and
    // b moved away, which leaves only a's entry.
    const auto paths = listThree();
    controller->selectPhoto(0);
    controller->rotate(1);
    controller->selectPhoto(1);
    controller->rotate(1);
    controller->selectPhoto(2);
    controller->rotate(2);
    EXPECT_EQ(async::waitFor(controller->deletePhotos({paths[2]})), 1);
    const QString elsewhere = root.filePath("elsewhere");
    QDir().mkpath(elsewhere);
    EXPECT_EQ(async::waitFor(controller->movePhotos({paths[1]}, elsewhere)), 1);
    EXPECT_EQ(controller->rotationOf(paths[2]), 0);
    EXPECT_EQ(controller->rotationOf(paths[1]), 0);
    EXPECT_EQ(controller->rotationOf(paths[0]), 1) << "a photo still listed keeps its turn";
    // The stored text must have lost the entries too, since that is what the controller made below
    // reads.
    EXPECT_EQ(prefs.string("previewRotations"), QString(R"({")" + paths[0] + R"(":1})"));
    make();  // a restart
    EXPECT_EQ(controller->rotationOf(paths[2]), 0);
}

TEST_F(TetherPhotos, DeleteAndMoveLinesInBothLanguages) {
    auto paths = listThree();
    const QString elsewhere = root.filePath("elsewhere");
    QDir().mkpath(elsewhere);
    EXPECT_EQ(async::waitFor(controller->movePhotos({paths[0], paths[1]}, elsewhere)), 2);
    EXPECT_EQ(controller->log().front().message, "Moved 2 photos to " + elsewhere);
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    EXPECT_EQ(async::waitFor(controller->movePhotos({paths[2]}, elsewhere)), 1);
    EXPECT_EQ(controller->log().front().message, "1 foto verplaatst naar " + elsewhere);
    // The target was empty, so the files kept their names. They are no longer in the photo list,
    // and deleting them by path works all the same.
    const QStringList moved{elsewhere + "/a.jpg", elsewhere + "/b.jpg", elsewhere + "/c.jpg"};
    EXPECT_EQ(async::waitFor(controller->deletePhotos(moved)), 3);
    EXPECT_EQ(controller->log().front().message, "3 foto's verwijderd");
    // The file went in the call before. When nothing was deleted there is no "0 photos" line, and
    // the failure is the newest line.
    EXPECT_EQ(async::waitFor(controller->deletePhotos({moved[0]})), 0);
    EXPECT_EQ(controller->log().front().message, "Kan a.jpg niet verwijderen: No such file or directory");
    EXPECT_EQ(async::waitFor(controller->movePhotos({moved[0]}, shoot())), 0);
    EXPECT_EQ(controller->log().front().message, "Kan a.jpg niet verplaatsen: No such file or directory");
    setCurrentStrings(lookupAppLocalizations(QLocale("en")));
    EXPECT_EQ(async::waitFor(controller->movePhotos({moved[0]}, shoot())), 0);
    EXPECT_EQ(controller->log().front().message, "Couldn't move a.jpg: No such file or directory");
}

// A taken name gets the first free number, counting from 2. With a.jpg and a (2).jpg in the
// target, the moved photo becomes a (3).jpg, and nothing there is replaced.
TEST_F(TetherPhotos, MoveTakesAFreeNameAndSkipsItsOwnFolder) {
    const auto paths = listThree();
    const QString target = root.filePath("target");
    writeFile(target + "/a.jpg", 7);
    writeFile(target + "/a (2).jpg", 8);
    controller->selectPhoto(0);
    // The same folder spelled another way. Taken for a different one, it would have the photos
    // renamed to free names beside themselves.
    EXPECT_EQ(async::waitFor(controller->movePhotos({paths[0], paths[1]}, shoot() + "/.")), 0);  // same folder
    EXPECT_EQ(controller->photos().size(), 3);

    EXPECT_EQ(async::waitFor(controller->movePhotos({paths[0]}, target)), 1);
    // The sizes tell the files apart: 3 bytes is what writeFile() writes by default, while the two
    // that were there have 7 and 8.
    EXPECT_EQ(QFileInfo(target + "/a (3).jpg").size(), 3);
    EXPECT_EQ(QFileInfo(target + "/a.jpg").size(), 7);
    EXPECT_EQ(QFileInfo(target + "/a (2).jpg").size(), 8);
    EXPECT_EQ(controller->photos(), (QStringList{paths[1], paths[2]}));
    EXPECT_EQ(controller->selectedPhoto(), paths[1]);
    EXPECT_EQ(controller->log().front().message, "Moved 1 photo to " + target);
}

// With local saving off and an upload wanting it, the capture is held in the temporary folder.
// Deleting the photo must end that hold, or the controller would go on keeping a file that no
// longer exists.
TEST_F(TetherPhotos, DroppingAKeptCaptureReleasesItsHold) {
    prefs.setValue("saveLocally", false);
    make();
    controller->setUploadHook([](const QString&) { return true; });
    auto& connection = connectCamera();
    const QString path = writeFile(controller->tempDir() + "/a.jpg");
    connection.send(savedEvent(path));
    ASSERT_TRUE(controller->keptForUpload().contains(path));
    EXPECT_EQ(async::waitFor(controller->deletePhotos({path})), 1);
    EXPECT_TRUE(controller->keptForUpload().isEmpty());
}

TEST_F(TetherPhotos, SettersStoreAndUpdateTheConnectedCamera) {
    make();
    connectCamera();
    const QString other = root.filePath("other");
    async::waitFor(controller->setOutputDir(other));
    EXPECT_EQ(prefs.string("outputDir"), other);
    EXPECT_TRUE(QFileInfo(other).isDir());
    ASSERT_EQ(bridge.updates.size(), 1u);
    // The camera is given the shoot folder inside the new output folder, not the output folder
    // itself.
    EXPECT_EQ(bridge.updates[0].outputDir, other + "/Shoot");
    EXPECT_EQ(controller->log().front().message, "Saving to " + other + "/Shoot");

    async::waitFor(controller->setShootName("  Shoot  "));  // same after trimming: nothing
    EXPECT_EQ(bridge.updates.size(), 1u);
    async::waitFor(controller->setShootName(" Wedding {day} "));
    // The preference and the folder keep the name as typed, braces included. Only in the name
    // template are the braces taken out, so that "{day}" in a title cannot be read as a
    // placeholder.
    EXPECT_EQ(prefs.string("shootName"), "Wedding {day}");
    EXPECT_TRUE(QFileInfo(other + "/Wedding {day}").isDir());
    EXPECT_EQ(bridge.updates.back().nameTemplate, "{date}-Wedding day-{seq}");
    EXPECT_EQ(controller->watchedDir(), other + "/Wedding {day}");

    // A blank template falls back to the default one.
    async::waitFor(controller->setNameTemplate("   "));
    EXPECT_EQ(controller->nameTemplate(), "{date}-{title}-{seq}");
    async::waitFor(controller->setNameTemplate(" {title}_{seq} "));
    // The preference keeps {title}, so a later shoot name can still fill it in. The camera gets it
    // filled in already, with {seq} left in place.
    EXPECT_EQ(prefs.string("nameTemplate"), "{title}_{seq}");
    EXPECT_EQ(bridge.updates.back().nameTemplate, "Wedding day_{seq}");

    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    async::waitFor(controller->setShootName("Feest"));
    EXPECT_EQ(controller->log().front().message, "Opslaan in " + other + "/Feest");

    // The new template is stored although the camera could not be told, and the caller gets the
    // bridge's error.
    bridge.failWith = "gone";
    EXPECT_THROW(async::waitFor(controller->setNameTemplate("{seq}")), BridgeError);
    EXPECT_EQ(prefs.string("nameTemplate"), "{seq}");
}

// A folder under a plain file can never be made, as on a read-only drive.
TEST_F(TetherPhotos, AShootFolderThatCannotBeMadeIsNotAnnouncedAsTheSaveFolder) {
    make();
    connectCamera();
    const QString blocked = writeFile(root.filePath("file")) + "/out";
    // The camera is still told of the new folder, which is the one update counted below; only the
    // log line is left out. The whole log is searched, as another line may have come on top.
    async::waitFor(controller->setOutputDir(blocked));
    ASSERT_EQ(bridge.updates.size(), 1u);
    for (const LogEntry& entry : controller->log()) EXPECT_FALSE(entry.message.startsWith("Saving to")) << entry.message.toStdString();

    async::waitFor(controller->setShootName("Wedding"));
    EXPECT_EQ(bridge.updates.size(), 2u);
    for (const LogEntry& entry : controller->log()) EXPECT_FALSE(entry.message.startsWith("Saving to")) << entry.message.toStdString();
}

// The notifier follows the path, not the controller as a whole. A report that leaves the photos
// alone does not fire it, nor does selecting the photo that is selected already.
TEST_F(TetherPhotos, SelectedPhotoNotifierFiresOnlyOnAPathChange) {
    const auto paths = listThree();
    auto& notifier = controller->selectedPhotoNotifier();
    EXPECT_EQ(notifier.value(), paths[2]);
    QSignalSpy spy(&notifier, &SelectedPhotoNotifier::changed);
    controller->report("nothing about photos");
    EXPECT_EQ(spy.count(), 0);
    controller->step(-1);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(notifier.value(), paths[1]);
    controller->selectPhoto(1);
    EXPECT_EQ(spy.count(), 1);
}

// Each setter must reach both the stored preference and the value the controller answers with.
TEST_F(TetherPhotos, AutoRotateAndAutoSelectAreStored) {
    make();
    async::waitFor(controller->setAutoRotateLiveView(false));
    async::waitFor(controller->setAutoSelectNewest(false));
    EXPECT_EQ(prefs.boolean("autoRotateLiveView"), false);
    EXPECT_EQ(prefs.boolean("autoSelectNewest"), false);
    EXPECT_FALSE(controller->autoRotateLiveView());
    EXPECT_FALSE(controller->autoSelectNewest());
}

TEST(DefaultOutputDir, HomeThenUserProfile) {
    // The environment belongs to the whole test process, so HOME is put back at the end for the
    // tests that follow.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/home/ann");
    EXPECT_EQ(TetherController::defaultOutputDir(), "/home/ann/Pictures/Kiravo");
    qunsetenv("HOME");
    // USERPROFILE is given only once HOME is gone, so the second path can only come from the
    // fallback.
    qputenv("USERPROFILE", "/users/ann");
    EXPECT_EQ(TetherController::defaultOutputDir(), "/users/ann/Pictures/Kiravo");
    qunsetenv("USERPROFILE");
    qputenv("HOME", home);
}

}  // namespace
}  // namespace kiravo::testing

namespace kiravo::testing {
namespace {

TEST(SystemFolderWatcher, ReportsANewFileAndRefusesAMissingFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SystemFolderWatcher watcher;
    auto watch = watcher.watch(dir.path());
    // The spy is connected before the file is written, so that no change can slip by unseen.
    QSignalSpy changed(watch.get(), &FolderWatch::folderChanged);
    TetherFixture::writeFile(dir.filePath("IMG_0001.JPG"));
    // wait() only sees signals that come while it waits, so one that has arrived already is looked
    // for first.
    EXPECT_TRUE(changed.count() > 0 || changed.wait(5000));
    EXPECT_THROW(watcher.watch(dir.filePath("missing")), std::runtime_error);
}

// The capture folder is made again at the next capture after it was deleted
// or renamed away (with its parent, too): its changes must go on coming.
TEST(SystemFolderWatcher, KeepsWatchingAFolderThatIsGoneAndMadeAgain) {
    struct Case {
        const char* name;
        // Takes the watched folder away in the case's own manner; false means it could not, and
        // the test stops there.
        std::function<bool(const QString& root, const QString& folder)> takeAway;
    };
    // The cases differ in what is left to notice the new folder by: its parent is still there, its
    // parent is gone as well, or the directory lives on under another name and what happens in it
    // no longer concerns the watch.
    const std::vector<Case> cases = {
        {"deleted", [](const QString&, const QString& folder) { return QDir(folder).removeRecursively(); }},
        {"deleted with its parent",
         [](const QString& root, const QString&) { return QDir(root + QStringLiteral("/Kiravo")).removeRecursively(); }},
        {"renamed away",
         [](const QString& root, const QString& folder) {
             return QDir().rename(folder, root + QStringLiteral("/Kiravo/Shoot (old)"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.filePath(QStringLiteral("Kiravo/Shoot"));
        ASSERT_TRUE(QDir().mkpath(folder));
        SystemFolderWatcher watcher;
        auto watch = watcher.watch(folder);
        QSignalSpy changed(watch.get(), &FolderWatch::folderChanged);
        QSignalSpy failed(watch.get(), &FolderWatch::failed);

        ASSERT_TRUE(c.takeAway(dir.path(), folder));
        // The removal is itself a change and must be told.
        ASSERT_TRUE(changed.count() > 0 || changed.wait(5000));
        // Events of the removal still on their way are let in first.
        QTest::qWait(100);
        // Emptied so that the next check can only be met by the folder being made again.
        changed.clear();

        // Makes the parent again too, where the case took it away.
        ASSERT_TRUE(QDir().mkpath(folder));
        TetherFixture::writeFile(folder + QStringLiteral("/IMG_0001.JPG"));
        // Making the folder may be enough to bring this signal, so it does not yet prove that the
        // new folder is watched. The second file below does.
        ASSERT_TRUE(changed.count() > 0 || changed.wait(5000));
        QTest::qWait(100);
        changed.clear();

        // Watched itself again: a file written there now is told.
        TetherFixture::writeFile(folder + QStringLiteral("/IMG_0002.JPG"));
        EXPECT_TRUE(changed.count() > 0 || changed.wait(5000));
        // A folder that goes away for a while is no failure of the watch, so its owner must not be
        // told of one.
        EXPECT_EQ(failed.count(), 0);
    }
}

}  // namespace
}  // namespace kiravo::testing
