// kiravo_app start-up, in its fixed order: the toolkit, the bridge to the
// camera library, then the controllers one after the other, the update check
// in the background, and the app frame.
#include "bridge_client/bridge_client.h"
#include "state/appearance.h"
#include "state/async.h"
#include "state/language.h"
#include "state/preferences.h"
#include "state/update_check.h"
#include "ui/app_window.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kiravo"));
    QApplication::setOrganizationName(QStringLiteral("Kiravo"));

    // A library that is missing or out of step ends start-up here, before any
    // preference is read or window shown.
    try {
        async::waitFor(bridge::init());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kiravo_app: %s\n", e.what());
        return 1;
    }

    SettingsPreferenceStore preferences;
    LanguageController language(preferences);
    async::waitFor(language.init());
    AppearanceController appearance(preferences);
    async::waitFor(appearance.init());

    AppWindow window(language, appearance, preferences);
    window.show();
    return app.exec();
}
