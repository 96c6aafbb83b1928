#include "kit/theme.h"
#include "state/appearance.h"

#include "base/async.h"
#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

TEST(AppearanceController, OnlyExactModeNamesAreRead) {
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
    EXPECT_FALSE(prefs.value("appearance").has_value());
    EXPECT_EQ(changed.count(), 2);
}

TEST(Theme, ColoursComeFromTheFixedSchemes) {
    Theme light = buildTheme(Brightness::light);
    Theme dark = buildTheme(Brightness::dark);
    EXPECT_EQ(light.colors.primary.rgba(), 0xFF4B49ACu);
    EXPECT_EQ(dark.colors.primary.rgba(), 0xFF7D7BEAu);
    EXPECT_EQ(light.pageBackground.rgba(), 0xFFF0F2F5u);
    EXPECT_EQ(dark.pageBackground.rgba(), 0xFF13151Du);
    EXPECT_EQ(dark.snackBarBackground, dark.colors.surfaceContainerHighest);
    EXPECT_EQ(light.palette.color(QPalette::Window), light.pageBackground);
    // Every colour placeholder of the style sheet was filled in.
    EXPECT_FALSE(light.styleSheet.contains(QLatin1Char('%')));
    EXPECT_TRUE(dark.styleSheet.contains(QStringLiteral("#7d7bea")));
}

}  // namespace
