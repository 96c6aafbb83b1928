// The settings file keeps the keys the program knows and sets every other
// key aside: each key a controller reads or writes must be one it knows, or
// the setting would leave the file at the next start.
#include "../support/vindora_fixture.h"

#include "state/appearance.h"
#include "state/develop.h"
#include "state/gallery.h"
#include "state/language.h"
#include "state/preference_keys.h"
#include "state/preview_displays.h"
#include "state/update_check.h"

namespace kiravo::testing {
namespace {

class EveryKeyUsed : public VindoraFixture {};

TEST_F(EveryKeyUsed, IsOneTheSettingsFileKeeps) {
    makeVindora();
    signInAndChoose();
    LanguageController language(prefs);
    async::waitFor(language.init());
    AppearanceController appearance(prefs);
    async::waitFor(appearance.init());
    async::waitFor(appearance.setMode(ThemeMode::dark));
    DevelopController develop(&prefs);
    async::waitFor(develop.init());
    develop.saveAs("Soft");
    develop.toggleFavorite(develop.userPresets().front());
    develop.apply(develop.userPresets().front());
    GalleryController gallery(&prefs);
    async::waitFor(gallery.init());
    gallery.setNewestFirst(false);
    PreviewDisplays displays(*controller, develop, &prefs);
    async::waitFor(ignoreUpdate(prefs, AppVersion({9, 9, 9}, 1)));
    drainEvents();

    QSet<QString> keys = prefs.asked();
    for (const QString& key : prefs.values().keys()) keys.insert(key);
    ASSERT_GT(keys.size(), 20) << "the controllers read their settings";
    for (const QString& key : keys) EXPECT_TRUE(isPreferenceKey(key)) << key.toStdString();
}

}  // namespace
}  // namespace kiravo::testing
