// Property tiles, strip, grid and picker, the exposure sheet, the shutter
// button and the bar buttons.
#include "../../support/camera_screen_fixture.h"

#include "ui/tether/camera_widgets.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kiravo::testing {
namespace {

using Kind = wire::CameraEventKind;
using K = wire::PropertyKind;

// Fixture for tests that read tile geometry or click tiles. Each test calls make() before it uses
// controller, because the fixture builds the controller there and not in its own setup. Widgets
// are created on the controller before or after connecting, and they follow its later changes
// without being rebuilt by the test.
class PropertyControls : public CameraScreenFixture {
protected:
    // A grid of the Canon body's six exposure tiles, shown at `width`.
    std::unique_ptr<PropertyGrid> showGrid(int width) {
        // The order matters: the grid takes *controller, which make() provides, and the six tiles
        // exist only once a camera has reported its properties. The grid has the window as parent
        // and is also held by the unique_ptr. That works because a QObject leaves its parent when
        // it is deleted, so the caller has to let go of the grid before the window is destroyed,
        // as a local in the test body does.
        make();
        connectCanon();
        auto grid = std::make_unique<PropertyGrid>(*controller, window.get());
        // The height comes from the grid's own measurement, so the widget is exactly as high as
        // its rows. The events processed after show() let pending layout work finish before a test
        // reads positions.
        grid->resize(width, grid->heightForWidth(width));
        grid->show();
        QApplication::processEvents();
        return grid;
    }
};

// With no camera the list is empty rather than an error. The Canon body also reports a battery,
// and its entry is dropped while the others stay in order, from aperture first to exposure mode
// last.
TEST_F(PropertyControls, ExposurePropertiesLeaveOutTheBattery) {
    make();
    EXPECT_TRUE(exposureProperties(*controller).empty());
    connectCanon();
    auto props = exposureProperties(*controller);
    ASSERT_EQ(props.size(), 6u);
    EXPECT_EQ(props.front().kind, K::aperture);
    EXPECT_EQ(props.back().kind, K::exposureMode);
}

// A tile opens the picker only if the property is writable and has more than one value. The second
// and third cases each break one of these conditions, so neither can be dropped without the test
// noticing.
TEST_F(PropertyControls, OnlyAWritablePropertyWithAChoiceOpensThePicker) {
    dutch();
    make();
    struct Case {
        const char* name;
        wire::CameraPropertyInfo property;
        bool tappable;
    };
    // The number after the values is the index of the current one: index 1 of Auto and Cloudy
    // makes Cloudy current. The flag after it says whether the property is writable, and it is
    // true when left out.
    const Case cases[] = {
        {"writable with values", cameraProperty(K::whiteBalance, {"Auto", "Cloudy"}, 1), true},
        {"read-only", cameraProperty(K::aperture, {"f/4", "f/5.6"}, 0, false), false},
        {"one value", cameraProperty(K::exposureMode, {"M"}, 0), false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto* tile = new PropertyTile(k.property, *controller, std::nullopt, window.get());
        tile->show();
        // The unfold icon and the click have to agree, so both are compared with the same flag: a
        // tile that shows the icon opens a sheet, and one without it ignores the click.
        EXPECT_EQ(tile->showsUnfoldIcon(), k.tappable);
        EXPECT_GE(tile->width(), 80);
        EXPECT_GE(tile->height(), 56);
        tile->click();
        EXPECT_EQ(sheet() != nullptr, k.tappable);
        // The sheet is closed before the next round. Otherwise the read-only case would find the
        // sheet of the writable one still open and fail.
        if (sheet()) sheet()->dismiss();
        delete tile;
    }
    // Given a width, the tile uses it as its size hint, while the tiles above, made with nullopt,
    // only keep a minimum size. The camera's own word Cloudy is translated for display, just as
    // the label is.
    PropertyTile wb(cameraProperty(K::whiteBalance, {"Auto", "Cloudy"}, 1), *controller, 170);
    EXPECT_EQ(wb.labelText(), "Witbalans");
    EXPECT_EQ(wb.valueText(), "Bewolkt");
    EXPECT_EQ(wb.sizeHint().width(), 170);
}

// Choosing the value that is already current closes the sheet without a call to the camera, and
// choosing another closes it after exactly one call. The second half depends on the first having
// left propertyCalls empty.
TEST_F(PropertyControls, ThePickerSetsOnlyANewValueAndClosesEitherWay) {
    make();
    connectCanon();
    PropertyGrid grid(*controller);
    grid.setParent(window.get());
    grid.resize(348, 300);
    grid.show();
    ASSERT_EQ(grid.tiles().size(), 6u);
    PropertyTile* shutter = grid.tiles()[1];
    ASSERT_EQ(shutter->valueText(), "1/125");

    shutter->click();
    ASSERT_NE(sheet(), nullptr);
    auto options = sheet()->findChildren<OptionButton*>();
    ASSERT_EQ(options.size(), 5);
    EXPECT_EQ(sheet()->findChild<QLabel*>("sheetTitle")->text(), "Shutter");
    EXPECT_EQ(options[2]->text(), "1/125");
    EXPECT_TRUE(options[2]->selected());
    EXPECT_FALSE(options[3]->selected());
    options[2]->click();  // already current
    EXPECT_EQ(sheet(), nullptr);
    EXPECT_TRUE(bridge.propertyCalls.empty());

    // The tile is asked for again instead of reusing the earlier pointer, and its sheet is a new
    // one, so the option buttons must be looked up again too. Index 3 is the value after 1/125.
    grid.tiles()[1]->click();
    sheet()->findChildren<OptionButton*>()[3]->click();
    EXPECT_EQ(sheet(), nullptr);
    ASSERT_EQ(bridge.propertyCalls.size(), 1u);
    EXPECT_EQ(bridge.propertyCalls[0].first, K::shutterSpeed);
    // The call carries the option's raw value, not its text or index. In this file's data the raw
    // value is ten times the position counted from one: the fourth shutter value gives 40, and the
    // nineteenth ISO value, 1900, gives 190 further down.
    EXPECT_EQ(bridge.propertyCalls[0].second, 40);
}

TEST_F(PropertyControls, ThePickerStartsOnTheCurrentValueAndTheArrowsGoAlongAndAcrossItsRows) {
    make();
    connectCanon();
    QStringList isos;
    // The list runs from 100 to 2000 in steps of 100, so index i holds 100 * (i + 1) and index 10
    // is 1100.
    for (int v = 100; isos.size() < 20; v += 100) isos << QString::number(v);
    // 20 values wrap into rows; the current one is 1100.
    auto iso = cameraProperty(K::iso, isos, 10);
    showPropertyPicker(window.get(), *controller, iso);
    ASSERT_NE(sheet(), nullptr);
    // QApplication::focusWidget() returns a widget only while one of the application's windows is
    // active, so the window is activated and the events are processed before the focus is read.
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
    auto* start = qobject_cast<OptionButton*>(QApplication::focusWidget());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), "1100");
    const auto options = sheet()->findChildren<OptionButton*>();
    // Finds an option by its text. The text must be one of the 20 values, since the result of the
    // search is dereferenced without a check for the end.
    const auto at = [&](const QString& text) {
        return *std::find_if(options.begin(), options.end(), [&](OptionButton* o) { return o->text() == text; });
    };
    // Reads the focus afresh at each call, because every key press may move it. It gives null if
    // the focus has left the option buttons, which makes the comparisons below fail.
    const auto focusedOption = [] { return qobject_cast<OptionButton*>(QApplication::focusWidget()); };

    QTest::keyClick(start, Qt::Key_Down);
    OptionButton* below = focusedOption();
    ASSERT_NE(below, nullptr);
    // The number of values in a row depends on the button widths, so no fixed value is expected.
    // The test asks for a lower position and for a centre less than one button width away
    // sideways.
    EXPECT_GT(below->y(), start->y()) << "Down goes to the next row";
    EXPECT_LT(std::abs(below->geometry().center().x() - start->geometry().center().x()), below->width())
        << "to the value under it";
    QTest::keyClick(below, Qt::Key_Up);
    EXPECT_EQ(focusedOption(), start);

    // At the ends the focus stays on the values.
    at("100")->setFocus();
    // The first value has nothing before or above it. Both keys must leave the focus there,
    // neither wrapping round to 2000 nor moving to another widget in the sheet.
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Up}) {
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(focusedOption(), at("100"));
    }
    at("2000")->setFocus();
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Down}) {
        QTest::keyClick(QApplication::focusWidget(), key);
        EXPECT_EQ(focusedOption(), at("2000"));
    }
    // Left from the last value shows that the arrows still work after being stopped at the end,
    // and it puts the focus on a value other than the current 1100, so that picking it makes a
    // call.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(focusedOption(), at("1900"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(sheet(), nullptr) << "Space picks, as Enter does";
    ASSERT_EQ(bridge.propertyCalls.size(), 1u);
    EXPECT_EQ(bridge.propertyCalls[0], std::make_pair(K::iso, int64_t(190)));
}

TEST_F(PropertyControls, TheGridHasTwoToFourColumnsOfEqualTiles) {
    struct Case {
        int width, columns, tile;
    };
    // The gap between tiles is 8, and the width left over is divided with rounding down. For 299
    // and two columns that is (299 - 8) / 2 = 145, and for 700 and four columns (700 - 24) / 4 =
    // 169. At 1000 five columns would still give tiles of 193, yet the grid stays at four.
    for (const Case& k : {Case{299, 2, 145}, Case{348, 2, 170}, Case{600, 4, 144}, Case{700, 4, 169},
                          Case{1000, 4, 244}}) {
        SCOPED_TRACE(k.width);
        EXPECT_EQ(PropertyGrid::columnsFor(k.width), k.columns);
        EXPECT_EQ(PropertyGrid::tileWidthFor(k.width), k.tile);
    }
    auto shown = showGrid(700);
    PropertyGrid& grid = *shown;
    auto tiles = grid.tiles();
    ASSERT_EQ(tiles.size(), 6u);
    EXPECT_EQ(tiles[0]->width(), 169);
    // QRect::right() is the last pixel inside the rectangle. Four tiles of 169 and three gaps of 8
    // fill 700 pixels, numbered 0 to 699.
    EXPECT_EQ(tiles[3]->geometry().right(), 699);
    EXPECT_EQ(tiles[4]->y(), tiles[0]->height() + 8);  // the fifth starts the second row

    // Layouts measure with other widths (a sheet does while it opens); that
    // leaves the placed tiles as they are, side by side.
    EXPECT_GT(grid.heightForWidth(348), grid.height());
    // Lets any layout work caused by the measurement run first, so that a tile resized late would
    // still be caught by the loop.
    QApplication::processEvents();
    for (size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tiles[i]->width(), 169);
        // The first tile of each row has no neighbour on its left, so indexes 0 and 4 are skipped.
        // For the others, one pixel past the neighbour's right() plus the gap of 8 is the expected
        // x.
        if (i % 4 != 0) {
            EXPECT_EQ(tiles[i]->x(), tiles[i - 1]->geometry().right() + 1 + 8);
        }
    }
}

// Tiles made for one width and then measured for a narrower one (a scroll
// bar appears beside the panel's body) keep two to a row: the grid's height
// is its rows, with no empty space under them.
TEST_F(PropertyControls, TheGridMeasuresItsRowsForTheWidthAsked) {
    auto shown = showGrid(348);
    PropertyGrid& grid = *shown;
    const int rows = 3 * 56 + 2 * 8;  // six tiles, two to a row
    EXPECT_EQ(grid.heightForWidth(348), rows);
    // The tiles are now 170 wide, and two of them with a gap need 348, which does not fit in 316.
    // If the current tile width decided the columns, the answer would be six rows, 6 * 56 + 5 * 8
    // = 376, instead of 184. The columns have to come from the width asked for.
    EXPECT_EQ(grid.heightForWidth(316), rows);
    EXPECT_EQ(grid.heightForWidth(299), rows);
    EXPECT_EQ(grid.heightForWidth(600), 2 * 56 + 8);
}

// No tiles and no camera are different states. The hint follows the connection, not the number of
// tiles, so it stays hidden for a connected camera with nothing to set and appears only after the
// disconnect.
TEST_F(PropertyControls, ABatteryOnlyCameraShowsNoTilesAndNoHint) {
    make();
    auto& connection = connectCanon();
    PropertyStrip strip(*controller, window.get());
    PropertyGrid grid(*controller, window.get());
    EXPECT_EQ(strip.tiles().size(), 6u);
    EXPECT_EQ(strip.height(), 64);
    showExposureSheet(window.get(), *controller);
    BottomSheet* exposure = sheet();
    ASSERT_NE(exposure, nullptr);
    auto* hint = exposure->findChild<QLabel*>("secondary");
    EXPECT_FALSE(hint->isVisible());
    EXPECT_EQ(exposure->findChild<PropertyGrid*>()->tiles().size(), 6u);

    // The last Canon property is the battery. What is sent replaces the whole set, so the strip,
    // the grid and the grid inside the open sheet all lose their six tiles, and the strip gives up
    // its height of 64 as well.
    sendProperties(connection, {canonProperties().back()});
    EXPECT_EQ(strip.height(), 0);
    EXPECT_TRUE(strip.tiles().empty());
    EXPECT_TRUE(grid.tiles().empty());
    EXPECT_FALSE(hint->isVisible());
    EXPECT_TRUE(exposure->findChild<PropertyGrid*>()->tiles().empty());

    async::waitFor(controller->disconnect());
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), "Connect a camera to change its settings.");
}

TEST_F(PropertyControls, StripAndGridTakeANewValueInTheirTilesAndANewSetInNewOnes) {
    make();
    auto& connection = connectCanon();
    PropertyStrip strip(*controller, window.get());
    PropertyGrid grid(*controller, window.get());
    const struct {
        const char* name;
        // A function rather than a stored list, since the tiles have to be read again after each
        // change. The two views share no type here, and this lets the same checks run on both.
        std::function<std::vector<PropertyTile*>()> tiles;
    } views[] = {{"strip", [&] { return strip.tiles(); }}, {"grid", [&] { return grid.tiles(); }}};

    std::vector<std::vector<PropertyTile*>> before;
    // Keeps the tile pointers, so the comparison after the update is about identity: equal vectors
    // mean that no tile was replaced. They are not used again once a new set has arrived, because
    // the tiles then differ.
    for (const auto& v : views) before.push_back(v.tiles());
    // The shutter at 1/250, and the aperture locked by the camera.
    auto properties = canonProperties();
    // The kinds and their order stay the same here and only a value and a flag change, which is
    // what lets the tiles be kept.
    properties[1].current = (*properties[1].options)[3];
    properties[0].writable = false;
    sendProperties(connection, properties);
    for (size_t i = 0; i < std::size(views); ++i) {
        SCOPED_TRACE(views[i].name);
        const auto tiles = views[i].tiles();
        EXPECT_EQ(tiles, before[i]) << "the same tiles";
        EXPECT_EQ(tiles[1]->valueText(), "1/250");
        // A tile that becomes read-only while it is shown loses its icon and its place in the tab
        // order, but its tooltip still gives the value.
        EXPECT_FALSE(tiles[0]->showsUnfoldIcon());
        EXPECT_EQ(tiles[0]->focusPolicy(), Qt::NoFocus);
        EXPECT_EQ(tiles[0]->toolTip(), "Aperture: f/5.6");
    }

    // Another mode shows other settings: new tiles, one for each.
    properties.erase(properties.begin());
    sendProperties(connection, properties);
    QApplication::processEvents();
    for (const auto& v : views) {
        SCOPED_TRACE(v.name);
        const auto tiles = v.tiles();
        ASSERT_EQ(tiles.size(), 5u);
        EXPECT_EQ(tiles[0]->labelText(), "Shutter");
    }
}

class ShutterControls : public CameraScreenFixture {};

// Being busy changes only the look. The ring appears at captureStarted, stays through downloading
// and goes at error, while each click in between still starts a capture.
TEST_F(ShutterControls, TheShutterCapturesOnlyWhileConnectedAndStaysUsableWhileBusy) {
    dutch();
    make();
    ShutterButton shutter(*controller, 76);
    shutter.setParent(window.get());
    shutter.show();
    EXPECT_EQ(shutter.toolTip(), "Opname");
    EXPECT_EQ(shutter.accessibleName(), "Opname");
    EXPECT_FALSE(shutter.isEnabled());
    // Qt ignores click() on a disabled button, so the count has to stay at zero.
    shutter.click();
    EXPECT_EQ(bridge.captures, 0);

    auto& connection = connectCanon();
    EXPECT_TRUE(shutter.isEnabled());
    EXPECT_FALSE(shutter.ring()->isVisible());
    shutter.click();
    EXPECT_EQ(bridge.captures, 1);
    connection.send(event(Kind::captureStarted));
    EXPECT_TRUE(shutter.busy());
    EXPECT_TRUE(shutter.ring()->isVisible());
    // The ring is a child widget over the button. Without this attribute it would take the mouse
    // presses while it is visible, and the button could not be used during a capture.
    EXPECT_TRUE(shutter.ring()->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The button is 76 wide, so (38, 38) is its centre.
    QTest::mouseClick(&shutter, Qt::LeftButton, {}, QPoint(38, 38));
    EXPECT_EQ(bridge.captures, 2);
    auto downloading = event(Kind::downloading);
    downloading.message = "IMG_0001.CR3";
    connection.send(downloading);
    EXPECT_TRUE(shutter.ring()->isVisible());
    connection.send(event(Kind::error));
    EXPECT_FALSE(shutter.ring()->isVisible());
}

// Two separate things are tested: whether the button is enabled depends on what the camera can do,
// and its label, icon and active look depend on the live view state last reported.
TEST_F(ShutterControls, LiveViewNeedsACapableCameraAndShowsWhenItIsOn) {
    make();
    LiveViewBarButton live(*controller, 48);
    EXPECT_FALSE(live.isEnabled());
    EXPECT_EQ(live.label(), "Live view");
    EXPECT_GE(live.minimumHeight(), 48);
    EXPECT_GE(live.minimumWidth(), 72);

    // This camera lacks live view, so connecting alone does not enable the button. The reported
    // state still changes the label and the icon.
    auto& connection = connectCanon(/*liveView=*/false);
    EXPECT_FALSE(live.isEnabled());
    auto on = event(Kind::liveViewChanged);
    on.live_view = true;
    connection.send(on);
    EXPECT_EQ(live.label(), "Stop live view");
    EXPECT_EQ(live.iconName(), "videocam_off");
    EXPECT_TRUE(live.active());

    // Disconnecting must also clear the live view state: the next camera starts inactive although
    // no event ever turned it off. The click then asks for live view to be turned on.
    async::waitFor(controller->disconnect());
    connectCanon(/*liveView=*/true);
    EXPECT_TRUE(live.isEnabled());
    EXPECT_FALSE(live.active());
    live.click();
    ASSERT_EQ(bridge.liveViewCalls.size(), 1u);
    EXPECT_TRUE(bridge.liveViewCalls[0]);
}

// No fixture is needed, because propertyLabel() takes the strings as an argument and does not
// depend on the language currently set.
TEST(PropertyLabels, NameEveryKindInBothLanguages) {
    const auto en = lookupAppLocalizations(QLocale("en"));
    const auto nl = lookupAppLocalizations(QLocale("nl"));
    struct Case {
        K kind;
        const char *english, *dutch;
    };
    const Case cases[] = {
        {K::aperture, "Aperture", "Diafragma"},           {K::shutterSpeed, "Shutter", "Sluitertijd"},
        {K::iso, "ISO", "ISO"},                           {K::exposureCompensation, "Exposure comp.", "Belichtingscorr."},
        {K::whiteBalance, "White balance", "Witbalans"}, {K::exposureMode, "Mode", "Stand"},
        {K::battery, "Battery", "Batterij"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.english);
        EXPECT_EQ(propertyLabel(*en, k.kind), k.english);
        EXPECT_EQ(propertyLabel(*nl, k.kind), k.dutch);
    }
}

TEST(BarButtonLook, WithoutAnActionItIsDisabled) {
    int taps = 0;
    BarButton gallery("grid_view", "Gallery", [&taps] { ++taps; }, true);
    EXPECT_TRUE(gallery.isEnabled());
    EXPECT_TRUE(gallery.active());
    gallery.click();
    EXPECT_EQ(taps, 1);
    // The new content replaces the action and the active flag along with the icon and the label.
    // An empty action is what disables the button.
    gallery.setContent("image", "Preview", {}, false);
    EXPECT_FALSE(gallery.isEnabled());
    EXPECT_FALSE(gallery.active());
    EXPECT_EQ(gallery.label(), "Preview");
}

TEST(BarButtonLook, TheIconStaysAboveTheLabelInAColumnOfSmallButtons) {
    // The landscape rail stacks buttons of minimum height 48, less than the
    // icon and the label need together.
    QWidget rail;
    auto* column = new QVBoxLayout(&rail);
    std::vector<BarButton*> buttons;
    for (const char* label : {"Connect", "Exposure", "Settings"}) {
        // The rail is the parent and deletes the buttons, so the vector only lists them. The 48 is
        // the minimum height they may be squeezed to.
        buttons.push_back(new BarButton("tune", label, [] {}, false, 48, &rail));
        column->addWidget(buttons.back(), 0, Qt::AlignHCenter);
    }
    // Three buttons at their minimum take 144 of the 200 pixels, which leaves 56 for the margins
    // and gaps of the layout, so the column has little room to spare.
    rail.resize(96, 200);
    rail.show();
    QApplication::processEvents();
    for (BarButton* b : buttons) {
        SCOPED_TRACE(b->label().toStdString());
        auto* icon = b->findChild<QWidget*>("barIcon");
        auto* label = b->findChild<QWidget*>("barLabel");
        ASSERT_TRUE(icon && label);
        EXPECT_GE(b->height(), 48);
        EXPECT_LE(icon->geometry().bottom(), label->geometry().top()) << "icon and label overlap";
        // Keeping the label clear of the icon is not enough, as it could be pushed past the lower
        // edge. Its whole rectangle has to lie inside the button.
        EXPECT_TRUE(b->rect().contains(label->geometry())) << "label cut off";
    }
}

}  // namespace
}  // namespace kiravo::testing
