// What the tether controller says has changed: for each action and camera
// event, exactly the kinds of change it made, each once, in order, and
// nothing for an action that changes nothing.
#include "../support/tether_fixture.h"
#include "../support/tether_signals.h"

#include <functional>

namespace kiravo::testing {
namespace {

using Kind = wire::CameraEventKind;

// The helpers and fields are public because the case steps are free functions and lambdas that get
// the test object as an argument and reach into it from outside.
class TetherSignalsTest : public TetherFixture {
public:
    // Three photos in the shoot folder, the last one selected.
    QStringList listThree() {
        // The list is kept in the member as well as returned, so a case whose arrange step called
        // this can name a file by index in its act step. Index 0 is a.jpg and index 2 is c.jpg,
        // the photo the cases start from.
        paths = {writeFile(shoot() + "/a.jpg"), writeFile(shoot() + "/b.jpg"), writeFile(shoot() + "/c.jpg")};
        // The files are written to disk and also entered in the bridge's scripted listing. The
        // reload comes last, so that the controller meets all three at once.
        bridge.folders[shoot()] = paths;
        async::waitFor(controller->reloadPhotos());
        return paths;
    }
    ScriptedConnection& connected() {
        // Connects on the first call and hands back the same connection later. A case can
        // therefore connect in its arrange step and send in its act step without a second connect,
        // whose own changes would end up in the recorded list.
        if (!connection) connection = &connectCamera();
        return *connection;
    }
    // Connected, live view on, one frame shown.
    void live() {
        // Live view is switched on before the first frame is sent. Since the cases using this as
        // their arrange step start recording later, neither event is counted there.
        auto on = event(Kind::liveViewChanged);
        on.live_view = true;
        connected().send(on);
        frame();
    }
    void frame() {
        // Each call sends a new event with the same bytes and the same turn. The first table case
        // relies on this: a second frame equal to the one shown by live() is still told as
        // liveFrame.
        auto e = event(Kind::liveViewFrame);
        e.frame = std::make_shared<const QByteArray>("\xff\xd8\xff");
        e.turns = 1;
        connected().send(e);
    }

    QStringList paths;
    // Null until connected() has run. A case that connects through the controller itself leaves it
    // null and must take its connection from the bridge instead.
    ScriptedConnection* connection = nullptr;
};

using Step = std::function<void(TetherSignalsTest&)>;

// One row of the table. The kinds in told are compared as a whole list, so a missing kind, an
// extra one, a repeat or another order fails the case; an empty list demands silence.
struct SignalCase {
    const char* name;
    Step arrange;
    Step act;
    QStringList told;
};
// GoogleTest finds this by argument lookup, so it has to stay in the namespace of SignalCase.
// Without it a failing case would be described by the raw bytes of the struct.
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TetherSignalKinds : public TetherSignalsTest, public ::testing::WithParamInterface<SignalCase> {};

TEST_P(TetherSignalKinds, EachActionTellsWhatItChanged) {
    const SignalCase& c = GetParam();
    make();
    // A row may leave its arrange step empty; calling an empty std::function would throw.
    if (c.arrange) c.arrange(*this);
    // The recorder is created after the arrange step, so the connects, scans and reloads that set
    // the scene are not counted. Moving it up would add their kinds to each expected list.
    TetherSignals told(*controller);
    c.act(*this);
    // Lets events still queued by the act step run before the list is taken. A change told late,
    // or told twice, then shows up in the comparison instead of being missed.
    drainEvents();
    EXPECT_EQ(told.take(), c.told);
}

// For cases that start from a controller fresh from make(), with nothing done to it.
void nothing(TetherSignalsTest&) {}
void three(TetherSignalsTest& t) { t.listThree(); }
// This and its neighbours wrap the member helpers as plain functions, so that a table row can name
// its arrange step in one word.
void connected(TetherSignalsTest& t) { t.connected(); }
void live(TetherSignalsTest& t) { t.live(); }
void twoCameras(TetherSignalsTest& t) {
    // Leaves two cameras found and none connected, with usb:a as the chosen one: selecting usb:a
    // again is expected to tell nothing, selecting usb:b to tell devices.
    t.bridge.cameras = {{"usb:a", "Camera A", "canon", false}, {"usb:b", "Camera B", "nikon", false}};
    async::waitFor(t.controller->refreshDevices());
}
// Makes a step that sends one camera event. The event is built when the step runs, not when the
// table is built, and fill is copied into the step because the argument is gone by then. The step
// connects first if needed, which is why camera_error_ends_the_capture can use it as its arrange
// step without a separate connect.
Step send(Kind kind, std::function<void(wire::CameraEvent&)> fill = {}) {
    return [kind, fill](TetherSignalsTest& t) {
        auto e = TetherFixture::event(kind);
        if (fill) fill(e);
        t.connected().send(e);
    };
}

// The function at the end turns each row's name into the test's name. GoogleTest requires these to
// be unique and to hold only letters, digits and underscores, so a new row must keep to that.
INSTANTIATE_TEST_SUITE_P(
    Actions, TetherSignalKinds,
    ::testing::Values(
        // The camera's events.
        SignalCase{"live_frame_tells_only_the_frame", live, [](auto& t) { t.frame(); }, {"liveFrame"}},
        SignalCase{"live_view_on", connected,
                   send(Kind::liveViewChanged, [](auto& e) { e.live_view = true; }), {"liveView"}},
        SignalCase{"live_view_off_drops_the_frame", live,
                   send(Kind::liveViewChanged, [](auto& e) { e.live_view = false; }), {"liveView", "liveFrame"}},
        SignalCase{"properties_report", connected,
                   send(Kind::properties,
                        [](auto& e) { e.properties = std::make_shared<std::vector<wire::CameraPropertyInfo>>(); }),
                   {"properties"}},
        SignalCase{"capture_started", connected, send(Kind::captureStarted), {"capture"}},
        SignalCase{"downloading", connected, send(Kind::downloading, [](auto& e) { e.message = "IMG_0001.JPG"; }),
                   {"capture"}},
        SignalCase{"saved_capture_is_listed_and_selected", connected,
                   [](auto& t) {
                       // The file is written before the event naming it is sent. One event then
                       // leads to four kinds, and their order is part of what is checked.
                       t.connected().send(TetherFixture::savedEvent(TetherFixture::writeFile(t.shoot() + "/n.jpg")));
                   },
                   {"capture", "photos", "selection", "log"}},
        SignalCase{"camera_error_ends_the_capture", [](auto& t) { send(Kind::captureStarted)(t); },
                   send(Kind::error, [](auto& e) { e.message = "Busy"; }), {"capture", "log"}},
        SignalCase{"camera_error_while_idle_is_a_line", connected, send(Kind::error), {"log"}},
        SignalCase{"connected_event",
                   [](auto& t) {
                       // Scans and connects through the controller instead of using connected(),
                       // because the act step needs the state after connect() and before the
                       // camera has reported itself connected. The connecting case shows that
                       // connect() alone tells status and log; here the camera's own event tells
                       // both once more.
                       t.bridge.cameras = {{"usb:a", "Camera A", "canon", false}};
                       async::waitFor(t.controller->refreshDevices());
                       async::waitFor(t.controller->connect());
                   },
                   [](auto& t) { t.bridge.lastConnection().send(TetherFixture::connectedEvent()); }, {"status", "log"}},
        SignalCase{"lost_camera_in_live_view_resets_all_of_it", live,
                   send(Kind::disconnected, [](auto& e) { e.message = "unplugged"; }),
                   {"status", "liveView", "liveFrame", "log"}},

        // Devices and connection.
        SignalCase{"connecting", twoCameras, [](auto& t) { async::waitFor(t.controller->connect()); },
                   {"status", "log"}},
        SignalCase{"connecting_without_a_shoot_name_is_a_line",
                   [](auto& t) {
                       // The cameras are found first, so the empty shoot name is what holds the
                       // connect back. Status is absent from the expected list: the attempt leaves
                       // a log line and no change of connection state.
                       twoCameras(t);
                       async::waitFor(t.controller->setShootName(""));
                   },
                   [](auto& t) { async::waitFor(t.controller->connect()); }, {"log"}},
        SignalCase{"disconnecting", connected, [](auto& t) { async::waitFor(t.controller->disconnect()); },
                   {"status", "log"}},
        SignalCase{"another_camera_chosen", twoCameras, [](auto& t) { t.controller->selectDevice("usb:b"); },
                   {"devices"}},
        SignalCase{"the_chosen_camera_again", twoCameras, [](auto& t) { t.controller->selectDevice("usb:a"); }, {}},
        SignalCase{"rescan_that_finds_the_same", twoCameras,
                   [](auto& t) { async::waitFor(t.controller->refreshDevices()); }, {}},
        SignalCase{"rescan_that_finds_a_camera", nothing,
                   [](auto& t) {
                       // The camera is entered in the act step, so the recorded scan is the one
                       // that first meets it.
                       t.bridge.cameras = {{"usb:a", "Camera A", "canon", false}};
                       async::waitFor(t.controller->refreshDevices());
                   },
                   {"devices"}},
        SignalCase{"simulators_hidden", twoCameras,
                   [](auto& t) { async::waitFor(t.controller->setShowSimulators(false)); }, {"settings"}},
        SignalCase{"failed_capture_is_a_line", connected,
                   [](auto& t) {
                       // The failure is set after the arrange step, when the connect has already
                       // gone through. The expected list has no capture kind, unlike the case in
                       // which the camera reports a started capture.
                       t.bridge.failWith = "busy";
                       async::waitFor(t.controller->capture());
                   },
                   {"log"}},
        SignalCase{"report", nothing, [](auto& t) { t.controller->report("Uploaded"); }, {"log"}},

        // Photos, selection and turns.
        SignalCase{"photo_chosen", three, [](auto& t) { t.controller->selectPhoto(0); }, {"selection"}},
        SignalCase{"step_past_the_last_photo", three, [](auto& t) { t.controller->step(1); }, {}},
        SignalCase{"photo_turned", three, [](auto& t) { t.controller->rotate(1); }, {"rotations"}},
        SignalCase{"live_view_turned", live, [](auto& t) { t.controller->rotate(1); }, {"liveView"}},
        SignalCase{"nothing_to_turn", nothing, [](auto& t) { t.controller->rotate(1); }, {}},
        SignalCase{"reload_that_finds_the_same", three, [](auto& t) { async::waitFor(t.controller->reloadPhotos()); },
                   {}},
        SignalCase{"new_file_in_the_watched_folder", three,
                   [](auto& t) {
                       // A new file takes three steps here: the listing grows, the watcher reports
                       // the folder, and the folder timer is fired by hand so the test need not
                       // wait for it. The selection moves from c.jpg to the new last photo, so
                       // selection follows photos.
                       t.bridge.folders[t.shoot()].append(TetherFixture::writeFile(t.shoot() + "/d.jpg"));
                       t.watcher.current->touch();
                       async::waitFor(t.controller->fireFolderTimer());
                   },
                   {"photos", "selection"}},
        SignalCase{"turned_photo_deleted",
                   [](auto& t) {
                       // Turns the middle photo, b.jpg, and leaves it selected. Deleting it then
                       // touches three things: the list, the turn kept for that photo, and the
                       // selection.
                       t.listThree();
                       t.controller->selectPhoto(1);
                       t.controller->rotate(1);
                   },
                   [](auto& t) { async::waitFor(t.controller->deletePhotos({t.paths[1]})); },
                   {"photos", "rotations", "selection", "log"}},
        SignalCase{"photo_before_the_selected_moved", three,
                   [](auto& t) { async::waitFor(t.controller->movePhotos({t.paths[0]}, t.out())); },
                   {"photos", "selection", "log"}},
        SignalCase{"delete_that_fails_is_a_line", three,
                   [](auto& t) { async::waitFor(t.controller->deletePhotos({t.shoot() + "/missing.jpg"})); }, {"log"}},

        // The user's settings.
        SignalCase{"shoot_renamed", three, [](auto& t) { async::waitFor(t.controller->setShootName("Other")); },
                   {"settings", "photos", "selection", "log"}},
        SignalCase{"same_shoot_name", three, [](auto& t) { async::waitFor(t.controller->setShootName(" Shoot ")); },
                   {}},
        SignalCase{"output_folder_chosen", nothing,
                   [](auto& t) { async::waitFor(t.controller->setOutputDir(t.root.filePath("elsewhere"))); },
                   {"settings", "log"}},
        SignalCase{"name_template", nothing, [](auto& t) { async::waitFor(t.controller->setNameTemplate("{seq}")); },
                   {"settings"}},
        SignalCase{"local_saving_off", three, [](auto& t) { async::waitFor(t.controller->setSaveLocally(false)); },
                   {"settings", "photos", "selection", "log"}},
        SignalCase{"local_format", nothing,
                   [](auto& t) { async::waitFor(t.controller->setLocalFormat(PhotoFormat::raw)); }, {"settings"}},
        SignalCase{"newest_not_followed", nothing,
                   [](auto& t) { async::waitFor(t.controller->setAutoSelectNewest(false)); }, {"settings"}},
        SignalCase{"live_view_not_turned_by_the_camera", nothing,
                   [](auto& t) { async::waitFor(t.controller->setAutoRotateLiveView(false)); },
                   {"liveView", "settings"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The selected photo's own notifier keeps its rule: told only when the path
// changes, not for each kind of change around it.
TEST_F(TetherSignalsTest, TheSelectedPhotoNotifierHearsOnlyANewPath) {
    make();
    listThree();
    auto& notifier = controller->selectedPhotoNotifier();
    // The spy starts after the three photos are listed, so the selection of c.jpg made by that
    // reload is not counted.
    QSignalSpy notified(&notifier, &SelectedPhotoNotifier::changed);
    live();
    // With live view on, this turns the live picture and not the selected photo, as the
    // live_view_turned case shows. None of the steps up to the count touches the selected path.
    controller->rotate(1);
    for (int i = 0; i < 5; ++i) frame();
    controller->report("line");
    EXPECT_EQ(notified.count(), 0);
    // Goes from c.jpg at index 2 to a.jpg at index 0, which is one new path and so one
    // notification.
    controller->selectPhoto(0);
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(notifier.value(), paths[0]);
    // A photo after the selected one goes: the selection is told nothing.
    // The selected one goes: the next takes its place at the same index,
    // and both the controller and the notifier tell the new path.
    TetherSignals kinds(*controller);
    // Moves b.jpg while a.jpg is selected, so both the path and index 0 stand. In the table's
    // photo_before_the_selected_moved case the path also stands, but the index drops from 2 to 1,
    // and there selection is told.
    async::waitFor(controller->movePhotos({paths[1]}, out()));
    EXPECT_EQ(notified.count(), 1);
    async::waitFor(controller->deletePhotos({paths[0]}));
    EXPECT_EQ(notified.count(), 2);
    // With b.jpg already moved away, c.jpg is next in line. The test's own list is not shortened
    // by the controller, so c.jpg is still at index 2 in it.
    EXPECT_EQ(notifier.value(), paths[2]);
    // The first two kinds come from the move and the last three from the delete.
    EXPECT_EQ(kinds.take(), (QStringList{"photos", "log", "photos", "selection", "log"}));
}

}  // namespace
}  // namespace kiravo::testing
