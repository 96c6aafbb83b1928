// Outside text (camera, property, folder names) in tooltips is shown as it
// is, never as markup: Qt renders a tooltip that looks like markup as rich
// text.
#include "../../support/camera_screen_fixture.h"

#include "../../support/shown_tooltip.h"

#include "base/display_path.h"
#include "kit/option_row.h"
#include "ui/tether/camera_widgets.h"
#include "ui/tether/save_options.h"

namespace kiravo::testing {
namespace {

class PlainToolTip : public CameraScreenFixture {};

TEST_F(PlainToolTip, CameraAndDeviceNamesShowAsTheyAre) {
    make();
    // The name contains a complete bold tag. If it reached the tooltip as rich text, the tags
    // would vanish from what is shown and the comparison would fail.
    bridge.cameras = {{"usb:1", "<b>IMG</b>_0001.jpg", "Canon", false}};
    async::waitFor(controller->refreshDevices());
    CameraConnectionCard card(*controller, {});
    ASSERT_EQ(card.tiles().size(), 1u);
    EXPECT_EQ(shownToolTip(card.tiles()[0]->findChild<ElidedLabel*>("tileTitle")->toolTip()), "<b>IMG</b>_0001.jpg");

    async::waitFor(controller->connect());
    auto connected = event(wire::CameraEventKind::connected);
    // Both the model and the driver name come from outside and end up in one tooltip, so each
    // carries its own tag. The word after the driver is the application's own text.
    connected.camera = wire::ConnectedCamera{"Canon", "<i>R6</i>", "1", "<u>Canon</u>", true};
    auto& connection = bridge.lastConnection();
    connection.send(connected);
    EXPECT_EQ(shownToolTip(card.cameraLine()->toolTip()), "<i>R6</i>  ·  <u>Canon</u> driver");

    sendProperties(connection, {cameraProperty(wire::PropertyKind::shutterSpeed, {"<b>1/125</b>", "1/250"}, 0)});
    PropertyGrid grid(*controller);
    ASSERT_EQ(grid.tiles().size(), 1u);
    EXPECT_EQ(shownToolTip(grid.tiles()[0]->toolTip()), "Shutter: <b>1/125</b>");
}

TEST_F(PlainToolTip, FolderNamesShowAsTheyAre) {
    const QString folder = root.filePath("<b>out</b>");
    // The preference is set before make(), so the controller starts with this folder. The field's
    // message joins it with the shoot name.
    prefs.setValue("outputDir", folder);
    make();
    LocalSaveOptions options(*controller, true);
    EXPECT_EQ(shownToolTip(options.folderRow()->title()->toolTip()), folder);
    ShootNameField field(*controller);
    EXPECT_EQ(shownToolTip(field.findChild<ElidedLabel*>("fieldMessage")->toolTip()),
              "Saved in " + displayPath(folder + "/Shoot"));
}

TEST_F(PlainToolTip, OrdinaryTextStaysPlain) {
    QLabel label;
    setPlainToolTip(&label, "a < b & c");
    // Text that does not look like markup is stored unchanged, even with a loose < and &.
    EXPECT_EQ(label.toolTip(), "a < b & c");
    setPlainToolTip(&label, "<b>x</b>\nsecond line");
    // Here the text as shown is compared rather than the stored string, and the line break has to
    // survive too.
    EXPECT_EQ(shownToolTip(label.toolTip()), "<b>x</b>\nsecond line");
}

}  // namespace
}  // namespace kiravo::testing
