// Start-up: the bridge first, then either a preview window or the main
// application with its controllers made one after the other.
#include "base/async.h"
#include "base/start_heap.h"
#include "base/work_control.h"
#include "bridge_client/bridge_client.h"
#include "bridge_client/camera_bridge.h"
#include "develop/develop_shader.h"
#include "develop/luts.h"
#include "display/window/preview_window.h"
#include "kit/first_frame.h"
#include "kit/focus_return.h"
#include "kit/fonts.h"
#include "kit/ui_blocks.h"
#include "state/appearance.h"
#include "state/develop.h"
#include "state/instance_lock.h"
#include "state/language.h"
#include "state/preference_report.h"
#include "state/preferences.h"
#include "state/preview_displays.h"
#include "state/quit_signals.h"
#include "state/run_end.h"
#include "state/tether_controller.h"
#include "state/tether_folder_watch.h"
#include "state/update_check.h"
#include "state/vindora.h"
#include "ui/shell/app_window.h"
#ifdef KIRAVO_E2E_HOOK
#include "ui/shell/e2e_hook.h"
#endif

#include <QApplication>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QThreadPool>
#include <QTimer>

#include <cstdio>
#include <memory>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

std::optional<QString> previewVariable() {
    if (!qEnvironmentVariableIsSet("KIRAVO_PREVIEW")) return std::nullopt;
    return qEnvironmentVariable("KIRAVO_PREVIEW");
}

void printLine(const QString& line) {
    std::fputs(("kiravo_app: " + line + QLatin1Char('\n')).toLocal8Bit().constData(), stderr);
}

// A start that fails ends with one line on standard error and exit code 1,
// never with an abort (and its core file).
int failStart(const QString& line) {
    printLine(line);
    return 1;
}

QString firstLine(const char* what) {
    const QString text = QString::fromUtf8(what);
    return text.left(text.indexOf(QLatin1Char('\n')));
}

// Reports the UI thread's longest block once the file moves after the
// first frame are done, and ends the run (the start-up measurement).
QCoro::Task<> reportBlocksOnceMoved(TetherController& captures, UiBlockWatch& blocks) {
    auto settled = captures.settleMoves();
    co_await std::move(settled);
    blocks.report();
    QApplication::exit(0);
}

int run(QApplication& app) {
    // Registering the fonts takes as long as the bridge and the controllers
    // take to start; it runs beside them, and ends before the toolkit does
    // however start-up ends. The home page's first frame draws in these
    // fonts besides the text font at its own size and the icons at 20 px
    // (which the worker asks for anyway), in the order it first measures
    // them; one the page no longer uses costs the worker a little, one it
    // adds costs the UI thread what it did before.
    startLoadingBundledFonts({
        {true, 40},  {false, 20, QFont::Bold}, {false, 12}, {true, 18}, {false, 13, QFont::Bold},
        {false, 14, QFont::Bold}, {true, 16}, {false, 12, QFont::Bold}, {false, 19, QFont::Bold},
        {true, 22}, {true, 29}, {false, 17, QFont::Bold}, {true, 14},
    });
    struct AssetsDone {
        ~AssetsDone() { finishLoadingBundledAssets(); }
    } assetsDone;
    // Read now, acted on once the bridge is up.
    const std::optional<PreviewWindowArgs> previewArgs = PreviewWindowArgs::tryParse(previewVariable());
    // The main window's colours follow the desktop's scheme, asked for
    // beside the rest of start-up: the window takes it if it is in by then
    // and follows it when it comes.
    QFuture<Brightness> desktopScheme;
    if (!previewArgs) desktopScheme = readSystemBrightness();
    // A failure here ends start-up before any window or controller exists.
    async::waitFor(bridge::init());
    markStartup("bridge");
    // A preview window shows nothing but developed photos: it makes the
    // program first. The main window's first frame has no use for it, and
    // making an OpenGL context costs a few hundred milliseconds on software
    // rendering (llvmpipe): it is made once that frame is on screen, and
    // only when a view first asks to draw with it.
    if (previewArgs)
        async::waitFor(DevelopShader::load());
    else
        DevelopShader::expectLoad();
    async::waitFor(LutStore::init());

    if (previewArgs) return runPreviewProcess(*previewArgs);
    // From here a quit by signal goes the way of a quit from the window.
    QuitSignals quitSignals;

    // The controllers live until the process ends; their order matters: the
    // language is set before anything can log, the tether controller exists
    // before those that attach to it.
    SettingsPreferenceStore preferences;
    NativeCameraBridge cameraBridge;
    SystemFolderWatcher folders;
    LanguageController language(preferences);
    async::waitFor(language.init());
    // Before anything is written: a second main application would write the
    // first one's settings and presets over, key by key.
    InstanceLock instance(InstanceLock::defaultPath());
    if (instance.outcome() == InstanceLock::Outcome::heldByAnother) {
        // Started from a desktop menu, nobody reads the line below: the
        // running one shows its window instead.
        async::waitFor(askRunningInstanceToShow(InstanceDoor::defaultPath(), qgetenv("DESKTOP_STARTUP_ID"),
                                                std::chrono::seconds(3)));
        return failStart(currentStrings().pick("Kiravo is already running", "Kiravo draait al"));
    }
    std::unique_ptr<InstanceDoor> door;
    if (instance.outcome() == InstanceLock::Outcome::acquired) {
        door = std::make_unique<InstanceDoor>(InstanceDoor::defaultPath());
        if (!door->isOpen())
            printLine(currentStrings()
                          .pick(QStringLiteral("%1; a second start cannot bring this window to the front"),
                                QStringLiteral("%1; een tweede start kan dit venster niet naar voren halen"))
                          .arg(door->problem()));
    }
    if (instance.outcome() == InstanceLock::Outcome::unavailable) {
        printLine(currentStrings()
                      .pick(QStringLiteral("%1; starting without the check for another Kiravo"),
                            QStringLiteral("%1; start zonder te controleren of Kiravo al draait"))
                      .arg(instance.problem()));
    }
    AppearanceController appearance(preferences, desktopScheme);
    async::waitFor(appearance.init());
    TetherController tether(cameraBridge, preferences, &folders);
    // The activity log tells what cannot be kept or read from here on.
    reportPreferenceWrites(preferences, tether);
    async::waitFor(tether.init());
    DevelopController develop(&preferences);
    QObject::connect(&develop, &DevelopController::reported, &tether, &TetherController::report);
    // The stored presets are read on a worker, and the window does not wait
    // for them: a library of thousands takes about a second to read.
    async::fireAndForget(develop.init(), "develop settings");
    PreviewDisplays displays(tether, develop, &preferences);
    async::waitFor(displays.init());
    // The secret store is asked for the saved sign-in once the window is
    // on screen: a Secret Service that is slow or never answers must not
    // hold up the window.
    VindoraSetup vindoraSetup;
    vindoraSetup.checkSignInAtInit = false;
    vindoraSetup.unsentRecord = UnsentUploads::besideSettings();
    VindoraController vindora(tether, preferences, std::move(vindoraSetup));
    async::waitFor(vindora.init());
    markStartup("controllers");

    PendingUpdate update;
    FirstFrame firstFrame;
    // What the first frame does not need waits until it is shown.
    firstFrame.expect();
    std::unique_ptr<UiBlockWatch> blocks;
    if (UiBlockWatch::asked()) {
        blocks = std::make_unique<UiBlockWatch>();
        QObject::connect(&firstFrame, &FirstFrame::frameShown, blocks.get(), &UiBlockWatch::start);
    }
    async::fireAndForget(
        [](PreferenceStore& prefs, PendingUpdate& pending, FirstFrame& first, VindoraController& service,
           TetherController& captures, UiBlockWatch* blocks) -> QCoro::Task<> {
            // A window that is never painted (started hidden) waits 2 s.
            if (!first.completed()) co_await qCoro(&first, &FirstFrame::frameCompleted, std::chrono::seconds(2));
            // After whatever else the completed frame set off.
            QTimer turn;
            turn.setSingleShot(true);
            turn.start(0);
            co_await turn;
            start_heap::end();
            // The worker that frees large buffers gets its thread now rather
            // than at the first of them, which comes in the middle of an
            // action (a LUT replaced, a photo let go); so do all of the
            // toolkit's pool, which a paint would make.
            releaseOffUiThread([] {});
            startEveryThread(*QThreadPool::globalInstance());
            // Captures a run left away from their folders move now, off the
            // UI thread, told on screen.
            captures.returnKeptCaptures();
            if (blocks) async::fireAndForget(reportBlocksOnceMoved(captures, *blocks), "measuring the moves");
            DevelopShader::loadOnFirstUse();
            service.startSignInCheck();
            // Opening the network stack takes about as long as building the
            // window; the check runs once the window is complete, not before.
            pending.complete(co_await checkForUpdate(prefs));
        }(preferences, update, firstFrame, vindora, tether, blocks.get()),
        "start-up after the first frame");

    KiravoApp window(tether, develop, displays, &vindora, language, appearance, update, preferences);
    markStartup("window");
    firstFrame.watch(window);
    if (door) QObject::connect(door.get(), &InstanceDoor::showRequested, &window, [&window] { bringToFront(&window); });
    reportFirstFrameIfAsked(firstFrame);
    QObject::connect(&firstFrame, &FirstFrame::frameShown, &firstFrame, [] { endEarlyFonts(); });
    window.show();
    markStartup("shown");
#ifdef KIRAVO_E2E_HOOK
    e2e::startIfAsked();
#endif
    // A signal cannot be asked anything: the loop ends without the windows'
    // close events (quit() would send them, and the window's question about
    // held captures would stop the quit). What is held is kept (endRun).
    QObject::connect(
        &quitSignals, &QuitSignals::quitRequested, &app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    const int code = quitSignals.requested() ? 0 : app.exec();
    // The camera session ends before the program does, and the upload queue
    // with it: what it still held, and exists only in this run's temporary
    // folder, is kept for the user.
    if (!endRun(tether))
        printLine(currentStrings().pick(QStringLiteral("the camera did not let go within %1 s; quitting without it"),
                                        QStringLiteral("de camera liet niet binnen %1 s los; afsluiten zonder"))
                      .arg(kCameraEndBound.count() / 1000));
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    markStartup("main");
#ifdef __GLIBC__
    // Photos are read and decoded on worker threads into buffers of a few
    // megabytes. glibc raises its mmap threshold to the largest block freed,
    // and from then on such buffers come from the workers' arenas, which
    // keep what they freed: over a shoot that was as much again as the
    // caches held (85 MB after 300 captures, with 56 MB in the caches). A
    // fixed threshold keeps every buffer of a photo's size in a mapping of
    // its own, returned when it is freed; thumbnails and smaller stay in the
    // arenas.
    mallopt(M_MMAP_THRESHOLD, 256 << 10);
    // Each thread that allocates while the others' arenas are busy gets one
    // of its own, up to eight per core: over a shoot some 45 (the photo
    // workers, the bridge's and the global pool's), and each keeps the
    // partial pages at the ends of its free chunks resident whatever a trim
    // does, more of them the more arenas there are: 5 MB beside the caches
    // after 2,000 captures, growing. Four (the main one and three shared by
    // the threads) held 2.8 to 3.3 MB with trims only every 8 MB freed (0.8
    // to 0.9 MB once a pause in the releases also trims) and keep the held
    // shutter's pace; one shared by every thread slowed it (52 to 56 ms a
    // frame against 42 to 47). Before any thread starts.
    mallopt(M_ARENA_MAX, 4);
    // A preview window, started by the main one, has no such wait.
    if (!qEnvironmentVariableIsSet("KIRAVO_PREVIEW")) (void)start_heap::prefault();
#endif
    // The library loads while the toolkit starts; a failure to load it is
    // reported after that, by bridge::init. So does the system's font list.
    bridge::preload();
    startReadingSystemFonts();
    QApplication app(argc, argv);
    markStartup("qapplication");
    // The toolkit's own pool (its fills and scalings during a paint, and
    // work handed to it here) keeps the threads it made: after an idle
    // spell a paint would make them again on the UI thread, which then
    // waits for whatever library another thread is loading (see
    // startEveryThread, which makes them all once the first frame is shown).
    QThreadPool::globalInstance()->setExpiryTimeout(-1);
    QApplication::setApplicationName(QStringLiteral("Kiravo"));
    QApplication::setOrganizationName(QStringLiteral("Kiravo"));
    returnFocusFromDialogs(app);
    try {
        return run(app);
    } catch (const BridgeLoadError& e) {
        return failStart(e.summary());
    } catch (const std::exception& e) {
        return failStart(QStringLiteral("cannot start: ") + firstLine(e.what()));
    } catch (...) {
        return failStart(QStringLiteral("cannot start: an unknown error"));
    }
}
