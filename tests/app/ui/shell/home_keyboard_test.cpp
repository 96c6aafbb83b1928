// The home page by keyboard: the arrows browse the photos from every
// control of the panel, a slider just dragged included, and no key moves a
// slider; the exposure sheets start on the current value, take the arrows
// and Enter, and give the keyboard back to the tile that opened them; Tab
// goes the way the screen reads.
#include "../../support/bounded_wait.h"
#include "../../support/camera_screen_fixture.h"
#include "../../support/shell_fixture.h"

#include "kit/overlays.h"
#include "ui/develop/adjustment_slider.h"
#include "ui/develop/develop_adjustments.h"
#include "ui/settings/settings.h"
#include "ui/tether/camera_widgets.h"

#include <QLineEdit>
#include <QScrollArea>
#include <QWheelEvent>

#include <algorithm>

namespace kiravo::testing {
namespace {

// Fixture for the keyboard tests. showConnected() builds the page, showTab() picks a panel tab,
// and settle() lets replaced widgets go, since the lookups below return whatever exists and is
// visible at that moment.
class HomeKeyboard : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // Only the Light group open, as at the start of a run.
        DevelopPanelState::instance().resetForTesting();
    }
    // The page at `size` with the Canon body connected after it was shown
    // (the camera's tiles and sections come late, as they do for a user)
    // and two photos listed, the newer one selected.
    HomePage& showConnected(QSize size = {1280, 800}) {
        HomePage& page = showHome(size);
        if (page.layoutKind() == HomeLayout::wide) {
            // EXPECT and not ASSERT: ASSERT returns without a value, which a method returning a
            // reference cannot do.
            EXPECT_TRUE(spinUntil([&] { return page.findChild<QWidget*>("tabBody") != nullptr; }));
        }
        connectCanonBody(*this);
        listTwoPhotos();
        settle();
        return page;
    }
    // Three rounds, because handling one posted event may post another. Deferred deletes are sent
    // by hand, as processEvents() may leave them pending and a replaced widget would still turn up
    // in findChildren().
    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    void showTab(PanelTab tab) {
        home->panelTab().setValue(tab);
        settle();
    }
    // Returns the first visible slider with this label, or null, so callers assert on the result.
    // A hidden one does not count, as it could not take the focus.
    AdjustmentSlider* slider(const QString& label) const {
        for (auto* s : home->findChildren<AdjustmentSlider*>())
            if (s->params().label == label && s->isVisible()) return s;
        return nullptr;
    }
    QString selected() const { return controller->selectedPhoto().value_or(QString()); }
    static QWidget* focused() { return QApplication::focusWidget(); }
    // Builds a name for failure messages: class, then #objectName and the quoted accessible name
    // where they are set, as in QLineEdit#shootName. Null is allowed because
    // QApplication::focusWidget() returns null when nothing has the focus.
    static QString describe(const QWidget* w) {
        if (!w) return QStringLiteral("nothing");
        QString name = QString::fromLatin1(w->metaObject()->className());
        if (!w->objectName().isEmpty()) name += QLatin1Char('#') + w->objectName();
        if (!w->accessibleName().isEmpty()) name += QStringLiteral(" \"") + w->accessibleName() + QLatin1Char('"');
        return name;
    }
};

TEST_F(HomeKeyboard, ArrowsAfterASliderDragBrowseThePhotosAndLeaveTheSlidersValue) {
    showConnected();
    showTab(PanelTab::develop);
    AdjustmentSlider* contrast = slider("Contrast");
    ASSERT_NE(contrast, nullptr);
    SliderTrack* track = contrast->track();
    const QRectF line = track->trackRect();
    const int y = track->height() / 2;
    // Both points come from the drawn line and not from the widget's own width. On a line that
    // starts at 10 and is 100 wide, the drag runs from x = 60 to x = 76, to the right and so
    // towards higher values.
    const QPoint from(int(line.center().x()), y), to(int(line.left() + line.width() * 0.66), y);
    QTest::mousePress(track, Qt::LeftButton, {}, from);
    QTest::mouseMove(track, to);
    QTest::mouseRelease(track, Qt::LeftButton, {}, to);
    settle();
    const double dragged = develop->settings().contrast();
    ASSERT_GT(dragged, 0) << "the drag moved the slider";
    ASSERT_EQ(focused(), track) << "a slider keeps the focus after a drag";

    // The drag must have left the focus on the track, or the keys below would go elsewhere and
    // prove nothing about a slider just used. Left comes first, since the newest photo has only
    // older ones beside it.
    const QString newest = selected();
    type(focused(), Qt::Key_Left);
    EXPECT_NE(selected(), newest) << "Left shows the previous photo";
    EXPECT_EQ(develop->settings().contrast(), dragged);
    type(focused(), Qt::Key_Right);
    EXPECT_EQ(selected(), newest) << "Right shows the next one";
    EXPECT_EQ(develop->settings().contrast(), dragged);
    // The chip is compared too: it could show a moved value although the stored setting stayed the
    // same.
    EXPECT_EQ(contrast->chip()->text(), signedText(dragged));
}

TEST_F(HomeKeyboard, NoKeyMovesAFocusedSliderWhileTheWheelStepsIt) {
    showConnected();
    showTab(PanelTab::develop);
    AdjustmentSlider* exposure = slider("Exposure");
    ASSERT_NE(exposure, nullptr);
    // The focus is set directly, as a click on the track could change the value and the checks for
    // 0 below need an untouched slider.
    exposure->track()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(focused(), exposure->track());
    const struct {
        const char* name;
        Qt::Key key;
    } keys[] = {{"End", Qt::Key_End},           {"Home", Qt::Key_Home}, {"PageUp", Qt::Key_PageUp},
                {"PageDown", Qt::Key_PageDown}, {"Up", Qt::Key_Up},     {"Down", Qt::Key_Down}};
    for (const auto& k : keys) {
        SCOPED_TRACE(k.name);
        type(focused(), k.key);
        EXPECT_EQ(develop->settings().exposure(), 0);
        EXPECT_EQ(exposure->chip()->text(), "+0.00 EV");
    }
    // The wheel over it still steps it, one step a notch.
    SliderTrack* track = exposure->track();
    const QPointF at(track->width() / 2.0, track->height() / 2.0);
    // The arguments are the place in the widget, the place on the screen, the pixel delta (left
    // empty) and the angle delta. Angles count in eighths of a degree, so 120 is 15 degrees, one
    // notch of a common wheel.
    QWheelEvent wheel(at, track->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(track, &wheel);
    // Compared exactly: one notch from 0 must store the double written as 0.05, not a value merely
    // close to it.
    EXPECT_EQ(develop->settings().exposure(), 0.05);
}

// Each tab of the panel, for the controls on it.
struct PanelTabCase {
    // Becomes the end of the test's name, where GoogleTest accepts only letters, digits and
    // underscores.
    const char* name;
    PanelTab tab;
};

// GoogleTest finds this by the argument's namespace and prints the name on a failure; without it
// the struct's raw bytes would be shown.
void PrintTo(const PanelTabCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes from WithParamInterface because HomeKeyboard is already a Test;
// TestWithParam would bring in a second Test base.
class PanelControlArrows : public HomeKeyboard, public ::testing::WithParamInterface<PanelTabCase> {};

TEST_P(PanelControlArrows, EveryControlLeavesTheArrowsToThePhotos) {
    showConnected();
    showTab(GetParam().tab);
    auto* panel = home->findChild<ControlPanel*>();
    ASSERT_NE(panel, nullptr);
    // Gathered once before a key is typed, so the pointers hold only as long as the arrows do not
    // rebuild the tab.
    std::vector<QWidget*> controls;
    for (QWidget* w : panel->findChildren<QWidget*>()) {
        // Typing fields keep the arrows for their caret.
        if (qobject_cast<QLineEdit*>(w)) continue;
        // Keeps what Tab can stop at. A widget with a focus proxy is left out, since setFocus() on
        // it focuses the proxy and the check for focused() == w could not hold.
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            controls.push_back(w);
    }
    // Without a lower bound an empty tab would pass, as the loop below would have nothing to try.
    ASSERT_GE(controls.size(), 3u) << "the tab has controls to try";
    const QString newest = selected();
    QStringList keptTheArrows;
    for (QWidget* w : controls) {
        w->setFocus(Qt::TabFocusReason);
        if (focused() != w) continue;
        type(w, Qt::Key_Left);
        const bool left = selected() != newest;
        // Right goes to whatever has the focus now, as Left may have moved it. A control passes
        // only if Left leaves the newest photo and Right returns to it; one that swallows Left
        // leaves `left` false and is listed.
        type(focused(), Qt::Key_Right);
        if (!left || selected() != newest) keptTheArrows << describe(w);
        // The next control starts from the newest photo again.
        if (selected() != newest) controller->selectPhoto(controller->photos().indexOf(newest));
    }
    EXPECT_TRUE(keptTheArrows.isEmpty()) << keptTheArrows.join(QStringLiteral(", ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Tabs, PanelControlArrows,
                         ::testing::Values(PanelTabCase{"shoot", PanelTab::shoot},
                                           PanelTabCase{"develop", PanelTab::develop},
                                           PanelTabCase{"settings", PanelTab::settings}),
                         [](const auto& info) { return std::string(info.param.name); });

// The section card a widget lies in, by its title.
QString sectionOf(const QWidget* w) {
    // Starts at the widget itself and stops at the nearest section, so the inner one counts if
    // they are nested. No section and a section without a title both give an empty string, which
    // the caller skips.
    for (; w; w = w->parentWidget())
        if (auto* section = qobject_cast<const PanelSection*>(w)) {
            auto* title = section->findChild<QLabel*>("sectionTitle");
            return title ? title->text() : QString();
        }
    return {};
}

TEST_F(HomeKeyboard, TabOnTheShootTabGoesTheWayTheScreenReads) {
    showConnected();
    auto* panel = home->findChild<ControlPanel*>();
    ASSERT_NE(panel, nullptr);
    QWidget* body = panel->body()->widget();
    ASSERT_NE(body, nullptr);
    // What Tab has to reach, taken from the widget tree. Its order says nothing about the screen,
    // so it serves only as a set.
    std::vector<QWidget*> expected;
    for (QWidget* w : body->findChildren<QWidget*>())
        if (w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy())
            expected.push_back(w);
    ASSERT_GE(expected.size(), 8u);

    // From the page, Tab once round everything in the panel's body.
    home->setFocus(Qt::OtherFocusReason);
    std::vector<QWidget*> reached;
    // The bound ends the test if Tab never comes round.
    for (int i = 0; i < 100; ++i) {
        type(focused(), Qt::Key_Tab);
        QWidget* w = focused();
        if (!body->isAncestorOf(w)) {
            // Tab may cross other parts of the page before it enters the body; once inside,
            // leaving it ends the round. The stops header, A, B, header give reached = {A, B}.
            if (reached.empty()) continue;
            break;
        }
        if (std::find(reached.begin(), reached.end(), w) != reached.end()) break;
        reached.push_back(w);
    }
    QStringList order;
    for (QWidget* w : reached) order << describe(w);
    const std::string shown = order.join(QStringLiteral(" → ")).toStdString();
    // `reached` holds no widget twice, so equal sizes together with every expected widget found
    // mean that both are the same set.
    EXPECT_EQ(reached.size(), expected.size()) << shown;
    for (QWidget* w : expected)
        EXPECT_NE(std::find(reached.begin(), reached.end(), w), reached.end()) << describe(w).toStdString()
                                                                               << " is never reached: " << shown;

    // Each widget lies below the one before, or beside it on its right.
    for (size_t i = 1; i < reached.size(); ++i) {
        // Mapped into the body's coordinates, as the widgets have different parents and their own
        // positions cannot be compared.
        const QRect a(reached[i - 1]->mapTo(body, QPoint(0, 0)), reached[i - 1]->size());
        const QRect b(reached[i]->mapTo(body, QPoint(0, 0)), reached[i]->size());
        // With a at top 100 and 40 high, its centre is 119 and its bottom 139. A b that starts at
        // 120 is below it; a b at top 104 with the same height has its centre at 123, so it shares
        // the row and must start further right.
        const bool below = b.top() >= a.center().y();
        const bool besideOnTheRight = b.center().y() < a.bottom() && b.left() > a.left();
        EXPECT_TRUE(below || besideOnTheRight)
            << describe(reached[i]).toStdString() << " comes after " << describe(reached[i - 1]).toStdString()
            << ": " << shown;
    }
    QStringList sections;
    // Only runs of the same title are folded, so a focus that leaves a section and returns gives
    // Camera, Exposure, Camera and fails.
    for (QWidget* w : reached)
        if (const QString s = sectionOf(w); !s.isEmpty() && (sections.isEmpty() || sections.back() != s)) sections << s;
    EXPECT_EQ(sections, (QStringList{"Camera", "Exposure", "Save"})) << shown;
}

TEST_F(HomeKeyboard, APickerOpenedByEnterTakesTheArrowsAndEnterAndGivesTheKeyboardBackToItsTile) {
    showConnected();
    auto* grid = home->findChild<PropertyGrid*>();
    ASSERT_NE(grid, nullptr);
    PropertyTile* aperture = grid->tiles().front();
    ASSERT_EQ(aperture->valueText(), "f/5.6");
    aperture->setFocus(Qt::TabFocusReason);
    type(aperture, Qt::Key_Return);
    ASSERT_NE(BottomSheet::current(window.get()), nullptr) << "Enter opens the picker";
    auto* value = qobject_cast<OptionButton*>(focused());
    ASSERT_NE(value, nullptr) << "the focus is on " << describe(focused()).toStdString();
    EXPECT_EQ(value->text(), "f/5.6") << "the current value, not the first";
    EXPECT_TRUE(value->selected());
    const struct {
        Qt::Key key;
        const char* lands;
    } moves[] = {{Qt::Key_Right, "f/6.3"}, {Qt::Key_Right, "f/7.1"}, {Qt::Key_Left, "f/6.3"}};
    for (const auto& m : moves) {
        type(focused(), m.key);
        ASSERT_NE(qobject_cast<OptionButton*>(focused()), nullptr);
        EXPECT_EQ(static_cast<OptionButton*>(focused())->text(), m.lands);
    }
    type(focused(), Qt::Key_Return);
    settle();
    EXPECT_EQ(BottomSheet::current(window.get()), nullptr) << "Enter picks and closes";
    // Exactly one call: walking over the values with the arrows sends nothing, only Enter does.
    ASSERT_EQ(bridge.propertyCalls.size(), 1u);
    EXPECT_EQ(bridge.propertyCalls[0], std::make_pair(wire::PropertyKind::aperture, int64_t(50)));
    EXPECT_EQ(focused(), aperture) << "the keyboard is back on the tile";

    // The camera tells the new value: the tile shows it and keeps the focus,
    // so the next change starts here, from the new value.
    auto properties = canonProperties();
    properties[0].current = (*properties[0].options)[4];
    CameraScreenFixture::sendProperties(bridge.lastConnection(), properties);
    settle();
    // The tile is looked up again from here on, because the new properties may have rebuilt the
    // grid and `aperture` could then point to a deleted widget.
    ASSERT_EQ(grid->tiles().front()->valueText(), "f/6.3");
    EXPECT_EQ(focused(), grid->tiles().front());
    type(focused(), Qt::Key_Return);
    ASSERT_NE(qobject_cast<OptionButton*>(focused()), nullptr);
    EXPECT_EQ(static_cast<OptionButton*>(focused())->text(), "f/6.3");
    type(focused(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(BottomSheet::current(window.get()), nullptr);
    EXPECT_EQ(focused(), grid->tiles().front()) << "Esc gives the keyboard back to the tile too";
    // Still the one call from before: Esc closes the picker without sending a value.
    EXPECT_EQ(bridge.propertyCalls.size(), 1u);
}

TEST_F(HomeKeyboard, TheExposureSheetStartsOnItsFirstTileAndItsPickerGivesTheKeyboardBack) {
    // Wide enough for the wide layout but too low for it, which gives the landscape one with its
    // exposure button.
    showConnected({1000, 500});
    ASSERT_EQ(home->layoutKind(), HomeLayout::landscape);
    auto* button = home->findChild<BarButton*>("railExposure");
    ASSERT_NE(button, nullptr);
    button->click();
    BottomSheet* exposure = BottomSheet::current(window.get());
    ASSERT_NE(exposure, nullptr);
    auto* tile = qobject_cast<PropertyTile*>(focused());
    ASSERT_NE(tile, nullptr) << "the focus is on " << describe(focused()).toStdString();
    EXPECT_EQ(tile->labelText(), "Aperture");
    type(tile, Qt::Key_Right);
    tile = qobject_cast<PropertyTile*>(focused());
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->labelText(), "Shutter");

    type(tile, Qt::Key_Return);
    auto* value = qobject_cast<OptionButton*>(focused());
    ASSERT_NE(value, nullptr) << "the focus is on " << describe(focused()).toStdString();
    EXPECT_EQ(value->text(), "1/125");
    EXPECT_FALSE(exposure->isAncestorOf(value)) << "the picker lies over the exposure sheet";
    type(focused(), Qt::Key_Escape);
    settle();
    // One Esc closes only the picker on top; the exposure sheet is current again and has the focus
    // on the tile it was opened from.
    EXPECT_EQ(BottomSheet::current(window.get()), exposure);
    EXPECT_EQ(focused(), tile);
    type(focused(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(BottomSheet::current(window.get()), nullptr);
    type(focusTarget(), Qt::Key_Space);
    EXPECT_EQ(bridge.captures, 1) << "the keys are the page's again";
}

}  // namespace
}  // namespace kiravo::testing
