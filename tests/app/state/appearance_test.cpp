/*
 * Tests the choice between light and dark: the controller that holds the stored mode and the
 * desktop's scheme, and the themes built for both brightnesses. A controller test makes a store in
 * memory, builds the controller on it, runs init and then compares mode, brightness and
 * notifications. The desktop's answer enters as a future, fulfilled by hand through a promise or
 * by a worker, so that the test itself decides whether it comes before or after init. The last
 * test needs no controller and checks fixed colours.
 */
#include "kit/theme.h"
#include "state/appearance.h"

#include "base/async.h"
#include <QPromise>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <future>

namespace {

TEST(AppearanceController, OnlyExactModeNamesAreRead) {
    // The match respects letter case: "Dark" reads as system, not dark. "System" would give the
    // same result either way, since system is also what an unknown text falls back to.
    const std::pair<const char*, ThemeMode> cases[] = {
        {"light", ThemeMode::light}, {"dark", ThemeMode::dark},     {"system", ThemeMode::system},
        {"System", ThemeMode::system}, {"Dark", ThemeMode::system}, {"sepia", ThemeMode::system},
    };
    for (const auto& [stored, expected] : cases) {
        SCOPED_TRACE(stored);
        MemoryPreferenceStore prefs;
        prefs.setValue("appearance", stored);
        AppearanceController appearance(prefs);
        async::waitFor(appearance.init());
        EXPECT_EQ(appearance.mode(), expected);
    }
}

TEST(AppearanceController, SystemRemovesThePreference) {
    MemoryPreferenceStore prefs;
    AppearanceController appearance(prefs);
    async::waitFor(appearance.init());
    QSignalSpy changed(&appearance, &AppearanceController::changed);
    async::waitFor(appearance.setMode(ThemeMode::dark));
    EXPECT_EQ(prefs.string("appearance"), "dark");
    EXPECT_EQ(appearance.brightness(), Brightness::dark);
    async::waitFor(appearance.setMode(ThemeMode::system));
    // System is stored as the absence of the key, so a stored "dark" has to be removed rather than
    // overwritten.
    EXPECT_FALSE(prefs.value("appearance").has_value());
    EXPECT_EQ(changed.count(), 2);
}

// The desktop's scheme comes when the portal answers: start-up never waits
// for it. An answer in before init is shown from the start without a
// notification; a later one notifies only when it changes what is shown.
TEST(AppearanceController, TheDesktopsSchemeIsTakenWhenItComes) {
    struct Case {
        const char* name;
        const char* stored;  // the preference, or none
        bool answeredBeforeInit;
        Brightness answer;
        Brightness shownAtInit, shownAfterAnswer;
        int notifications;
    };
    const Case cases[] = {
        {"dark desktop, answer in before init", nullptr, true, Brightness::dark, Brightness::dark, Brightness::dark, 0},
        {"dark desktop, answer after init", nullptr, false, Brightness::dark, Brightness::light, Brightness::dark, 1},
        {"light desktop, answer after init", nullptr, false, Brightness::light, Brightness::light, Brightness::light, 0},
        {"chosen light, dark desktop answers late", "light", false, Brightness::dark, Brightness::light,
         Brightness::light, 0},
        {"chosen dark, light desktop answers late", "dark", false, Brightness::light, Brightness::dark,
         Brightness::dark, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPreferenceStore prefs;
        // A null pointer leaves the key out of the store altogether, which is the state of a user
        // who never chose a mode.
        if (c.stored) prefs.setValue("appearance", c.stored);
        QPromise<Brightness> desktop;
        desktop.start();
        AppearanceController appearance(prefs, desktop.future());
        if (c.answeredBeforeInit) {
            desktop.addResult(c.answer);
            desktop.finish();
        }
        // The spy is attached before init, so a notification sent by init itself would be counted
        // too and break the rows that expect 0.
        QSignalSpy changed(&appearance, &AppearanceController::changed);
        auto init = appearance.init();
        ASSERT_TRUE(init.isReady()) << "init waited for the desktop";
        EXPECT_EQ(appearance.brightness(), c.shownAtInit);
        if (!c.answeredBeforeInit) {
            desktop.addResult(c.answer);
            desktop.finish();
        }
        // Taken on the controller's thread: at once here, through the event
        // loop when the worker answers.
        QTest::qWaitFor([&] { return changed.count() >= c.notifications; }, 2000);
        // For rows that expect 0 the wait above returns at once, as 0 >= 0 already holds. These
        // turns of the event loop give an unwanted notification the chance to arrive before the
        // count is compared.
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        EXPECT_EQ(appearance.brightness(), c.shownAfterAnswer);
        EXPECT_EQ(changed.count(), c.notifications);
    }
}

// As at start: the portal is asked on a worker, and its answer reaches the
// controller on the controller's own thread.
TEST(AppearanceController, AWorkersAnswerArrivesOnTheControllersThread) {
    MemoryPreferenceStore prefs;
    std::promise<void> release;
    // A shared_future can be copied into the worker's lambda, which a plain future cannot. The
    // worker blocks on it, so the check for light below cannot race with the dark answer.
    std::shared_future<void> released = release.get_future().share();
    AppearanceController appearance(prefs, QtConcurrent::run([released] {
                                        released.wait();
                                        return Brightness::dark;
                                    }));
    async::waitFor(appearance.init());
    EXPECT_EQ(appearance.brightness(), Brightness::light);
    QThread* notifiedOn = nullptr;
    // Connected without a context object, the lambda runs directly on the thread that emits the
    // signal. With a context object Qt would queue it to that object's thread and hide an emission
    // from the worker.
    QObject::connect(&appearance, &AppearanceController::changed, [&] { notifiedOn = QThread::currentThread(); });
    release.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return notifiedOn != nullptr; }, 2000));
    EXPECT_EQ(notifiedOn, appearance.thread());
    EXPECT_EQ(appearance.brightness(), Brightness::dark);
}

// Once the user has chosen a mode, a late answer is kept for when system is
// chosen again, and shown then.
TEST(AppearanceController, ALateAnswerIsKeptForSystem) {
    MemoryPreferenceStore prefs;
    QPromise<Brightness> desktop;
    desktop.start();
    AppearanceController appearance(prefs, desktop.future());
    async::waitFor(appearance.init());
    async::waitFor(appearance.setMode(ThemeMode::light));
    desktop.addResult(Brightness::dark);
    desktop.finish();
    // Lets an answer that travels through the event loop arrive while light is still chosen.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(appearance.brightness(), Brightness::light);
    async::waitFor(appearance.setMode(ThemeMode::system));
    EXPECT_EQ(appearance.brightness(), Brightness::dark);
}

TEST(Theme, ColoursComeFromTheFixedSchemes) {
    Theme light = buildTheme(Brightness::light);
    Theme dark = buildTheme(Brightness::dark);
    // rgba() packs the colour as alpha, red, green, blue, so the leading FF means fully opaque.
    EXPECT_EQ(light.colors.primary.rgba(), 0xFF4B49ACu);
    EXPECT_EQ(dark.colors.primary.rgba(), 0xFF7D7BEAu);
    EXPECT_EQ(light.pageBackground.rgba(), 0xFFF0F2F5u);
    EXPECT_EQ(dark.pageBackground.rgba(), 0xFF13151Du);
    EXPECT_EQ(dark.snackBarBackground, dark.colors.surfaceContainerHighest);
    EXPECT_EQ(light.palette.color(QPalette::Window), light.pageBackground);
    // Every colour placeholder of the style sheet was filled in.
    EXPECT_FALSE(light.styleSheet.contains(QLatin1Char('%')));
    // The dark primary checked above, 0xFF7D7BEA, as the style sheet spells it: without alpha and
    // in small letters.
    EXPECT_TRUE(dark.styleSheet.contains(QStringLiteral("#7d7bea")));
}

}  // namespace
