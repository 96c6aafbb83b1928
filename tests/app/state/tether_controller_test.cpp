// Connection, camera events, commands and the activity log.
#include "../support/tether_fixture.h"
#include "../support/tether_signals.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QSignalSpy>
#include <vector>

namespace kiravo::testing {
namespace {

using Kind = wire::CameraEventKind;

// Drives a TetherController through a scripted bridge: a test fills the preferences and camera
// list, builds the controller with make(), then sends events or command failures and reads back
// state, recorded bridge calls and the log, whose front is the newest line. Asynchronous calls are
// run to completion with waitFor before their effects are checked. A successful connect call only
// reaches "connecting"; the session counts as connected once the bridge sends its event.
// Parameterised suites cover single camera events and stored photo turns, and the last test goes
// through a real settings file.
class TetherConnection : public TetherFixture {};

// The simulator is listed first on purpose, so that taking the first entry of the list would fail.
// A selection survives a refresh as long as its id is still listed; otherwise the choice is made
// anew: first real camera, then first entry, then none.
TEST_F(TetherConnection, RefreshPrefersTheFirstRealCameraAndKeepsAListedSelection) {
    bridge.cameras = {{"sim:canon", "Canon (simulated)", "canon", true},
                      {"usb:a", "Camera A", "nikon", false},
                      {"usb:b", "Camera B", "sony", false}};
    auto& c = make();
    EXPECT_EQ(c.selectedDeviceId(), "usb:a");
    // The recorded flag is whether simulators were asked for, here true because the setting starts
    // on.
    EXPECT_EQ(bridge.listCamerasCalls.back(), true);
    c.selectDevice(QStringLiteral("usb:b"));
    EXPECT_EQ(c.selectedDeviceId(), "usb:b");
    async::waitFor(c.refreshDevices());
    EXPECT_EQ(c.selectedDeviceId(), "usb:b");

    bridge.cameras = {{"sim:canon", "Canon (simulated)", "canon", true}};
    // Changing the setting is expected to store it and list the cameras again by itself, with no
    // separate refresh. usb:b is gone from the new list, so the selection has to move.
    async::waitFor(c.setShowSimulators(false));
    EXPECT_EQ(bridge.listCamerasCalls.back(), false);
    EXPECT_EQ(prefs.boolean("showSimulators"), false);
    EXPECT_EQ(c.selectedDeviceId(), "sim:canon");  // no real one: the first

    bridge.cameras.clear();
    async::waitFor(c.refreshDevices());
    EXPECT_EQ(c.selectedDeviceId(), std::nullopt);
}

// An empty name and names made up of just dots, dashes and spaces are all refused, as nothing
// usable as a folder name is left of them. The refusal happens before the bridge is called, so the
// status stays disconnected and the error line is the only trace.
TEST_F(TetherConnection, ConnectNeedsAShootNameThatMakesAFolder) {
    for (const char* name : {"", "...", " - . "}) {
        SCOPED_TRACE(name);
        prefs.setValue("shootName", name);
        bridge.cameras = {{"usb:a", "Camera A", "nikon", false}};
        auto& c = make();
        async::waitFor(c.connect());
        EXPECT_TRUE(bridge.connects.empty());
        EXPECT_EQ(c.status(), ConnectionStatus::disconnected);
        ASSERT_FALSE(c.log().empty());
        EXPECT_EQ(c.log().front().message, "Name the shoot before connecting a camera");
        EXPECT_TRUE(c.log().front().error);
    }
}

TEST_F(TetherConnection, AShootNameTooLongForAFolderNameIsRefusedBeforeConnecting) {
    // The limit is 255 characters, so 300 gives the "shorten it by 45" in the message below.
    // hasShoot() is already false for such a name, before any connect is tried.
    prefs.setValue("shootName", QString(300, 'a'));
    bridge.cameras = {{"usb:a", "Camera A", "nikon", false}};
    auto& c = make();
    EXPECT_FALSE(c.hasShoot());
    async::waitFor(c.connect());
    EXPECT_TRUE(bridge.connects.empty());
    EXPECT_EQ(c.status(), ConnectionStatus::disconnected);
    ASSERT_FALSE(c.log().empty());
    EXPECT_EQ(c.log().front().message, "The shoot name is too long for a folder name: shorten it by 45 characters");
    EXPECT_TRUE(c.log().front().error);

    // Exactly 255 is the longest name accepted, which pins the boundary. The same controller
    // recovers once the name is changed; no new one is needed.
    async::waitFor(c.setShootName(QString(255, 'a')));
    async::waitFor(c.connect());
    EXPECT_EQ(bridge.connects.size(), 1u) << "a name that fits connects";
    EXPECT_TRUE(QFileInfo(out() + "/" + QString(255, 'a')).isDir());
}

TEST_F(TetherConnection, ConnectPassesTheCaptureFolderAndTheFilledTemplate) {
    // Braces in the title are there to clash with the placeholder syntax. The folder keeps them,
    // while the filled template drops them, so "My {Shoot}" put into "{title}_{seq}" gives "My
    // Shoot_{seq}" and the title cannot be taken for a placeholder.
    prefs.setValue("shootName", "My {Shoot}");
    prefs.setValue("nameTemplate", "{title}_{seq}");
    make();
    bridge.cameras = {{"usb:a", "Camera <b>A</b>", "nikon", false}};
    // The list was set after make(), so a refresh is needed for the controller to see and select
    // the camera.
    async::waitFor(controller->refreshDevices());
    async::waitFor(controller->connect());
    ASSERT_EQ(bridge.connects.size(), 1u);
    EXPECT_EQ(bridge.connects[0].deviceId, "usb:a");
    EXPECT_EQ(bridge.connects[0].outputDir, root.filePath("out/My {Shoot}"));
    // {title} is filled in before the call, but {seq} is passed on as it stands.
    EXPECT_EQ(bridge.connects[0].nameTemplate, "My Shoot_{seq}");
    EXPECT_TRUE(QFileInfo(root.filePath("out/My {Shoot}")).isDir());
    // The connect call has returned, yet the status waits for the connected event sent further
    // down.
    EXPECT_EQ(controller->status(), ConnectionStatus::connecting);
    // The camera's name goes in as plain text.
    EXPECT_EQ(controller->log().front().message, "Connecting to Camera <b>A</b>…");

    bridge.lastConnection().send(connectedEvent());
    EXPECT_EQ(controller->status(), ConnectionStatus::connected);
    EXPECT_EQ(controller->log().front().message, "Connected: EOS R5");
}

// A refused connect call starts no session: nothing would ever end
// "connecting" if the controller waited for events.
TEST_F(TetherConnection, ARefusedConnectCallReturnsToDisconnected) {
    make();
    auto& connection = connectCamera();
    (void)connection;
    async::waitFor(controller->connect());  // again: the first is closed
    EXPECT_EQ(bridge.disconnects, 1);
    // Each connection has its own cancelled flag, in order of connecting; index 0 is the first
    // session, whose subscription has to end before the second begins.
    EXPECT_TRUE(*bridge.cancelled[0]);
    EXPECT_EQ(controller->status(), ConnectionStatus::connecting);

    bridge.lastConnection().refuseConnect("BridgeError(no camera with id usb:04a9:32f4:1)");
    EXPECT_EQ(controller->status(), ConnectionStatus::disconnected);
    EXPECT_EQ(controller->log().front().message, "Could not connect: BridgeError(no camera with id usb:04a9:32f4:1)");
    EXPECT_TRUE(controller->log().front().error);
    drainEvents();  // the refused connection is released after its callback
    async::waitFor(controller->disconnect());
    // Still the one call made when the second connect closed the first session: a refused connect
    // leaves no session, so this disconnect neither reaches the bridge nor logs a line.
    EXPECT_EQ(bridge.disconnects, 1);  // nothing left to disconnect
    EXPECT_NE(controller->log().front().message, "Disconnected");
}

TEST_F(TetherConnection, AConnectCallThatFailsAtOnceLogsAndResets) {
    make();
    bridge.cameras = {{"usb:a", "Camera A", "nikon", false}};
    async::waitFor(controller->refreshDevices());
    // Here the call itself throws, unlike a refusal that arrives later through the connection.
    // Both must end in the same state and the same "Could not connect" wording.
    bridge.connectThrows = "bridge not initialised";
    async::waitFor(controller->connect());
    EXPECT_EQ(controller->status(), ConnectionStatus::disconnected);
    EXPECT_EQ(controller->log().front().message, "Could not connect: bridge not initialised");
}

// A stream error resets the status but leaves the session to be closed, so a later disconnect
// still calls the bridge once and logs it. Compare the refused connect and the disconnected event,
// after which no bridge call is made.
TEST_F(TetherConnection, StreamErrorResetsAndALaterDisconnectStillCloses) {
    make();
    auto& connection = connectCamera();
    connection.fail("BridgePanic(boom)");
    EXPECT_EQ(controller->status(), ConnectionStatus::disconnected);
    EXPECT_EQ(controller->log().front().message, "Camera error: BridgePanic(boom)");
    async::waitFor(controller->disconnect());
    EXPECT_EQ(bridge.disconnects, 1);
    EXPECT_EQ(controller->log().front().message, "Disconnected");
}

// One camera event and the state it should leave behind. The event is built by a function so that
// it is made when the test runs, after the setup events have been sent.
struct EventCase {
    // Becomes part of the test's name, so it must be unique in the suite and hold only letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    std::function<wire::CameraEvent()> make;
    std::function<void(const TetherController&)> check;
};

class TetherEvents : public TetherFixture, public ::testing::WithParamInterface<EventCase> {};

TEST_P(TetherEvents, EachKindChangesItsState) {
    make();
    auto& connection = connectCamera();
    // A state with everything set, so each event shows what it clears.
    auto props = event(Kind::properties);
    // One ISO entry, so that the case sending an empty list can show that it replaces the old one
    // instead of adding to it.
    props.properties = std::make_shared<std::vector<wire::CameraPropertyInfo>>(
        std::vector<wire::CameraPropertyInfo>{{wire::PropertyKind::iso, "ISO", {100, "100"}, nullptr, true}});
    connection.send(props);
    auto on = event(Kind::liveViewChanged);
    on.live_view = true;
    connection.send(on);
    auto frame = event(Kind::liveViewFrame);
    frame.frame = std::make_shared<const QByteArray>("\xff\xd8\xff");
    // A quarter turn gives the controller an orientation to lose; without it the cases expecting
    // none would pass without testing anything.
    frame.turns = 1;
    connection.send(frame);
    // Capturing and downloading are both on from here, which lets the saved, error and
    // disconnected cases show that they switch them off.
    connection.send(event(Kind::captureStarted));
    auto dl = event(Kind::downloading);
    dl.message = "IMG_0001.CR3";
    connection.send(dl);

    // Created after the setup events, so that it hears just the signals of the event under test.
    // At least one must come, even for CaptureStarted, which repeats a state that is already set.
    TetherSignals told(*controller);
    connection.send(GetParam().make());
    EXPECT_FALSE(told.take().isEmpty());
    GetParam().check(*controller);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TetherEvents,
    ::testing::Values(
        EventCase{"ConnectedWithoutCameraSaysCamera", [] { return TetherFixture::event(Kind::connected); },
                  [](const TetherController& c) {
                      EXPECT_EQ(c.status(), ConnectionStatus::connected);
                      // The camera from the earlier connect is not kept: a connected event without
                      // one clears it, and the log line falls back to the word "Camera".
                      EXPECT_EQ(c.camera(), std::nullopt);
                      EXPECT_EQ(c.log().front().message, "Connected: Camera");
                  }},
        EventCase{"PropertiesReplaceTheList",
                  [] {
                      auto e = TetherFixture::event(Kind::properties);
                      // An empty list, not a null pointer, is what says that the camera has no
                      // properties.
                      e.properties = std::make_shared<std::vector<wire::CameraPropertyInfo>>();
                      return e;
                  },
                  [](const TetherController& c) { EXPECT_TRUE(c.properties().empty()); }},
        EventCase{"CaptureStarted", [] { return TetherFixture::event(Kind::captureStarted); },
                  [](const TetherController& c) { EXPECT_TRUE(c.capturing()); }},
        EventCase{"DownloadingKeepsTheFileName",
                  [] {
                      auto e = TetherFixture::event(Kind::downloading);
                      e.message = "IMG_0002.JPG";
                      return e;
                  },
                  [](const TetherController& c) { EXPECT_EQ(c.downloading(), "IMG_0002.JPG"); }},
        EventCase{"SavedEndsTheCapture", [] { return TetherFixture::savedEvent("/nowhere/IMG_0001.JPG", 2048); },
                  [](const TetherController& c) {
                      EXPECT_FALSE(c.capturing());
                      EXPECT_EQ(c.downloading(), std::nullopt);
                      // The log shows the file name without its folder, and 2048 bytes as 2 KB.
                      // The path does not exist, so the size has to come from the event and not
                      // from the disk.
                      EXPECT_EQ(c.log().front().message, "Saved IMG_0001.JPG (2 KB)");
                  }},
        EventCase{"FrameWithoutTurnsClearsOrientation",
                  [] {
                      auto e = TetherFixture::event(Kind::liveViewFrame);
                      e.frame = std::make_shared<const QByteArray>("jpeg");
                      return e;
                  },
                  [](const TetherController& c) {
                      EXPECT_EQ(c.frame(), QByteArray("jpeg"));
                      // Orientation belongs to the frame it came with: the earlier quarter turn
                      // must not be applied to a frame that reports none.
                      EXPECT_EQ(c.orientation(), std::nullopt);
                  }},
        EventCase{"LiveViewOffDropsTheFrame", [] { return TetherFixture::event(Kind::liveViewChanged); },
                  [](const TetherController& c) {
                      // The event leaves live_view at its default, which means off; the last frame
                      // and its orientation must go too, or a stale picture would stay.
                      EXPECT_FALSE(c.liveView());
                      EXPECT_EQ(c.frame(), std::nullopt);
                      EXPECT_EQ(c.orientation(), std::nullopt);
                  }},
        EventCase{"ErrorWithoutMessageKeepsTheConnection", [] { return TetherFixture::event(Kind::error); },
                  [](const TetherController& c) {
                      // An error event ends the capture and the download in progress but not the
                      // session; live view stays on as well. A stream failure, by contrast, resets
                      // the status.
                      EXPECT_EQ(c.status(), ConnectionStatus::connected);
                      EXPECT_FALSE(c.capturing());
                      EXPECT_EQ(c.downloading(), std::nullopt);
                      EXPECT_EQ(c.log().front().message, "Unknown error");
                      EXPECT_TRUE(c.log().front().error);
                      EXPECT_TRUE(c.liveView());
                  }},
        EventCase{"DisconnectedWithMessageResets",
                  [] {
                      auto e = TetherFixture::event(Kind::disconnected);
                      e.message = "USB device disconnected";
                      return e;
                  },
                  [](const TetherController& c) {
                      EXPECT_EQ(c.status(), ConnectionStatus::disconnected);
                      EXPECT_EQ(c.camera(), std::nullopt);
                      EXPECT_TRUE(c.properties().empty());
                      EXPECT_FALSE(c.liveView());
                      EXPECT_FALSE(c.capturing());
                      // The message is what produces this line; a disconnected event without one
                      // resets the state silently, as DisconnectedEventDropsTheSubscription
                      // checks.
                      EXPECT_EQ(c.log().front().message, "Connection lost: USB device disconnected");
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// When the camera side ends the session, the controller cancels its subscription and forgets the
// session, so a later disconnect has nothing to close.
TEST_F(TetherConnection, DisconnectedEventDropsTheSubscription) {
    make();
    auto& connection = connectCamera();
    connection.send(event(Kind::disconnected));
    EXPECT_TRUE(*bridge.cancelled.back());
    EXPECT_EQ(controller->log().front().message, "Connected: EOS R5");  // no message: no line
    drainEvents();
    async::waitFor(controller->disconnect());
    EXPECT_EQ(bridge.disconnects, 0);
}

TEST_F(TetherConnection, CommandsRunOnlyWhenConnectedAndLogTheirFailures) {
    make();
    bridge.cameras = {{"usb:a", "Camera A", "nikon", false}};
    async::waitFor(controller->refreshDevices());
    async::waitFor(controller->connect());
    // Counted after "Connecting to…" was logged, so that the equality below shows that commands
    // ignored while connecting add no line.
    const auto lines = controller->log().size();
    async::waitFor(controller->capture());  // connecting: nothing
    async::waitFor(controller->toggleLiveView());
    EXPECT_EQ(bridge.captures, 0);
    EXPECT_TRUE(bridge.liveViewCalls.empty());
    EXPECT_EQ(controller->log().size(), lines);

    bridge.lastConnection().send(connectedEvent());
    async::waitFor(controller->toggleLiveView());
    EXPECT_EQ(bridge.liveViewCalls, std::vector<bool>{true});
    EXPECT_FALSE(controller->liveView());  // until the camera says so

    // From here the bridge's commands fail. Each failure is logged with its own prefix, and none
    // of them ends the connection.
    bridge.failWith = "busy";
    async::waitFor(controller->capture());
    EXPECT_EQ(controller->log().front().message, "Capture failed: BridgeError(busy)");
    // Live view is still off, as no event has confirmed the first request, so this toggle asks to
    // switch it on again.
    async::waitFor(controller->toggleLiveView());
    EXPECT_EQ(controller->log().front().message, "Live view: BridgeError(busy)");
    async::waitFor(controller->setProperty(wire::PropertyKind::iso, 400));
    EXPECT_EQ(controller->log().front().message, "Could not change setting: BridgeError(busy)");
    // The call is recorded although it failed, which shows that the value reached the bridge and
    // was not held back by the controller.
    EXPECT_EQ(bridge.propertyCalls.back(), std::make_pair(wire::PropertyKind::iso, int64_t(400)));
    EXPECT_EQ(controller->status(), ConnectionStatus::connected);
}

TEST_F(TetherConnection, LiveViewNeedsACameraThatSupportsIt) {
    make();
    bridge.cameras = {{"usb:a", "Camera A", "nikon", false}};
    async::waitFor(controller->refreshDevices());
    async::waitFor(controller->connect());
    // The argument makes the camera report no live view support; the toggle must then be dropped
    // before it reaches the bridge.
    bridge.lastConnection().send(connectedEvent(false));
    async::waitFor(controller->toggleLiveView());
    EXPECT_TRUE(bridge.liveViewCalls.empty());
}

// With 201 reports the limit of 200 is passed by one: "1" falls off the back, "2" becomes the
// oldest and "201" is at the front. Just the last is reported as an error, so the flag is seen to
// travel with its line.
TEST_F(TetherConnection, TheLogKeepsTheNewest200) {
    make();
    for (int i = 1; i <= 201; ++i) controller->report(QString::number(i), i == 201);
    ASSERT_EQ(controller->log().size(), 200u);
    EXPECT_EQ(controller->log().front().message, "201");
    EXPECT_TRUE(controller->log().front().error);
    EXPECT_EQ(controller->log().back().message, "2");
}

// The text is fixed when a line is added, not when it is shown.
TEST_F(TetherConnection, LinesAreMadeInTheLanguageInForceAndKeepIt) {
    make();
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    bridge.cameras = {{"usb:a", "Camera A", "nikon", false}};
    async::waitFor(controller->refreshDevices());
    async::waitFor(controller->connect());
    auto& connection = bridge.lastConnection();
    connection.send(connectedEvent());
    connection.send(event(Kind::error));
    bridge.failWith = "x";
    async::waitFor(controller->capture());
    async::waitFor(controller->toggleLiveView());
    async::waitFor(controller->setProperty(wire::PropertyKind::iso, 1));
    auto lost = event(Kind::disconnected);
    lost.message = "weg";
    connection.send(lost);
    // Back to English before reading the log: lines made in Dutch must stay Dutch. They are listed
    // newest first, so the expected list runs from the lost connection back to the connect.
    setCurrentStrings(lookupAppLocalizations(QLocale("en")));
    EXPECT_EQ(logTexts().mid(0, 7), (QStringList{"Verbinding verloren: weg", "Kan instelling niet wijzigen: BridgeError(x)",
                                                 "Liveweergave: BridgeError(x)", "Opname mislukt: BridgeError(x)",
                                                 "Onbekende fout", "Verbonden: EOS R5", "Verbinden met Camera A…"}));

    // A second controller, now without a shoot name, covers the refusal line, which the first one
    // could not reach because it had a valid name.
    prefs.setValue("shootName", "");
    make();
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    bridge.cameras = {{"usb:a", "Camera A", "nikon", false}};
    async::waitFor(controller->refreshDevices());
    async::waitFor(controller->connect());
    EXPECT_EQ(controller->log().front().message, "Geef de shoot een naam voordat je een camera verbindt");
}

TEST_F(TetherConnection, DutchConnectionLines) {
    make();
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    auto& connection = connectCamera();
    connection.fail("BridgeError(x)");
    EXPECT_EQ(controller->log().front().message, "Camerafout: BridgeError(x)");
    async::waitFor(controller->disconnect());
    EXPECT_EQ(controller->log().front().message, "Verbinding verbroken");
    bridge.connectThrows = "y";
    async::waitFor(controller->connect());
    EXPECT_EQ(controller->log().front().message, "Kan geen verbinding maken: y");
}

TEST_F(TetherConnection, InitReadsThePreferences) {
    prefs.setValue("nameTemplate", "{seq}");
    prefs.setValue("showSimulators", false);
    prefs.setValue("autoSelectNewest", false);
    // Stored turns are brought into 0 to 3, also from below zero: 5 becomes 1 and -1 becomes 3.
    // The live view rotation of 7 becomes 3 in the same way.
    prefs.setValue("previewRotations", R"({"/a.jpg": 5, "/b.jpg": -1})");
    prefs.setValue("liveViewRotation", 7);
    prefs.setValue("autoRotateLiveView", false);
    prefs.setValue("saveLocally", false);
    prefs.setValue("localFormat", "raw");
    auto& c = make();
    EXPECT_EQ(c.outputDir(), out());
    EXPECT_EQ(c.nameTemplate(), "{seq}");
    EXPECT_FALSE(c.showSimulators());
    EXPECT_FALSE(c.autoSelectNewest());
    EXPECT_EQ(c.rotations(), (QMap<QString, int>{{"/a.jpg", 1}, {"/b.jpg", 3}}));
    EXPECT_EQ(c.liveViewRotation(), 3);
    EXPECT_FALSE(c.autoRotateLiveView());
    EXPECT_FALSE(c.saveLocally());
    EXPECT_EQ(c.localFormat(), PhotoFormat::raw);
    EXPECT_EQ(c.shootName(), "Shoot");
    EXPECT_TRUE(c.tempDir().startsWith(tmpBase() + "/kiravo-unsaved-"));

    // An empty store shows the defaults. The temp base is set before init() so that the folder for
    // unsaved photos is made under the test's own directory.
    MemoryPreferenceStore empty;
    TetherController fresh(bridge, empty);
    fresh.setTempBase(tmpBase());
    async::waitFor(fresh.init());
    EXPECT_EQ(fresh.nameTemplate(), "{date}-{title}-{seq}");
    EXPECT_EQ(fresh.localFormat(), PhotoFormat::both);
    EXPECT_TRUE(fresh.saveLocally());
    EXPECT_EQ(fresh.outputDir(), TetherController::defaultOutputDir());
    // The default folder is used but not written back, so the preference stays unset until
    // something else sets it.
    EXPECT_FALSE(empty.value("outputDir").has_value());
}

// The photo turns kept in the preferences are read entry by entry.
struct StoredTurnsCase {
    const char* name;
    const char* json;  // "%1", "%2", "%3": three photo paths
    // The first number is an index into the test's three photos. A photo left out here is expected
    // to have no entry at all, not an entry of zero.
    std::vector<std::pair<int, int>> turns;  // photo, quarter turns
};
// GoogleTest finds this by argument lookup and prints the case's name in failures instead of the
// raw bytes of the struct.
void PrintTo(const StoredTurnsCase& c, std::ostream* os) { *os << c.name; }

class StoredTurns : public TetherFixture, public ::testing::WithParamInterface<StoredTurnsCase> {};

TEST_P(StoredTurns, AreReadEntryByEntry) {
    const auto& c = GetParam();
    const QStringList photos{"/s/a.jpg", "/s/b.jpg", "/s/c.jpg"};
    // The three paths are filled in by one call. Cases with fewer placeholders leave the extra
    // paths unused.
    prefs.setValue("previewRotations", QString::fromUtf8(c.json).arg(photos[0], photos[1], photos[2]));
    QMap<QString, int> expected;
    for (const auto& [photo, turns] : c.turns) expected.insert(photos[photo], turns);
    EXPECT_EQ(make().rotations(), expected);
}

// Text, fractions, null, flags, lists, objects and numbers outside the 64-bit range (1e300,
// -9.3e18) each lose their own entry and no other. 2.0 counts as 2. With 5, -1 and 4 the results
// are 1, 3 and no entry, since 4 comes to zero turns. Input that is not a JSON object gives an
// empty map.
INSTANTIATE_TEST_SUITE_P(
    Entries, StoredTurns,
    ::testing::Values(
        StoredTurnsCase{"a_text_entry_leaves_the_others", R"({"%1": 1, "%2": "2", "%3": 3})", {{0, 1}, {2, 3}}},
        StoredTurnsCase{"a_fraction_leaves_the_others", R"({"%1": 1.5, "%2": 2})", {{1, 2}}},
        StoredTurnsCase{"null_and_a_flag_leave_the_others", R"({"%1": null, "%2": true, "%3": 2})", {{2, 2}}},
        StoredTurnsCase{"a_list_and_an_object_leave_the_others", R"({"%1": [1], "%2": {"t": 1}, "%3": 1})", {{2, 1}}},
        StoredTurnsCase{"a_number_past_every_integer_leaves_the_others", R"({"%1": 1e300, "%2": -9.3e18, "%3": 1})",
                        {{2, 1}}},
        StoredTurnsCase{"a_whole_number_written_as_a_real_counts", R"({"%1": 2.0})", {{0, 2}}},
        StoredTurnsCase{"turns_are_taken_modulo_four", R"({"%1": 5, "%2": -1, "%3": 4})", {{0, 1}, {1, 3}}},
        StoredTurnsCase{"a_list_is_no_map", R"([1, 2])", {}},
        StoredTurnsCase{"text_that_is_not_json", "not json", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A preferences file as QSettings keeps it, one of whose turns is not a
// number: the other photos keep theirs, at start and once a turn is written.
TEST_F(TetherConnection, ABadStoredTurnLosesNoOtherPhotosTurn) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // Must come before the QSettings objects below are made, because setPath does not affect
    // existing ones.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config.path());
    const QString file = QSettings().fileName();
    QDir().mkpath(QFileInfo(file).absolutePath());
    const QStringList paths{writeFile(shoot() + "/a.jpg"), writeFile(shoot() + "/b.jpg"),
                            writeFile(shoot() + "/c.jpg")};
    // The controller gets the shoot's photos from this listing; selectPhoto(1) below relies on its
    // order.
    bridge.folders[shoot()] = paths;
    {
        // Scoped so that the destructor writes the values to the file before the store under test
        // opens it.
        QSettings seeded(file, QSettings::NativeFormat);
        seeded.setValue("outputDir", out());
        seeded.setValue("shootName", "Shoot");
        seeded.setValue("previewRotations", QString(R"({"%1":1,"%2":"2","%3":3})").arg(paths[0], paths[1], paths[2]));
    }
    auto store = std::make_unique<SettingsPreferenceStore>();
    TetherController tether(bridge, *store);
    tether.setTempBase(tmpBase());
    async::waitFor(tether.init());
    // The text "2" of the second photo is skipped, not converted, so that photo starts without a
    // turn.
    EXPECT_EQ(tether.rotations(), (QMap<QString, int>{{paths[0], 1}, {paths[2], 3}}));

    // Index 1 is the photo whose stored turn was unreadable. Turning it once gives 1, where a
    // converted "2" would have given 3.
    tether.selectPhoto(1);
    tether.rotate(1);
    ASSERT_TRUE(store->flush());
    store.reset();
    // QSettings objects in one process share what they hold for the same file. Reading a copy
    // under another name shows what was really written to disk.
    const QString copy = config.filePath("read.conf");
    ASSERT_TRUE(QFile::copy(file, copy));
    const QJsonObject stored =
        QJsonDocument::fromJson(QSettings(copy, QSettings::IniFormat).value("previewRotations").toString().toUtf8())
            .object();
    // Writing one turn stores the whole map again, so the turns of the first and third photo must
    // come through, and the number 1 takes the place of the text.
    EXPECT_EQ(stored, (QJsonObject{{paths[0], 1}, {paths[1], 1}, {paths[2], 3}}));
}

}  // namespace
}  // namespace kiravo::testing
