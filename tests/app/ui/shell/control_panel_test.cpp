// The control panel of the wide layout on a scripted camera: its tabs, the
// body each tab shows, and the capture and live-view buttons.
#include "../../support/camera_screen_fixture.h"
#include "../../support/shell_fixture.h"

#include "kit/action_button.h"
#include "kit/icons.h"
#include "kit/option_row.h"
#include "kit/theme.h"
#include "ui/develop/develop_panel.h"
#include "ui/settings/settings.h"
#include "ui/shell/control_panel.h"
#include "ui/tether/camera_widgets.h"

#include <QAccessible>
#include <QDir>
#include <QGraphicsEffect>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

namespace kiravo::testing {
namespace {

// Drives the control panel through its widgets and checks both what it shows and which calls reach
// the scripted camera bridge. A test brings the controller into a state by sending camera events,
// hosts the panel with showPanel, then changes the tab, the develop settings, the theme or the
// strings and reads the widgets again. The chosen tab lives in a holder outside the panel, so it
// outlasts a panel that is built anew. Two parameterised suites run tables of cases, one for tab
// round trips and one for the live-view button. The resize test works on the whole home page
// instead of a lone panel.
constexpr PanelTab kTabs[] = {PanelTab::shoot, PanelTab::develop, PanelTab::settings};

// Gives the name that SCOPED_TRACE prints for a tab. The switch has no default branch; the return
// after it covers a value that matches no case, so the function returns a string whatever it is
// given.
const char* tabName(PanelTab tab) {
    switch (tab) {
    case PanelTab::shoot: return "shoot";
    case PanelTab::develop: return "develop";
    case PanelTab::settings: return "settings";
    }
    return "?";
}

class ControlPanelFixture : public ShellFixture {
public:
    void SetUp() override {
        ShellFixture::SetUp();
        // applyTheme takes no widget, so its effect is not bound to one panel. Starting from light
        // here means a test need not care which theme another one ended on.
        applyTheme(buildTheme(Brightness::light));
    }
    void TearDown() override {
        // The panel was built on the controller, the develop settings and other fixture objects,
        // so it has to go before the base class tears down. Deleting the host deletes the panel
        // with it, and the raw panel pointer must not be used after this.
        host.reset();
        QCoreApplication::processEvents();
        ShellFixture::TearDown();
    }

    // The panel alone, 380 wide as the wide layout places it.
    ControlPanel& showPanel(int height = 900) {
        // A second call in the same test is fine: the assignment deletes the earlier host and its
        // panel. Pointers to widgets of that earlier panel are stale from here on and have to be
        // looked up again.
        host = std::make_unique<QWidget>();
        auto* layout = new QHBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The host is the parent and so owns the panel. The panel opens on whatever tab the holder
        // has at this moment, so a test may choose the tab before calling showPanel.
        panel = new ControlPanel(*controller, *develop, displays.get(), *language, *appearance, tab, host.get());
        panel->setFixedWidth(380);
        layout->addWidget(panel);
        host->resize(380, height);
        host->show();
        // EXPECT and not ASSERT, since ASSERT macros return without a value and this function has
        // to return a reference. The wait matters because the tests read visibility and geometry,
        // which settle only once the window is up.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        QCoreApplication::processEvents();
        return *panel;
    }

    // This helper and the two after it go through the panel pointer, which is null until showPanel
    // has run.
    PanelTabButton* tabButton(PanelTab t) const { return panel->tabSwitcher()->tab(t); }
    ActionButton* captureButton() const { return panel->shootButtons()->capture(); }
    ActionButton* liveViewButton() const { return panel->shootButtons()->liveView(); }

    static void click(QWidget* w) {
        QTest::mouseClick(w, Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    // A camera with or without live view, connected.
    ScriptedConnection& connectWithLiveView(bool supported) {
        bridge.cameras = {{"usb:04a9:32f4:1", "Canon EOS R5", "canon", false}};
        // The device list is refreshed first so that connect has the scripted camera to find, and
        // only after connect does lastConnection return the connection wanted here.
        async::waitFor(controller->refreshDevices());
        async::waitFor(controller->connect());
        auto& connection = bridge.lastConnection();
        // Finishing connect leaves the controller in the connecting state. It is this event that
        // makes it connected, and it also carries whether the body supports live view.
        connection.send(connectedEvent(supported));
        return connection;
    }
    static void sendProperties(ScriptedConnection& connection, std::vector<wire::CameraPropertyInfo> properties) {
        CameraScreenFixture::sendProperties(connection, std::move(properties));
    }
    // Reports the change as the camera would, without pressing the button. It adds nothing to
    // bridge.liveViewCalls, so a test can still count the calls that its own click causes.
    static void setLiveView(ScriptedConnection& connection, bool on) {
        auto e = event(wire::CameraEventKind::liveViewChanged);
        e.live_view = on;
        connection.send(e);
    }

    // Declared before the host because members are destroyed in reverse order: the panel, which
    // uses this holder, is gone before the holder is.
    PanelTabHolder tab;
    std::unique_ptr<QWidget> host;
    // Not owned; the host deletes it.
    ControlPanel* panel = nullptr;
};

// ---- Tabs ----

struct TabRoundTrip {
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    PanelTab from;
    PanelTab via;
};

// GoogleTest finds this overload by the argument's type and prints the name when a case fails;
// otherwise it would dump the bytes of the struct.
void PrintTo(const TabRoundTrip& c, std::ostream* os) { *os << c.name; }

class ControlPanelTabSwitch : public ControlPanelFixture, public ::testing::WithParamInterface<TabRoundTrip> {};

TEST_P(ControlPanelTabSwitch, BodyIsMadeAnewAndStartsAtTheTop) {
    const auto& c = GetParam();
    connectCamera();
    sendProperties(bridge.lastConnection(), canonProperties());
    ControlPanel& p = showPanel(560);
    // The panel opens on the shoot tab, so in shoot_via_develop this click lands on a tab that is
    // already selected.
    click(tabButton(c.from));
    ASSERT_EQ(tab.value(), c.from);
    // The scroll area stays the same through tab changes and only the widget inside it is
    // replaced, so this pointer holds for the whole test while body->widget() has to be read
    // afresh.
    QScrollArea* body = p.body();
    // Taller than the panel whatever the tab holds, so the body can scroll.
    body->widget()->setMinimumHeight(3000);
    QCoreApplication::processEvents();
    body->verticalScrollBar()->setValue(500);
    // A scroll bar clamps what it is given. With 3000 of content in a panel 560 high the range
    // reaches at least 2440, so 500 is kept; were it clamped to 0, the check for the top at the
    // end would prove nothing.
    ASSERT_EQ(body->verticalScrollBar()->value(), 500);
    // A QPointer turns null when its object is deleted. Comparing plain addresses would not do,
    // since a new body could be placed where the old one was.
    QPointer<QWidget> before = body->widget();

    click(tabButton(c.via));
    EXPECT_EQ(tab.value(), c.via);
    EXPECT_EQ(body->widget()->property("panelTab").toInt(), int(c.via));
    click(tabButton(c.from));
    EXPECT_EQ(tab.value(), c.from);
    EXPECT_TRUE(before.isNull()) << "the old body is not reused";
    EXPECT_EQ(body->widget()->property("panelTab").toInt(), int(c.from));
    EXPECT_EQ(body->verticalScrollBar()->value(), 0);
    for (PanelTab t : kTabs) {
        SCOPED_TRACE(tabName(t));
        // Goes over the three tabs, so it also catches a tab left checked beside the right one.
        EXPECT_EQ(tabButton(t)->isChecked(), t == c.from);
    }
}

// Across the three cases every tab is once the one returned to and once the one passed through.
INSTANTIATE_TEST_SUITE_P(
    RoundTrips, ControlPanelTabSwitch,
    ::testing::Values(TabRoundTrip{"develop_via_settings", PanelTab::develop, PanelTab::settings},
                      TabRoundTrip{"shoot_via_develop", PanelTab::shoot, PanelTab::develop},
                      TabRoundTrip{"settings_via_shoot", PanelTab::settings, PanelTab::shoot}),
    [](const auto& info) { return std::string(info.param.name); });

using ControlPanelWidget = ControlPanelFixture;

TEST_F(ControlPanelWidget, EachTabShowsItsOwnBody) {
    ControlPanel& p = showPanel();
    // The search starts at the body's widget, not at the panel, so a match outside the tab's own
    // content does not count.
    EXPECT_NE(p.body()->widget()->findChild<CameraConnectionCard*>(), nullptr);
    EXPECT_NE(p.body()->widget()->findChild<RescanButton*>(), nullptr);
    EXPECT_NE(p.body()->widget()->findChild<QLineEdit*>("shootName"), nullptr) << "the shoot name sits in Save";
    auto* card = p.body()->widget()->findChild<CameraConnectionCard*>();
    EXPECT_EQ(card->shootNameField(), nullptr) << "the card has no shoot-name field of its own";
    EXPECT_EQ(p.body()->widget()->findChild<OptionRow*>(), nullptr) << "no output-folder row in the panel";
    tab.setValue(PanelTab::develop);
    // No events are processed between setValue and this search: the body has to be swapped within
    // the setValue call itself.
    EXPECT_NE(p.body()->widget()->findChild<DevelopControls*>(), nullptr);
    tab.setValue(PanelTab::settings);
    EXPECT_NE(p.body()->widget()->findChild<SettingsMenu*>(), nullptr);
    EXPECT_NE(p.findChild<ShootButtons*>(), nullptr) << "the shoot buttons stay whatever the tab";
    EXPECT_TRUE(p.shootButtons()->isVisible());
}

struct TabLook {
    PanelTab tab;
    const char* icon;
    const char* english;
    const char* dutch;
};

TEST_F(ControlPanelWidget, TabsAreThirdsWithIconLabelAndSelectedStateForAccessibility) {
    const TabLook looks[] = {{PanelTab::shoot, "photo_camera", "Shoot", "Fotograferen"},
                             {PanelTab::develop, "auto_awesome", "Develop", "Ontwikkelen"},
                             {PanelTab::settings, "settings", "Settings", "Instellingen"}};
    // Any look other than the default brings up the dot on the Develop tab, which makes that tab
    // the tightest fit for its label.
    develop->update(DevelopSettings().withSaturation(5));
    for (bool nl : {false, true}) {
        SCOPED_TRACE(nl ? "nl" : "en");
        // Strings and tab are set before showPanel, so each round checks a panel built in its
        // language, not one that was translated while open.
        setCurrentStrings(lookupAppLocalizations(QLocale(nl ? "nl" : "en")));
        tab.setValue(PanelTab::develop);
        showPanel();
        const int width = tabButton(PanelTab::shoot)->width();
        for (const TabLook& look : looks) {
            SCOPED_TRACE(tabName(look.tab));
            PanelTabButton* b = tabButton(look.tab);
            const bool selected = look.tab == PanelTab::develop;
            EXPECT_EQ(b->iconName(), look.icon);
            EXPECT_EQ(b->label(), nl ? look.dutch : look.english);
            EXPECT_EQ(b->height(), 38);
            // The English tabs are thirds; a Dutch label that a third would
            // cut ("Ontwikke…" beside the dot) takes the room it needs.
            if (!nl) {
                // The tolerance of one allows for a width that does not divide by three: 370 would
                // split into 123, 123 and 124.
                EXPECT_NEAR(b->width(), width, 1) << "each tab takes a third";
            }
            EXPECT_EQ(b->labelWidget()->font().pixelSize(), 13);
            EXPECT_TRUE(b->labelWidget()->font().bold());
            // A label narrower than its size hint would be cut or elided.
            EXPECT_GE(b->labelWidget()->width(), b->labelWidget()->sizeHint().width()) << "the whole label shows";
            // The label is never pushed over the next tab, and the dot stays in view.
            EXPECT_TRUE(b->rect().contains(b->labelWidget()->geometry()));
            if (look.tab == PanelTab::develop) {
                auto* dot = b->findChild<QWidget*>("tabDot");
                ASSERT_NE(dot, nullptr);
                EXPECT_TRUE(dot->isVisible());
                EXPECT_TRUE(b->rect().contains(dot->geometry()));
            }

            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(b);
            ASSERT_NE(a, nullptr);
            EXPECT_EQ(a->role(), QAccessible::Button);
            EXPECT_EQ(a->text(QAccessible::Name), nl ? look.dutch : look.english);
            EXPECT_TRUE(a->state().checkable);
            EXPECT_EQ(a->state().checked, selected);
            EXPECT_EQ(a->state().selected, selected);
            // Reads as not raised both when the tab has no effect at all and when it has one that
            // is switched off.
            EXPECT_EQ(b->graphicsEffect() && b->graphicsEffect()->isEnabled(), selected) << "raised only if selected";
        }
        EXPECT_GT(3 * width, 300) << "the three tabs fill the switcher";
    }

    // A click on the selected tab leaves it selected.
    click(tabButton(PanelTab::develop));
    // A plain checkable button would switch itself off on a second click, leaving no tab selected.
    EXPECT_EQ(tab.value(), PanelTab::develop);
    EXPECT_TRUE(tabButton(PanelTab::develop)->isChecked());
    // Pressing through accessibility chooses the tab.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(tabButton(PanelTab::settings));
    ASSERT_NE(a->actionInterface(), nullptr);
    a->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QCoreApplication::processEvents();
    EXPECT_EQ(tab.value(), PanelTab::settings);
}

TEST_F(ControlPanelWidget, TabColoursFollowTheThemeInForce) {
    // Shown once, before the loop, so the colours must change on a panel that is already open.
    // Light comes round again at the end to check the way back from dark.
    showPanel();
    for (Brightness b : {Brightness::light, Brightness::dark, Brightness::light}) {
        SCOPED_TRACE(b == Brightness::dark ? "dark" : "light");
        applyTheme(buildTheme(b));
        QCoreApplication::processEvents();
        const ColorScheme& c = colorScheme(b);
        PanelTabButton* selected = tabButton(PanelTab::shoot);
        PanelTabButton* other = tabButton(PanelTab::settings);
        // Has the style applied to the glyph before its palette is read.
        selected->glyph()->ensurePolished();
        EXPECT_EQ(selected->glyph()->palette().color(QPalette::WindowText), c.primary);
        EXPECT_EQ(selected->labelWidget()->palette().color(QPalette::WindowText), c.onSurface);
        EXPECT_EQ(other->glyph()->palette().color(QPalette::WindowText), c.onSurfaceVariant);
        EXPECT_EQ(other->labelWidget()->palette().color(QPalette::WindowText), c.onSurfaceVariant);
        // The switcher's container in the surface-container colour, the selected tab on the surface.
        const QImage shot = panel->tabSwitcher()->grab().toImage();
        EXPECT_EQ(shot.pixelColor(shot.width() / 2 + 2, 2), c.surfaceContainer);
        const QPoint inSelected = selected->mapTo(panel->tabSwitcher(), QPoint(4, selected->height() / 2));
        // mapTo gives logical coordinates, while the grabbed image is measured in device pixels.
        // At a ratio of 2 the point (8, 20) is pixel (16, 40) of the image.
        EXPECT_EQ(shot.pixelColor(inSelected * shot.devicePixelRatio()), c.surface);
    }
}

TEST_F(ControlPanelWidget, DevelopDotShowsWhileTheLookDiffersFromTheDefaults) {
    ControlPanel& p = showPanel();
    PanelTabButton* developTab = p.tabSwitcher()->tab(PanelTab::develop);
    EXPECT_FALSE(developTab->dotShown());
    struct Step {
        const char* name;
        DevelopSettings look;
        bool dot;
    };
    const DevelopSettings exposure = DevelopSettings().withExposure(0.5);
    const DevelopSettings warmer = DevelopSettings().withTemperature(20);
    // The comparison with the defaults has no tolerance: a contrast of 0.000000001 is enough for
    // the dot.
    const DevelopSettings tiny = DevelopSettings().withContrast(1e-9);
    // Each look starts from fresh settings and replaces the one before. When tiny follows warmer,
    // the temperature is back at its default and only the contrast keeps the dot on.
    for (const Step& step : {Step{"exposure", exposure, true}, Step{"back_to_default", {}, false},
                             Step{"temperature_alone", warmer, true}, Step{"any_difference_counts", tiny, true},
                             Step{"default_again", {}, false}}) {
        SCOPED_TRACE(step.name);
        develop->update(step.look);
        QCoreApplication::processEvents();
        EXPECT_EQ(developTab->dotShown(), step.dot);
        EXPECT_EQ(developTab->label(), "Develop") << "the dot is no part of the label";
        EXPECT_FALSE(p.tabSwitcher()->tab(PanelTab::shoot)->dotShown());
        EXPECT_FALSE(p.tabSwitcher()->tab(PanelTab::settings)->dotShown());
    }
}

TEST_F(ControlPanelWidget, TabKeptAcrossAResizeToPortraitAndBack) {
    // Uses the page's own panel and tab holder; the fixture's panel pointer stays null here, so
    // tabButton cannot be used.
    HomePage& page = showHome({1200, 800});
    auto* developTab = page.findChild<PanelTabButton*>("tabDevelop");
    ASSERT_NE(developTab, nullptr);
    click(developTab);
    ASSERT_EQ(page.panelTab().value(), PanelTab::develop);

    window->resize(420, 800);
    QCoreApplication::processEvents();
    ASSERT_EQ(page.layoutKind(), HomeLayout::portrait);
    EXPECT_EQ(page.findChild<ControlPanel*>(), nullptr);
    window->resize(1200, 800);
    QCoreApplication::processEvents();
    ASSERT_EQ(page.layoutKind(), HomeLayout::wide);
    ControlPanel* again = nullptr;
    // The first panel went away with the portrait layout, so its widgets are not used again.
    // Taking the visible panel keeps a hidden one in the tree from being mistaken for the one on
    // screen.
    for (auto* p : page.findChildren<ControlPanel*>())
        if (p->isVisible()) again = p;
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->tabSwitcher()->tab(PanelTab::develop)->isChecked());
    EXPECT_FALSE(again->tabSwitcher()->tab(PanelTab::shoot)->isChecked());
    EXPECT_NE(again->body()->widget()->findChild<DevelopControls*>(), nullptr);
}

// ---- Shoot tab ----

TEST_F(ControlPanelWidget, ExposureSectionOnlyWhileThereAreExposureProperties) {
    ControlPanel& p = showPanel();
    // Looked up once and kept: the section is there from the start and is hidden or shown, not
    // made when properties arrive.
    auto* exposure = p.body()->widget()->findChild<QWidget*>("exposureSection");
    ASSERT_NE(exposure, nullptr);
    auto shown = [&] {
        QCoreApplication::processEvents();
        // isVisibleTo asks whether anything from the section up to the panel is hidden, whatever
        // the state of the window around it.
        return exposure->isVisibleTo(&p);
    };
    EXPECT_FALSE(shown()) << "no camera";
    auto& connection = connectCamera();
    EXPECT_FALSE(shown()) << "connected, no properties yet";
    using K = wire::PropertyKind;
    // The battery arrives as a camera property like the others but is not an exposure setting, so
    // it must not open the section by itself.
    sendProperties(connection, {cameraProperty(K::battery, {"Full"}, 0, false)});
    EXPECT_FALSE(shown()) << "the battery alone";
    sendProperties(connection, canonProperties());
    EXPECT_TRUE(shown());
    EXPECT_EQ(exposure->findChildren<PropertyTile*>().size(), 6u) << "every exposure property, not the battery";
    sendProperties(connection, {cameraProperty(K::iso, {"100", "200"}, 0)});
    EXPECT_TRUE(shown()) << "one exposure property is enough";
    connection.send(event(wire::CameraEventKind::disconnected));
    EXPECT_FALSE(shown()) << "after the camera went away";
}

// The card ends under its tiles, with no empty rows, however the body was
// measured before (its scroll bar comes and goes) and after a tab round trip.
TEST_F(ControlPanelWidget, TheExposureCardEndsUnderItsTiles) {
    ControlPanel& p = showPanel(800);
    sendProperties(connectCamera(), canonProperties());
    auto gap = [&]() -> int {
        QCoreApplication::processEvents();
        auto* grid = p.body()->widget()->findChild<PropertyGrid*>();
        // Returns -1 when the grid is missing or incomplete, so that neither can pass for a gap of
        // 0. The grid is searched for on each call because a tab change replaces the body.
        if (!grid || grid->tiles().size() != 6u) return -1;
        // QRect::bottom() is the last row inside the rectangle, hence the 1: a tile at 100 that is
        // 50 high has its bottom at 149, and a grid 150 high ends right under it.
        return grid->height() - (grid->tiles().back()->geometry().bottom() + 1);
    };
    EXPECT_EQ(gap(), 0) << "after connecting";
    tab.setValue(PanelTab::settings);
    tab.setValue(PanelTab::shoot);
    EXPECT_EQ(gap(), 0) << "after switching tabs";
}

// ---- Shoot buttons ----

TEST_F(ControlPanelWidget, CaptureButtonShowsTheRingWhileBusyAndStillCaptures) {
    showPanel();
    ActionButton* capture = captureButton();
    EXPECT_EQ(capture->height(), 56);
    EXPECT_EQ(capture->label(), "Capture");
    EXPECT_EQ(capture->toolTip(), "Capture");
    EXPECT_EQ(capture->iconName(), "photo_camera");
    auto* text = capture->findChild<QLabel*>("buttonText");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->font().pixelSize(), 17);
    EXPECT_TRUE(text->font().bold());
    EXPECT_FALSE(capture->isEnabled()) << "no camera";
    click(capture);
    // The click on the disabled button must not reach the bridge. It also fixes the starting count
    // at 0 for the presses counted below.
    EXPECT_EQ(bridge.captures, 0);

    auto& connection = connectCamera();
    EXPECT_TRUE(capture->isEnabled());
    EXPECT_FALSE(capture->busy());
    // The ring exists while idle too and is only hidden, so one pointer serves for all the steps.
    auto* ring = capture->findChild<ProgressRing*>();
    ASSERT_NE(ring, nullptr);
    EXPECT_FALSE(ring->isVisible());

    struct Step {
        const char* name;
        wire::CameraEventKind kind;
        bool busy;
    };
    int presses = 0;
    // A capture can end in two ways, saved or error, and both must bring the icon back. Starting
    // again after saved shows that the busy state can return.
    for (const Step& step : {Step{"capture started", wire::CameraEventKind::captureStarted, true},
                             Step{"downloading", wire::CameraEventKind::downloading, true},
                             Step{"saved", wire::CameraEventKind::saved, false},
                             Step{"capture started again", wire::CameraEventKind::captureStarted, true},
                             Step{"error ends it", wire::CameraEventKind::error, false}}) {
        SCOPED_TRACE(step.name);
        auto e = event(step.kind);
        if (step.kind == wire::CameraEventKind::downloading) e.message = QStringLiteral("IMG_0001.CR3");
        if (step.kind == wire::CameraEventKind::error) e.message = QStringLiteral("busy");
        connection.send(e);
        QCoreApplication::processEvents();
        EXPECT_EQ(capture->busy(), step.busy);
        EXPECT_EQ(ring->isVisible(), step.busy) << "the ring takes the icon's place";
        EXPECT_EQ(capture->findChild<MaterialIcon*>()->isVisible(), !step.busy);
        if (step.busy) {
            EXPECT_EQ(ring->color(), QColor(Qt::white));
        }
        EXPECT_TRUE(capture->isEnabled()) << "a capture in progress does not disable the button";
        click(capture);
        // The count goes up by one in each of the five steps, busy or not, so it ends at 5. A
        // press swallowed during a capture, or one sent twice, breaks the match at that step.
        EXPECT_EQ(bridge.captures, ++presses) << "each press asks for a capture";
    }
}

struct LiveViewCase {
    const char* name;
    // An unnamed enum whose values are reached through the struct, as in LiveViewCase::none. The
    // supported and liveViewOn fields act on the setup only when this is connected.
    enum { none, connecting, connected } connection;
    bool supported;
    bool liveViewOn;
    bool dutch;
    bool enabled;
    const char* kind;
    const char* label;
    const char* icon;
};

void PrintTo(const LiveViewCase& c, std::ostream* os) { *os << c.name; }

class ControlPanelLiveView : public ControlPanelFixture, public ::testing::WithParamInterface<LiveViewCase> {};

TEST_P(ControlPanelLiveView, ButtonFollowsConnectionSupportAndState) {
    const auto& c = GetParam();
    if (c.dutch) setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    if (c.connection == LiveViewCase::connecting) {
        bridge.cameras = {{"usb:04a9:32f4:1", "Canon EOS R5", "canon", false}};
        async::waitFor(controller->refreshDevices());
        async::waitFor(controller->connect());
        // Without the connected event the controller stays here, which is the state this case is
        // about.
        ASSERT_EQ(controller->status(), ConnectionStatus::connecting);
    } else if (c.connection == LiveViewCase::connected) {
        auto& connection = connectWithLiveView(c.supported);
        if (c.liveViewOn) setLiveView(connection, true);
    }
    // Shown after the camera state is set, so the button has to take its look from the controller
    // as it stands and not from an event it sees later.
    showPanel();
    ActionButton* live = liveViewButton();
    EXPECT_EQ(live->height(), 56);
    EXPECT_EQ(live->isEnabled(), c.enabled);
    EXPECT_EQ(live->property("kind").toString(), c.kind);
    EXPECT_EQ(live->label(), c.label);
    EXPECT_EQ(live->accessibleName(), c.label);
    EXPECT_EQ(live->iconName(), c.icon);
    // QRect::right() is the last column inside the button, hence the 1: a capture button from 0 to
    // 199 puts the live-view button at 208.
    EXPECT_EQ(captureButton()->geometry().right() + 1 + 8, live->geometry().left()) << "a gap of 8";
    auto* text = live->findChild<QLabel*>("buttonText");
    ASSERT_NE(text, nullptr);
    EXPECT_GE(text->width(), text->sizeHint().width()) << "the whole label fits";
    EXPECT_GE(live->geometry().left(), 380 / 3) << "the capture button takes the rest of the row";

    click(live);
    // A click asks for the opposite of the present state, exactly once: with live view off the
    // list is {true}, with it on {false}. A disabled button must leave the list empty.
    if (c.enabled && c.supported) {
        EXPECT_EQ(bridge.liveViewCalls, std::vector<bool>{!c.liveViewOn});
    } else if (!c.enabled) {
        EXPECT_TRUE(bridge.liveViewCalls.empty());
    }
}

// The cases include live view running on a camera that reports no support for it: the button then
// still offers to stop, as support only decides whether live view can be started.
INSTANTIATE_TEST_SUITE_P(
    Cases, ControlPanelLiveView,
    ::testing::Values(
        LiveViewCase{"no_camera_is_disabled", LiveViewCase::none, false, false, false, false, "outlined", "Live view",
                     "videocam"},
        LiveViewCase{"connecting_is_disabled", LiveViewCase::connecting, true, false, false, false, "outlined",
                     "Live view", "videocam"},
        LiveViewCase{"capable_camera_is_enabled", LiveViewCase::connected, true, false, false, true, "outlined",
                     "Live view", "videocam"},
        LiveViewCase{"camera_without_live_view_is_disabled", LiveViewCase::connected, false, false, false, false,
                     "outlined", "Live view", "videocam"},
        LiveViewCase{"on_shows_stop", LiveViewCase::connected, true, true, false, true, "tonal", "Stop live view",
                     "videocam_off"},
        LiveViewCase{"stop_enabled_whatever_the_camera", LiveViewCase::connected, false, true, false, true, "tonal",
                     "Stop live view", "videocam_off"},
        LiveViewCase{"dutch_live_view", LiveViewCase::connected, true, false, true, true, "outlined", "Liveweergave",
                     "videocam"},
        LiveViewCase{"dutch_stop", LiveViewCase::connected, true, true, true, true, "tonal", "Liveweergave stoppen",
                     "videocam_off"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControlPanelWidget, CaptureSpeaksDutch) {
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    showPanel();
    EXPECT_EQ(captureButton()->label(), "Opname");
    EXPECT_EQ(captureButton()->toolTip(), "Opname");
}

// Renders the panel when KIRAVO_SCREENSHOT_DIR names a folder; without it
// only checks that it renders.
TEST_F(ControlPanelWidget, RendersInBothThemes) {
    const QString dir = qEnvironmentVariable("KIRAVO_SCREENSHOT_DIR");
    async::waitFor(controller->setShootName("Wedding Morvel"));
    // Connected once for both themes, so the camera's state carries over from the light round to
    // the dark one.
    auto& connection = connectCanonBody(*this);
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        applyTheme(buildTheme(dark ? Brightness::dark : Brightness::light));
        // With a folder set, the light round ends on the Settings tab; this brings the dark round
        // back to Shoot before its panel is built.
        tab.setValue(PanelTab::shoot);
        showPanel(1000);
        const QString name = dark ? "panel-dark" : "panel-light";
        const QImage shot = host->grab().toImage();
        EXPECT_FALSE(shot.isNull());
        if (!dir.isEmpty()) {
            QDir().mkpath(dir);
            EXPECT_TRUE(shot.save(QDir(dir).filePath(name + ".png")));
            // Busy, live view on, the Develop dot and the Settings tab.
            connection.send(event(wire::CameraEventKind::captureStarted));
            setLiveView(connection, true);
            develop->update(DevelopSettings().withExposure(0.3));
            tab.setValue(PanelTab::settings);
            QCoreApplication::processEvents();
            EXPECT_TRUE(host->grab().save(QDir(dir).filePath(name + "-busy.png")));
            // Undoes the changes made for the second picture. Left in place, the dark round's
            // first picture would show a busy button, a running live view and the Develop dot.
            connection.send(event(wire::CameraEventKind::error));
            setLiveView(connection, false);
            develop->update({});
        }
    }
    // The longer Dutch labels, the Develop tab with its dot.
    setCurrentStrings(lookupAppLocalizations(QLocale("nl")));
    applyTheme(buildTheme(Brightness::light));
    // Puts the dot beside the Dutch label, and the check below runs whether or not pictures are
    // saved.
    develop->update(DevelopSettings().withContrast(10));
    tab.setValue(PanelTab::develop);
    showPanel(700);
    EXPECT_TRUE(tabButton(PanelTab::develop)->dotShown());
    if (!dir.isEmpty()) {
        EXPECT_TRUE(host->grab().save(QDir(dir).filePath("panel-light-nl.png")));
    }
}

}  // namespace
}  // namespace kiravo::testing
