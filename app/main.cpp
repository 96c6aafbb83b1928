// Start-up: the bridge first, then either a preview window or the main
// application with its controllers made one after the other.
#include "bridge_client/bridge_client.h"
#include "bridge_client/camera_bridge.h"
#include "display/preview_window.h"
#include "state/appearance.h"
#include "state/async.h"
#include "state/develop.h"
#include "state/language.h"
#include "state/luts.h"
#include "state/preferences.h"
#include "state/preview_displays.h"
#include "state/tether_controller.h"
#include "state/tether_folder_watch.h"
#include "state/update_check.h"
#include "state/vindora.h"
#include "ui/app_window.h"
#include "ui/develop_shader.h"
#include "ui/e2e_hook.h"
#include "ui/first_frame.h"

#include <QApplication>
#include <QCoroSignal>

#include <memory>

namespace {

std::optional<QString> previewVariable() {
    if (!qEnvironmentVariableIsSet("KIRAVO_PREVIEW")) return std::nullopt;
    return qEnvironmentVariable("KIRAVO_PREVIEW");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kiravo"));
    QApplication::setOrganizationName(QStringLiteral("Kiravo"));

    // A failure here ends start-up before any window or controller exists.
    async::waitFor(bridge::init());
    async::waitFor(DevelopShader::load());
    async::waitFor(LutStore::init());

    if (auto args = PreviewWindowArgs::tryParse(previewVariable())) return runPreviewProcess(*args);

    // The controllers live until the process ends; their order matters: the
    // language is set before anything can log, the tether controller exists
    // before those that attach to it.
    SettingsPreferenceStore preferences;
    NativeCameraBridge cameraBridge;
    SystemFolderWatcher folders;
    LanguageController language(preferences);
    async::waitFor(language.init());
    AppearanceController appearance(preferences);
    async::waitFor(appearance.init());
    TetherController tether(cameraBridge, preferences, &folders);
    async::waitFor(tether.init());
    DevelopController develop(&preferences);
    async::waitFor(develop.init());
    PreviewDisplays displays(tether, develop, &preferences);
    async::waitFor(displays.init());
    VindoraController vindora(tether, preferences);
    async::waitFor(vindora.init());

    PendingUpdate update;
    FirstFrame firstFrame;
    async::fireAndForget(
        [](PreferenceStore& prefs, PendingUpdate& pending, FirstFrame& first) -> QCoro::Task<> {
            // Opening the network stack takes about as long as building the
            // window; the check runs alongside the first frames, not before.
            // A window that is never painted (started hidden) waits 2 s.
            if (!first.shown()) co_await qCoro(&first, &FirstFrame::frameShown, std::chrono::seconds(2));
            pending.complete(co_await checkForUpdate(prefs));
        }(preferences, update, firstFrame),
        "update check");

    KiravoApp window(tether, develop, displays, &vindora, language, appearance, update, preferences);
    firstFrame.watch(window);
    reportFirstFrameIfAsked(firstFrame);
    window.show();
    e2e::startIfAsked();
    return app.exec();
}
