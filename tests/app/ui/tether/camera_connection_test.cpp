// The connection card, the rescan button, the status chip and the camera sheet.
#include "../../support/camera_screen_fixture.h"

#include "kit/action_button.h"
#include "kit/overlays.h"
#include "ui/tether/camera_widgets.h"
#include "ui/tether/save_options.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

namespace kiravo::testing {
namespace {

using Kind = wire::CameraEventKind;
using Options = CameraConnectionCard::Options;

// Drives the connection card, the camera sheet and the status chip through a real controller on
// the fixture's bridge. bridge.cameras is what a scan lists, bridge.connects records the requests,
// and a test sends the answers by hand through lastConnection(), so it can look at the state
// between a request and its answer. Preferences and cameras set before make() are known from the
// start; cameras changed later need a refresh. Most checks follow a send directly, as the widgets
// update within that call.
class ConnectionCard : public CameraScreenFixture {
public:
    // The window is the parent and owns the card. The card is shown at once because the tests ask
    // isVisible(), which is true only if the widget and its parents are all shown.
    CameraConnectionCard* card(Options options = {}, std::function<void()> onConnected = {}) {
        auto* c = new CameraConnectionCard(*controller, options, std::move(onConnected), window.get());
        c->resize(360, 400);
        c->show();
        return c;
    }
};

TEST_F(ConnectionCard, WithoutCamerasShowsOnlyTheHintAndADisabledConnect) {
    make();
    auto* c = card();
    EXPECT_TRUE(c->hint()->isVisible());
    EXPECT_EQ(static_cast<QLabel*>(c->hint())->text(),
              "No camera found. Connect one over USB and switch it on, then click rescan.");
    EXPECT_TRUE(c->tiles().empty());
    EXPECT_EQ(c->mainButton()->label(), "Connect");
    EXPECT_FALSE(c->mainButton()->isEnabled());
    EXPECT_FALSE(c->cameraLine()->isVisible());
}

TEST_F(ConnectionCard, TilesFollowTheControllersDevicesAndSelection) {
    dutch();
    // The last field marks a simulated camera, which gets the translated title, its own icon and a
    // subtitle. The name of the USB camera must come through letter for letter, tags included.
    bridge.cameras = {{"sim:canon", "Simulated Canon EOS", "Canon", true}, {"usb:a", "Nikon <b>Z6</b>", "Nikon", false}};
    make();
    auto* c = card();
    ASSERT_EQ(c->tiles().size(), 2u);
    EXPECT_FALSE(c->hint()->isVisible());
    DeviceTile* sim = c->tiles()[0];
    DeviceTile* usb = c->tiles()[1];
    EXPECT_EQ(sim->title(), "Gesimuleerde Canon EOS");
    EXPECT_EQ(sim->iconName(), "science");
    EXPECT_EQ(sim->subtitle(), "Gesimuleerde camera");
    EXPECT_EQ(usb->title(), "Nikon <b>Z6</b>");  // the camera's name, never markup
    EXPECT_EQ(usb->iconName(), "usb");
    // No value at all, which is not the same as an empty text.
    EXPECT_EQ(usb->subtitle(), std::nullopt);
    EXPECT_TRUE(usb->selected());  // the controller prefers the real camera
    EXPECT_FALSE(sim->selected());
    EXPECT_EQ(c->mainButton()->label(), "Verbinden");

    sim->click();
    EXPECT_EQ(controller->selectedDeviceId(), "sim:canon");
    // The tiles are asked for again instead of using sim and usb, since a change of selection may
    // have made new ones.
    EXPECT_TRUE(c->tiles()[0]->selected());
    EXPECT_FALSE(c->tiles()[1]->selected());

    // This takes out the USB camera, so the tile that stays is that of the simulated camera, still
    // the selected one.
    bridge.cameras.pop_back();
    async::waitFor(controller->refreshDevices());
    QApplication::processEvents();
    EXPECT_EQ(c->tiles().size(), 1u);
}

TEST_F(ConnectionCard, ConnectNeedsAShootNameThatGivesAFolder) {
    bridge.cameras = {{"usb:a", "Camera A", "Nikon", false}};
    struct Case {
        const char* name;
        bool usable;
    };
    // An empty name, one of only spaces and dots, and one of only characters that a folder name
    // cannot keep all leave nothing to name a folder with. Wedding is the one usable name.
    for (const Case& k : {Case{"", false}, Case{" ... ", false}, Case{"?*:", false}, Case{"Wedding", true}}) {
        SCOPED_TRACE(k.name);
        // Written before make(), so that the controller starts with this name.
        prefs.setValue("shootName", k.name);
        make();
        auto* c = card();
        EXPECT_EQ(c->mainButton()->isEnabled(), k.usable);
        EXPECT_EQ(c->warning()->isVisible(), !k.usable);
        auto* inSheet = card({.showShootName = true});
        // Null and not merely hidden: a card with its own name field makes no warning at all.
        EXPECT_EQ(inSheet->warning(), nullptr);  // the field under it says why
        EXPECT_EQ(inSheet->mainButton()->isEnabled(), k.usable);
        // Both cards go before the next round calls make() again, because they were built on this
        // round's controller.
        delete c;
        delete inSheet;
    }
}

TEST_F(ConnectionCard, AShootNameTooLongForAFolderKeepsConnectOffAndSaysSo) {
    bridge.cameras = {{"usb:a", "Camera A", "Nikon", false}};
    // A folder name may have 255 bytes and an "a" is one byte, so 300 of them are 300 − 255 = 45
    // too many, the number in the warning below.
    prefs.setValue("shootName", QString(300, 'a'));
    make();
    auto* c = card();
    EXPECT_FALSE(c->mainButton()->isEnabled());
    EXPECT_TRUE(c->warning()->isVisible());
    auto* text = c->warning()->findChild<QLabel*>("warningText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "The shoot name is too long for a folder name: shorten it by 45 characters");
    auto* inSheet = card({.showShootName = true});
    EXPECT_FALSE(inSheet->mainButton()->isEnabled());

    // Exactly at the limit, which is still allowed. Both cards must follow the new name without
    // being made again.
    async::waitFor(controller->setShootName(QString(255, 'a')));
    QCoreApplication::processEvents();
    EXPECT_TRUE(c->mainButton()->isEnabled()) << "once it is short enough";
    EXPECT_FALSE(c->warning()->isVisible());
    EXPECT_TRUE(inSheet->mainButton()->isEnabled());
    delete c;
    delete inSheet;
}

// The field says a name is too long as it is typed, before Enter takes it:
// Connect goes off at the same keystroke and comes back once it is short.
TEST_F(ConnectionCard, ANameBeingTypedTooLongTurnsConnectOffAtOnce) {
    bridge.cameras = {{"usb:a", "Camera A", "Nikon", false}};
    prefs.setValue("shootName", "Wedding");
    make();
    auto* inSheet = card({.showShootName = true});
    auto* field = inSheet->findChild<ShootNameField*>();
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(inSheet->mainButton()->isEnabled());
    window->activateWindow();
    // setFocus gives the field the key focus only in an active window, and the field treats its
    // text as being typed only while it has the focus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 2000));
    QLineEdit* edit = field->lineEdit();
    edit->setFocus();  // as while typing: the field keeps what is typed
    edit->setText(QString(255, 'a'));
    EXPECT_EQ(controller->shootName(), "Wedding") << "nothing is taken while typing";
    EXPECT_TRUE(inSheet->mainButton()->isEnabled()) << "255 bytes fit";
    // One byte over the limit. The controller still holds Wedding, so only the typed text can be
    // what turns Connect off.
    edit->setText(QString(256, 'a'));
    EXPECT_TRUE(field->messageIsError());
    EXPECT_FALSE(inSheet->mainButton()->isEnabled()) << "at the keystroke the field says it";
    edit->setText(QString(254, 'a'));
    EXPECT_TRUE(inSheet->mainButton()->isEnabled()) << "once it is short enough again";
    // Now the long name is also handed to the controller, so Connect has to stay off for the name
    // taken as well as for the name typed.
    edit->setText(QString(300, 'a'));
    async::waitFor(controller->setShootName(edit->text()));
    QCoreApplication::processEvents();
    EXPECT_FALSE(inSheet->mainButton()->isEnabled()) << "and once the too long name is taken";
    async::waitFor(controller->setShootName("Wedding"));
    QCoreApplication::processEvents();
    EXPECT_TRUE(inSheet->mainButton()->isEnabled()) << "a short name taken clears what was typed";
    delete inSheet;
}

// As in the control panel, where the field is in the Save section and the
// card in the Camera section: the card follows the name as it is typed,
// and never says what the field beside it contradicts.
TEST_F(ConnectionCard, FollowsTheNameAsTypedInTheFieldBesideIt) {
    bridge.cameras = {{"usb:a", "Camera A", "Nikon", false}};
    prefs.setValue("shootName", QString(300, 'a'));
    make();
    auto* c = card();
    // The card is not told of this field. Both have only the controller in common, so the typed
    // text must reach the card through it, although shootName() does not change.
    auto* field = new ShootNameField(*controller, window.get());
    // Just below the card, which is 400 high, so that the two do not overlap.
    field->move(0, 420);
    field->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get(), 2000));
    auto* text = c->warning()->findChild<QLabel*>("warningText");
    ASSERT_NE(text, nullptr);
    const QString tooLongBy45 = "The shoot name is too long for a folder name: shorten it by 45 characters";
    EXPECT_EQ(field->message(), tooLongBy45);
    EXPECT_EQ(text->text(), tooLongBy45);
    EXPECT_FALSE(c->mainButton()->isEnabled());

    QLineEdit* edit = field->lineEdit();
    edit->setFocus();
    // Puts the cursor at the end without selecting anything. Each Backspace then removes one
    // letter, and 45 of them bring 300 down to 255, the longest name that fits.
    edit->end(false);
    for (int i = 0; i < 45; ++i) QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(controller->shootName(), QString(300, 'a')) << "typing takes nothing";
    EXPECT_TRUE(field->message().startsWith("Saved in ")) << field->message().toStdString();
    EXPECT_FALSE(c->warning()->isVisible()) << text->text().toStdString();
    EXPECT_TRUE(c->mainButton()->isEnabled()) << "without Enter";

    // Back to 256, one over the limit, which also checks the singular "character" in the text.
    QTest::keyClick(edit, Qt::Key_A);
    const QString tooLongBy1 = "The shoot name is too long for a folder name: shorten it by 1 character";
    EXPECT_EQ(field->message(), tooLongBy1);
    EXPECT_TRUE(c->warning()->isVisible());
    EXPECT_EQ(text->text(), tooLongBy1);
    EXPECT_FALSE(c->mainButton()->isEnabled());

    // With all of it selected, one Backspace empties the field. An empty name has its own message,
    // and field and card must both change to it.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(field->message(), "Name the shoot to connect a camera");
    EXPECT_EQ(text->text(), "Name the shoot to connect a camera");
    EXPECT_FALSE(c->mainButton()->isEnabled());

    // Connect pressed with the name typed, not yet taken: that name is the
    // shoot's, also when the button took no focus from the field.
    QTest::keyClicks(edit, "Wedding");
    ASSERT_TRUE(c->mainButton()->isEnabled());
    c->mainButton()->click();
    // The typed name has to be taken before the request goes out, so the request may come some
    // time after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !bridge.connects.empty(); }, 2000));
    EXPECT_EQ(controller->shootName(), "Wedding");
    // The folder must come from the name just typed and not from the 300 letters that the
    // controller held until the click.
    EXPECT_TRUE(bridge.connects.front().outputDir.endsWith("/Wedding")) << bridge.connects.front().outputDir.toStdString();
    delete field;
    delete c;
}

TEST_F(ConnectionCard, WhileConnectingEverythingWaitsThenTheCardShowsTheCamera) {
    make();
    bridge.cameras = {{"usb:04a9:32f4:1", "Canon EOS R6", "Canon", false}};
    // These cameras were set after make(), so the controller knows of them only once it has
    // refreshed.
    async::waitFor(controller->refreshDevices());
    auto* c = card({.withTitle = true});
    auto* rescan = c->findChild<RescanButton*>();
    ASSERT_NE(rescan, nullptr);
    EXPECT_TRUE(rescan->isEnabled());
    EXPECT_EQ(rescan->toolTip(), "Rescan USB");

    c->mainButton()->click();
    // The request is recorded but nothing has answered it, which holds the controller in the
    // connecting state for the checks below.
    ASSERT_EQ(bridge.connects.size(), 1u);
    EXPECT_EQ(controller->status(), ConnectionStatus::connecting);
    EXPECT_EQ(c->mainButton()->label(), "Connecting…");
    EXPECT_TRUE(c->mainButton()->busy());
    EXPECT_FALSE(c->mainButton()->isEnabled());
    EXPECT_FALSE(c->tiles()[0]->isEnabled());
    EXPECT_FALSE(rescan->isEnabled());

    auto connected = event(Kind::connected);
    connected.camera = wire::ConnectedCamera{"Canon", "Canon EOS R6", "1", "Canon", true};
    // The event is handled within send(), so the card has already changed on the next line without
    // a turn of the event loop.
    bridge.lastConnection().send(connected);
    EXPECT_EQ(c->mainButton()->label(), "Disconnect");
    EXPECT_EQ(c->mainButton()->iconName(), "link_off");
    EXPECT_FALSE(c->mainButton()->busy());
    EXPECT_TRUE(c->mainButton()->isEnabled());
    // Once connected the button works again but the tiles stay off: another camera can be chosen
    // only after disconnecting.
    EXPECT_FALSE(c->tiles()[0]->isEnabled());
    EXPECT_TRUE(c->cameraLine()->isVisible());
    EXPECT_EQ(c->cameraLine()->text(), "Canon EOS R6  ·  Canon driver");
    // The line contains a name that the camera reports, so it must not be read as rich text.
    EXPECT_EQ(c->cameraLine()->textFormat(), Qt::PlainText);

    // The same button now disconnects. The status changes at once, without waiting for an event
    // from the bridge.
    c->mainButton()->click();
    EXPECT_EQ(bridge.disconnects, 1);
    EXPECT_EQ(controller->status(), ConnectionStatus::disconnected);
    EXPECT_EQ(c->mainButton()->label(), "Connect");
    EXPECT_TRUE(c->mainButton()->isEnabled());
    EXPECT_TRUE(rescan->isEnabled());
    EXPECT_FALSE(c->cameraLine()->isVisible());

    bridge.cameras.push_back({"usb:b", "Camera B", "Sony", false});
    // The click alone must do the whole refresh: the second camera is already in the bridge, and
    // nothing else asks for the list.
    rescan->click();
    EXPECT_EQ(c->tiles().size(), 2u);
}

// Hiding the simulated cameras while connected to one empties the list; the
// card must not say that no camera was found above its Disconnect button.
TEST_F(ConnectionCard, NoCameraFoundIsNotSaidWhileConnected) {
    make();
    bridge.cameras = {{"sim:canon", "Simulated Canon EOS", "Canon", true}};
    async::waitFor(controller->refreshDevices());
    auto* c = card();
    c->mainButton()->click();
    bridge.lastConnection().send(connectedEvent());
    bridge.cameras.clear();
    async::waitFor(controller->setShowSimulators(false));
    // Makes sure that the case really exists, with an empty list and a live connection together;
    // otherwise the check on the hint would prove nothing.
    ASSERT_TRUE(controller->devices().empty());
    ASSERT_EQ(controller->status(), ConnectionStatus::connected);
    EXPECT_FALSE(c->hint()->isVisible());
    EXPECT_EQ(c->mainButton()->label(), "Disconnect");

    // The hint depends on the status as well as on the list: the list was empty before this click
    // too, and only the disconnect brings the hint up.
    c->mainButton()->click();
    EXPECT_TRUE(c->hint()->isVisible()) << "disconnected with no camera listed";
}

TEST_F(ConnectionCard, TheDutchDriverLineJoinsTheBrand) {
    dutch();
    make();
    connectCanon();
    // Made after the camera was connected, so the card has to take its state from the controller
    // when it is built and not from an event.
    auto* c = card();
    EXPECT_EQ(c->cameraLine()->text(), "Canon EOS R6  ·  Canon-driver");
    EXPECT_EQ(c->mainButton()->label(), "Verbreken");
}

TEST_F(ConnectionCard, OnConnectedRunsOnceAfterSuccessAndNeverAfterAFailure) {
    make();
    bridge.cameras = {{"usb:a", "Camera A", "Nikon", false}};
    async::waitFor(controller->refreshDevices());
    int called = 0;
    auto* c = card({}, [&called] { ++called; });
    c->mainButton()->click();
    // A refused request puts the controller back to disconnected. The callback must not run for
    // it, yet must still be there for the second try.
    bridge.lastConnection().refuseConnect("BridgeError(no such device)");
    EXPECT_EQ(controller->status(), ConnectionStatus::disconnected);
    EXPECT_EQ(called, 0);
    EXPECT_TRUE(c->mainButton()->isEnabled());

    c->mainButton()->click();
    bridge.lastConnection().send(connectedEvent());
    EXPECT_EQ(called, 1);
    // A later event on the same connection arrives while the status is still connected, and must
    // not count as a new success.
    bridge.lastConnection().send(event(Kind::properties));
    EXPECT_EQ(called, 1);
}

// In these tests sheet() gives the sheet now open over the window, or null if there is none.
class CameraSheet : public CameraScreenFixture {};

TEST_F(CameraSheet, ConnectingFromTheSheetClosesItOnceConnected) {
    make();
    bridge.cameras = {{"usb:a", "Camera A", "Nikon", false}};
    async::waitFor(controller->refreshDevices());
    BottomSheet* opened = showCameraSheet(window.get(), *controller);
    ASSERT_EQ(sheet(), opened);
    auto* c = opened->findChild<CameraConnectionCard*>();
    ASSERT_NE(c, nullptr);
    // The sheet's card has a name field of its own, so the shoot can be named without leaving the
    // sheet.
    EXPECT_NE(c->shootNameField(), nullptr);
    EXPECT_NE(c->findChild<RescanButton*>(), nullptr);

    c->mainButton()->click();
    bridge.lastConnection().refuseConnect("BridgeError(busy)");
    EXPECT_EQ(sheet(), opened);  // a failure leaves it open

    // A second try from the same card. The sheet must stay open while connecting and close only at
    // the connected event.
    c->mainButton()->click();
    EXPECT_EQ(sheet(), opened);
    bridge.lastConnection().send(connectedEvent());
    EXPECT_EQ(sheet(), nullptr);
}

// The sheet was dismissed while connecting and another one opened: the late
// success closes nothing, least of all the other screen.
TEST_F(CameraSheet, ALateSuccessAfterDismissalClosesNoOtherScreen) {
    make();
    bridge.cameras = {{"usb:a", "Camera A", "Nikon", false}};
    async::waitFor(controller->refreshDevices());
    BottomSheet* camera = showCameraSheet(window.get(), *controller);
    camera->findChild<CameraConnectionCard*>()->mainButton()->click();
    ASSERT_EQ(controller->status(), ConnectionStatus::connecting);
    // This takes away the sheet but not the request, which stays open in the controller until the
    // bridge answers it.
    camera->dismiss();
    EXPECT_EQ(sheet(), nullptr);

    auto* other = new QLabel("another screen");
    other->setMinimumHeight(100);
    BottomSheet* second = BottomSheet::open(window.get(), other);
    // The answer to the first sheet's request arrives while the second sheet is open. The
    // connection is completed, but the second sheet belongs to something else and must stay.
    bridge.lastConnection().send(connectedEvent());
    EXPECT_EQ(controller->status(), ConnectionStatus::connected);
    EXPECT_EQ(sheet(), second);
}

TEST_F(CameraSheet, ACardOutsideASheetClosesNothing) {
    make();
    bridge.cameras = {{"usb:a", "Camera A", "Nikon", false}};
    async::waitFor(controller->refreshDevices());
    // Placed directly in the window with no callback, as in the control panel, so its success has
    // no sheet to close.
    auto* panelCard = new CameraConnectionCard(*controller, {}, {}, window.get());
    panelCard->mainButton()->click();
    // A sheet opened while the panel's card connects: the card beneath it
    // takes no clicks now, but its connection still completes.
    auto* other = new QLabel("settings");
    BottomSheet* open = BottomSheet::open(window.get(), other);
    bridge.lastConnection().send(connectedEvent());
    EXPECT_EQ(sheet(), open);
}

// A chip here is either a local without a parent or a child of the window. The window is needed
// where a click may open a sheet over it.
class StatusChip : public CameraScreenFixture {};

TEST_F(StatusChip, ShowsEachStatusWithItsDotAndText) {
    make();
    bridge.cameras = {{"usb:a", "Camera A", "Nikon", false}};
    async::waitFor(controller->refreshDevices());
    // The action is given but does nothing; the chip's own action, used when none is given, has a
    // test of its own below.
    ConnectionChip chip(*controller, [] {});
    chip.show();
    QApplication::processEvents();
    EXPECT_EQ(chip.statusText()->text(), "No camera · click to connect");
    {
        // The strings are shared by all widgets, so English is put back after this check, before
        // the first chip takes its next text from them.
        dutch();
        ConnectionChip dutchChip(*controller, [] {});
        EXPECT_EQ(dutchChip.statusText()->text(), "Geen camera · klik om te verbinden");
        setCurrentStrings(lookupAppLocalizations(QLocale("en")));
    }
    EXPECT_EQ(chip.dot()->color(), colorScheme(Brightness::light).outline);
    EXPECT_FALSE(chip.dot()->pulsing());
    EXPECT_GE(chip.height(), 40);

    // connect() finishes once the request is made and not once the camera is there. No event has
    // been sent yet, so the chip shows the state in between.
    async::waitFor(controller->connect());
    EXPECT_EQ(chip.statusText()->text(), "Connecting…");
    EXPECT_EQ(chip.dot()->color(), QColor(0xFF, 0xC1, 0x00));
    EXPECT_TRUE(chip.dot()->pulsing());

    // Connected without a camera record: the plain word.
    bridge.lastConnection().send(event(Kind::connected));
    EXPECT_EQ(chip.statusText()->text(), "Camera");
    EXPECT_EQ(chip.dot()->color(), QColor(0x57, 0xB6, 0x57));
    EXPECT_FALSE(chip.dot()->pulsing());
    // The pulse must not leave the dot half faded when it stops.
    EXPECT_DOUBLE_EQ(chip.dot()->opacity(), 1.0);
    // A second connected event, now with a camera record, replaces the plain word with the name of
    // the model.
    bridge.lastConnection().send(connectedEvent());
    EXPECT_EQ(chip.statusText()->text(), "EOS R5");
}

TEST_F(StatusChip, TheBatteryPartNeedsABatteryProperty) {
    dutch();
    make();
    auto& connection = connectCanon();
    ConnectionChip chip(*controller, [] {});
    chip.show();
    EXPECT_TRUE(chip.battery()->isVisible());
    EXPECT_EQ(chip.batteryLabel()->text(), "Full");  // the camera's label, untranslated
    EXPECT_EQ(chip.batteryLabel()->textFormat(), Qt::PlainText);
    auto properties = canonProperties();
    // The battery is the last of these properties. A new set replaces the old one, so leaving the
    // battery out must hide its part and not keep the last value.
    properties.pop_back();
    sendProperties(connection, properties);
    EXPECT_FALSE(chip.battery()->isVisible());
}

TEST_F(StatusChip, ATapCallsItsActionOrOpensTheCameraSheet) {
    make();
    int taps = 0;
    auto* withAction = new ConnectionChip(*controller, [&taps] { ++taps; }, window.get());
    withAction->click();
    EXPECT_EQ(taps, 1);
    EXPECT_EQ(sheet(), nullptr);
    // An empty function stands for no action, and the chip then opens the camera sheet over its
    // window.
    auto* plain = new ConnectionChip(*controller, {}, window.get());
    plain->click();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_NE(sheet()->findChild<CameraConnectionCard*>(), nullptr);
}

}  // namespace
}  // namespace kiravo::testing
