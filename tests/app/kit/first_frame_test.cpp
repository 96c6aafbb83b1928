// Start-up shows the first frame before what can follow it: work queued for
// after the first frame runs once that frame was shown, in order, not for a
// context that went away, and at once when no first frame is awaited.
#include "../support/shell_fixture.h"

#include "kit/first_frame.h"
#include "ui/shell/control_panel.h"

#include <QPointer>
#include <QScrollArea>
#include <QSignalSpy>

namespace kiravo::testing {
namespace {

TEST(FirstFrame, QueuedWorkRunsAfterTheFrameInOrder) {
    FirstFrame first;
    first.expect();
    QStringList ran;
    QObject alive;
    auto* gone = new QObject;
    afterFirstFrame(&alive, [&] { ran << "one"; });
    afterFirstFrame(gone, [&] { ran << "gone"; });
    afterFirstFrame(&alive, [&] { ran << "two"; });
    delete gone;
    EXPECT_TRUE(ran.isEmpty()) << "ran before the first frame";

    QWidget window;
    window.resize(200, 100);
    QSignalSpy shown(&first, &FirstFrame::frameShown);
    QSignalSpy completed(&first, &FirstFrame::frameCompleted);
    first.watch(window);
    window.show();
    ASSERT_TRUE(completed.wait(5000));
    EXPECT_EQ(shown.count(), 1);
    EXPECT_EQ(ran, (QStringList{"one", "two"}));
    EXPECT_TRUE(first.completed());

    afterFirstFrame(&alive, [&] { ran << "later"; });
    EXPECT_EQ(ran.back(), "later") << "once the frame was shown, work runs at once";
}

TEST(FirstFrame, WithoutAnAwaitedFrameWorkRunsAtOnce) {
    bool ran = false;
    QObject context;
    afterFirstFrame(&context, [&] { ran = true; });
    EXPECT_TRUE(ran);
}

class FirstFramePanel : public ShellFixture {};

// The panel is made whole while a first frame is awaited: the frame shows
// its tabs, the shoot buttons and the Shoot tab's body together.
TEST_F(FirstFramePanel, TheTabBodyIsInTheFirstFrame) {
    FirstFrame first;
    first.expect();
    QWidget window;
    window.resize(380, 800);
    PanelTabHolder tab;
    auto* panel = new ControlPanel(*controller, *develop, displays.get(), *language, *appearance, tab, &window);
    panel->resize(380, 800);
    ASSERT_NE(panel->body()->widget(), nullptr) << "the body waits for the first frame";
    EXPECT_NE(panel->body()->widget()->findChild<QWidget*>("shootName"), nullptr);
    EXPECT_NE(panel->shootButtons(), nullptr);
    QSignalSpy completed(&first, &FirstFrame::frameCompleted);
    first.watch(window);
    window.show();
    ASSERT_TRUE(completed.wait(5000));
    EXPECT_TRUE(panel->body()->widget()->isVisible());
}

}  // namespace
}  // namespace kiravo::testing
