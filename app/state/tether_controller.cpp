/*
 * Holds the state of the tethered camera session and turns user calls, stored preferences and
 * bridge events into change signals. A step alters fields, gathers Changed bits and ends in
 * _notify, which sends the signals once the fields agree with each other. init loads the settings
 * and makes the run's temporary folder; connect subscribes to a camera, whose events then pass
 * through _onEvent. A disconnect, a lost connection and a disconnected event all end in
 * _resetConnection, so the session's fields are cleared in one place.
 */
#include "state/tether_controller.h"

#include "base/async.h"
#include "bridge_client/bridge_client.h"
#include "state/tether_files.h"
#include "state/tether_prefs.h"
#include "state/tether_text.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <limits>
#include <utility>

using tether_text::line;

namespace {

// Other runs' temporary folders are swept once they are this old.
constexpr qint64 _kTempMaxAgeSecs = 12 * 3600;

QString _errorText(const std::exception& e) { return bridgeErrorText(e); }

// Captures held for an upload must outlive a restart of the computer, and
// Debian empties the system's temporary folder at boot: the run folders
// live in the user's state folder, else the cache folder, else the
// temporary one.
QString _runFoldersBase() {
    // Only an absolute XDG_STATE_HOME counts. Unset or relative, it gives way to HOME: with
    // HOME=/home/a the first candidate is /home/a/.local/state/Kiravo.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!QDir::isAbsolutePath(state)) {
        const QString home = qEnvironmentVariable("HOME");
        state = home.isEmpty() ? QString() : QDir(home).filePath(QStringLiteral(".local/state"));
    }
    const QStringList candidates{
        state.isEmpty() ? QString() : QDir(state).filePath(QStringLiteral("Kiravo")),
        QStandardPaths::writableLocation(QStandardPaths::CacheLocation),
        QStandardPaths::writableLocation(QStandardPaths::TempLocation),
    };
    // mkpath also succeeds for a folder that is already there, so the first candidate that exists
    // or can be made wins.
    for (const QString& candidate : candidates)
        if (!candidate.isEmpty() && QDir().mkpath(candidate)) return candidate;
    return QDir::tempPath();
}

}  // namespace

void SelectedPhotoNotifier::setValue(const std::optional<QString>& value) {
    // Setting an equal value, or none over none, stays silent, so _notify can pass the selection
    // on at every step.
    if (value == value_) return;
    value_ = value;
    emit changed();
}

TetherController::TetherController(CameraBridge& bridge, PreferenceStore& preferences, FolderWatcher* folders,
                                   QObject* parent)
    : QObject(parent), bridge_(bridge), preferences_(preferences), folders_(folders) {
    // Each of these timers fires once per start, and starting one that still runs begins its
    // interval anew.
    folderTimer_.setSingleShot(true);
    folderTimer_.setInterval(kFolderDebounceMs);
    standInTimer_.setSingleShot(true);
    standInTimer_.setInterval(kStandInWaitMs);
    QObject::connect(&standInTimer_, &QTimer::timeout, this, &TetherController::settlePendingShot);
    QObject::connect(&folderTimer_, &QTimer::timeout, this,
                     [this] { async::fireAndForget(_onFolderChanged(), "folder change"); });
    movingTimer_.setSingleShot(true);
    movingTimer_.setInterval(kMovingNoticeMs);
    QObject::connect(&movingTimer_, &QTimer::timeout, this, &TetherController::_onMovingTimer);
}

TetherController::~TetherController() {
    // The connection's listeners capture this object, so they are cut off before its members are
    // destroyed.
    if (eventSubscription_) eventSubscription_->cancel();
}

SelectedPhotoNotifier& TetherController::selectedPhotoNotifier() {
    // Made on first use and filled before the caller can connect to it, so the first value comes
    // without a signal. Later values come from _notify.
    if (!selectedPhotoNotifier_) {
        selectedPhotoNotifier_ = std::make_unique<SelectedPhotoNotifier>();
        selectedPhotoNotifier_->setValue(selectedPhoto());
    }
    return *selectedPhotoNotifier_;
}

void TetherController::_notify(unsigned changed) {
    // The pending bits are taken and cleared before anything is emitted: a slot that leads to
    // another _notify does not send them a second time.
    changed |= std::exchange(pending_, 0u);
    // The selection is told when what it points at is other than at the
    // last step, whatever moved it: a reload, a capture, a prune, a drop.
    const std::optional<QString> selected = selectedPhoto();
    // Index and photo are both compared because either can change alone: removing an earlier photo
    // moves the index from 3 to 2 with the same photo, while a reload can put another photo at
    // index 3. The told values are stored before the signals go out, so a nested call does not
    // tell the same selection again.
    if (selectedIndex_ != toldIndex_ || selected != toldPhoto_) {
        toldIndex_ = selectedIndex_;
        toldPhoto_ = selected;
        changed |= Changed::selection;
    }
    if (selectedPhotoNotifier_) selectedPhotoNotifier_->setValue(selected);
    if (changed & Changed::devices) emit devicesChanged();
    if (changed & Changed::status) emit statusChanged();
    if (changed & Changed::properties) emit propertiesChanged();
    if (changed & Changed::liveView) emit liveViewChanged();
    if (changed & Changed::liveFrame) emit liveFrameChanged();
    if (changed & Changed::capture) emit captureChanged();
    if (changed & Changed::settings) emit settingsChanged();
    if (changed & Changed::photos) emit photosChanged();
    if (changed & Changed::rotations) emit rotationsChanged();
    if (changed & Changed::selection) emit selectionChanged();
    // Before the log: a screen that shows both tells a line once.
    if (changed & Changed::notice) emit captureNoticeChanged();
    if (changed & Changed::log) emit logChanged();
}

QCoro::Task<> TetherController::init() {
    const auto storedOutput = preferences_.string(tether_pref::outputDir);
    outputDir_ = storedOutput ? *storedOutput : defaultOutputDir();
    nameTemplate_ = preferences_.string(tether_pref::nameTemplate).value_or(defaultNameTemplate());
    showSimulators_ = preferences_.boolean(tether_pref::showSimulators).value_or(true);
    autoSelectNewest_ = preferences_.boolean(tether_pref::autoSelectNewest).value_or(true);
    _loadRotations(preferences_.jsonObjectText(tether_pref::previewRotations));
    _loadShotNumbers(preferences_.jsonObjectText(tether_pref::shotNumbers));
    const qint64 turns = preferences_.integer(tether_pref::liveViewRotation).value_or(0);
    // The % of a negative number is negative or zero in C++, hence the second step: -1 gives -1,
    // then 3, and stays 3; 5 gives 1, then 5, then 1. The result is within 0 to 3 whatever was
    // stored.
    liveViewRotation_ = int(((turns % 4) + 4) % 4);
    autoRotateLiveView_ = preferences_.boolean(tether_pref::autoRotateLiveView).value_or(true);
    saveLocally_ = preferences_.boolean(tether_pref::saveLocally).value_or(true);
    localFormat_ = preferences_.choice(tether_pref::localFormat, photoFormatByName).value_or(PhotoFormat::both);
    shootName_ = preferences_.string(tether_pref::shootName).value_or(QString());

    outputsUsed_ = preferences_.stringList(tether_pref::outputDirsUsed).value_or(QStringList());
    // Only marked here; the signals leave with a later _notify, such as the one that ends
    // refreshDevices.
    _mark(Changed::settings | Changed::rotations | Changed::liveView);

    const QString base = tempBase_.isEmpty() ? _runFoldersBase() : tempBase_;
    const QDateTime olderThan = clock_().addSecs(-_kTempMaxAgeSecs);
    tether_files::RunTempDir run = tether_files::createRunTempDir(base, QCoreApplication::applicationPid(), olderThan);
    tempDir_ = run.path;
    // Moved into the member so that the lock outlives this function instead of ending with the
    // local result.
    runLock_ = std::move(run.lock);
    endedRuns_ = std::move(run.ended);
    _logUnsavedKeptAtQuit();
    // What the last quit kept is told with what this start keeps of runs
    // that ended without one, when there are any: one line for one folder.
    tether_files::KeptCaptures atQuit = _takeKeptAtQuit();
    if (endedRuns_.isEmpty())
        _logKept(atQuit);
    else
        keptAtQuit_ = std::move(atQuit);

    QDir().mkpath(outputDir_);
    _noteOutputUsed(outputDir_);
    co_await reloadPhotos();
    co_await refreshDevices();
}

QString TetherController::defaultOutputDir() {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = qEnvironmentVariable("USERPROFILE");
    if (!home.isEmpty()) return QDir(home).filePath(QStringLiteral("Pictures/Kiravo"));
    return QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)).filePath(QStringLiteral("Kiravo"));
}

// ---- devices and connection ----

QCoro::Task<> TetherController::refreshDevices() {
    auto cameras = co_await bridge_.listCameras(showSimulators_);
    // Copied after the wait, not before it: the selection may change while the cameras are being
    // listed, and only what _takeDevices itself changes should count.
    const std::vector<CameraChoice> before = devices_;
    const std::optional<QString> chosen = selectedDeviceId_;
    _takeDevices(cameras);
    if (devices_ != before || selectedDeviceId_ != chosen) _mark(Changed::devices);
    _notify();
}

// Replaces the list and settles the selection: the chosen camera stays if it is still listed, else
// the first real one is taken, else the first simulator, else none. With a simulator and camera A
// listed and B chosen before, A becomes the choice.
void TetherController::_takeDevices(const std::vector<wire::CameraDevice>& cameras) {
    devices_.clear();
    for (const auto& camera : cameras) devices_.push_back({camera.id, camera.name, camera.simulated});
    const auto kept = std::find_if(devices_.begin(), devices_.end(),
                                   [this](const CameraChoice& c) { return selectedDeviceId_ == c.id; });
    if (kept != devices_.end()) return;
    const auto real = std::find_if(devices_.begin(), devices_.end(), [](const CameraChoice& c) { return !c.simulated; });
    if (real != devices_.end()) {
        selectedDeviceId_ = real->id;
    } else if (!devices_.empty()) {
        selectedDeviceId_ = devices_.front().id;
    } else {
        selectedDeviceId_.reset();
    }
}

void TetherController::selectDevice(std::optional<QString> id) {
    // Compared before the move, which leaves the string in id unspecified. The id is not checked
    // against the list; connect does nothing when it finds no match.
    if (id != selectedDeviceId_) _mark(Changed::devices);
    selectedDeviceId_ = std::move(id);
    _notify();
}

QCoro::Task<> TetherController::setShowSimulators(bool on) {
    if (on != showSimulators_) _mark(Changed::settings);
    showSimulators_ = on;
    preferences_.setValue(tether_pref::showSimulators, on);
    // Also sends the settings mark made above. Once simulators are no longer listed, a chosen one
    // gives way to a real camera or to none.
    co_await refreshDevices();
}

// The checks come before the disconnect, so an attempt that is turned down here leaves a running
// session as it was.
QCoro::Task<> TetherController::connect() {
    const auto choice = std::find_if(devices_.begin(), devices_.end(),
                                     [this](const CameraChoice& c) { return selectedDeviceId_ == c.id; });
    if (choice == devices_.end()) co_return;
    // A copy, because a refresh during the wait for the disconnect can rebuild devices_ and leave
    // the iterator dangling.
    const CameraChoice chosen = *choice;
    if (const int excess = shootNameExcess(shootName_, outputDir_); excess > 0) {
        _log(tether_text::shootNameTooLong(excess), true);
        _notify();
        co_return;
    }
    if (!hasShoot()) {
        _log(line("Name the shoot before connecting a camera", "Geef de shoot een naam voordat je een camera verbindt"),
             true);
        _notify();
        co_return;
    }
    if (saveLocally_) QDir().mkpath(shootDir());
    // Has to finish before the status becomes connecting, since it ends in _resetConnection, which
    // sets the status to disconnected.
    co_await disconnect();

    status_ = ConnectionStatus::connecting;
    _log(line("Connecting to {name}…", "Verbinden met {name}…", {{"name", chosen.name}}));
    _notify(Changed::status);

    try {
        // When this throws, the member is still empty, as disconnect moved the previous
        // subscription out; resetting the fields is then enough.
        eventSubscription_ = bridge_.connectCamera(chosen.id, captureDir(), _template(), _numberedAfter());
    } catch (const std::exception& e) {
        _log(line("Could not connect: {error}", "Kan geen verbinding maken: {error}", {{"error", _errorText(e)}}),
             true);
        _resetConnection();
        co_return;
    }
    // A plain pointer without ownership: the last listener passes it on only to be compared with
    // the current connection.
    CameraConnection* connection = eventSubscription_.get();
    connection->listen(
        [this](const wire::CameraEvent& event) { _onEvent(event); },
        [this](const QString& error) {
            _log(line("Camera error: {error}", "Camerafout: {error}", {{"error", error}}), true);
            _resetConnection();
        },
        [this, connection](const QString& error) {
            _onConnectionLost(connection,
                              line("Could not connect: {error}", "Kan geen verbinding maken: {error}", {{"error", error}}));
        });
}

// The connect call was refused: no session runs, so no event would ever end
// "connecting". Only the connection still current is reset.
void TetherController::_onConnectionLost(CameraConnection* connection, const tether_text::Line& message) {
    if (eventSubscription_.get() != connection) return;
    _log(message, true);
    eventSubscription_->cancel();
    // Called from inside the connection: it is destroyed once that call returned.
    std::shared_ptr<CameraConnection> retired(std::move(eventSubscription_));
    // The lambda does nothing but hold the last reference; the connection is destroyed with it
    // after the event loop has run the timer.
    QTimer::singleShot(0, this, [retired] {});
    _resetConnection();
}

QCoro::Task<> TetherController::disconnect() {
    // Taken out of the member before the wait, so a second disconnect meanwhile finds nothing to
    // end and does not call the bridge again.
    std::unique_ptr<CameraConnection> subscription = std::move(eventSubscription_);
    if (subscription) {
        try {
            co_await bridge_.disconnectCamera();
        } catch (const std::exception& e) {
            // disconnect_camera fails only by a panic; the session is gone either way.
            qDebug().noquote() << QStringLiteral("disconnect failed: ") + _errorText(e);
        }
        // Cancelled only after the bridge is done: events sent while the session ends, such as a
        // last saved file, still reach _onEvent. endRun counts on this.
        subscription->cancel();
        _log(line("Disconnected", "Verbinding verbroken"));
    }
    _resetConnection();
}

void TetherController::_resetConnection() {
    // No more files of the shot come.
    _settleStandIn(false);
    // The bits are worked out from the old values, before the fields are cleared. When everything
    // is already at rest none is set, but _notify still sends what is pending, such as the log
    // line of the caller.
    unsigned changed = 0;
    if (status_ != ConnectionStatus::disconnected || camera_) changed |= Changed::status;
    if (!properties_.empty()) changed |= Changed::properties;
    if (liveView_) changed |= Changed::liveView;
    if (frame_ || orientation_) changed |= Changed::liveFrame;
    if (capturing_ || downloading_) changed |= Changed::capture;
    status_ = ConnectionStatus::disconnected;
    camera_.reset();
    properties_.clear();
    liveView_ = false;
    frame_.reset();
    orientation_.reset();
    capturing_ = false;
    downloading_.reset();
    _notify(changed);
}

void TetherController::_onEvent(const wire::CameraEvent& event) {
    using Kind = wire::CameraEventKind;
    // Each case changes fields and marks them, and the _notify after the switch sends the marks
    // together. Only a disconnected event returns early, because _resetConnection has notified by
    // then.
    switch (event.kind) {
    case Kind::connected:
        status_ = ConnectionStatus::connected;
        camera_ = event.camera;
        _mark(Changed::status);
        _log(line("Connected: {model}", "Verbonden: {model}",
                  {{"model", event.camera ? event.camera->model : QStringLiteral("Camera")}}));
        // The folder takes captures again, perhaps: what it refused goes there.
        _returnKept(captureDir());
        break;
    case Kind::properties:
        properties_ = event.properties ? *event.properties : std::vector<wire::CameraPropertyInfo>{};
        _mark(Changed::properties);
        break;
    case Kind::captureStarted:
        capturing_ = true;
        _mark(Changed::capture);
        break;
    case Kind::downloading:
        // A missing message clears the field, and no download is announced to _onDownloading.
        downloading_ = event.message;
        _mark(Changed::capture);
        if (event.message) _onDownloading(*event.message);
        break;
    case Kind::saved: {
        capturing_ = false;
        downloading_.reset();
        _mark(Changed::capture);
        if (event.photo) {
            // The size arrives unsigned; capping it first keeps the cast from turning negative. A
            // size of 2^63 becomes 2^63 - 1.
            const quint64 max = quint64(std::numeric_limits<qint64>::max());
            const qint64 size = qint64(std::min<quint64>(event.photo->size, max));
            _noteShotNumber(event.photo->seq);
            // For a refused photo _takeHeld gets the first claim, and _onKept runs only when that
            // returns false. Either way _onSaved follows.
            if (event.photo->refused && !_takeHeld(*event.photo)) _onKept(*event.photo);
            _onSaved(event.photo->path, event.photo->file_name, size);
            // The folder took this one: it has room for what it refused before.
            if (!event.photo->refused) _returnKept(QFileInfo(event.photo->path).absolutePath());
        }
        break;
    }
    case Kind::liveViewFrame:
        // The frame can be absent at two levels, not sent or sent empty; both clear the last one.
        frame_ = event.frame && *event.frame ? std::optional<QByteArray>(**event.frame) : std::nullopt;
        orientation_ = event.turns ? std::optional<int>(*event.turns) : std::nullopt;
        _mark(Changed::liveFrame);
        break;
    case Kind::liveViewChanged:
        if (liveView_ != event.live_view) _mark(Changed::liveView);
        liveView_ = event.live_view;
        // The last frame goes together with live view and in the same notification, so no listener
        // sees live view off with an old picture still there.
        if (!liveView_ && (frame_ || orientation_)) {
            frame_.reset();
            orientation_.reset();
            _mark(Changed::liveFrame);
        }
        break;
    case Kind::error:
        // Marked from the old values: an error outside a capture or download adds a log line but
        // no capture change.
        if (capturing_ || downloading_) _mark(Changed::capture);
        capturing_ = false;
        downloading_.reset();
        // A download that failed brings no file: the wait for one starts again.
        if (standIn_ && !standInTimer_.isActive()) standInTimer_.start();
        _log(event.message ? *event.message : line("Unknown error", "Onbekende fout"), true);
        break;
    case Kind::disconnected:
        // An end without a message adds no line here.
        if (event.message) {
            _log(line("Connection lost: {message}", "Verbinding verloren: {message}", {{"message", *event.message}}),
                 true);
        }
        // Empty while disconnect is waiting for the bridge, as it holds the subscription itself;
        // then only the fields are reset here.
        if (eventSubscription_) {
            eventSubscription_->cancel();
            // This event is being delivered by that connection: destroy it later.
            std::shared_ptr<CameraConnection> retired(std::move(eventSubscription_));
            QTimer::singleShot(0, this, [retired] {});
        }
        _resetConnection();
        return;
    }
    _notify();
}

QCoro::Task<> TetherController::capture() {
    if (status_ != ConnectionStatus::connected) co_return;
    try {
        // A success changes nothing here: captureStarted and saved events bring the progress. Only
        // a failed call is told from this function.
        co_await bridge_.capture();
    } catch (const std::exception& e) {
        _log(line("Capture failed: {error}", "Opname mislukt: {error}", {{"error", _errorText(e)}}), true);
        _notify();
    }
}

QCoro::Task<> TetherController::toggleLiveView() {
    if (!liveViewPossible()) co_return;
    try {
        // Asks for the opposite of the state last reported. liveView_ itself waits for the
        // liveViewChanged event, so a request that fails leaves it true to the camera.
        co_await bridge_.setLiveView(!liveView_);
    } catch (const std::exception& e) {
        _log(line("Live view: {error}", "Liveweergave: {error}", {{"error", _errorText(e)}}), true);
        _notify();
    }
}

QCoro::Task<> TetherController::setProperty(wire::PropertyKind kind, int64_t value) {
    try {
        // properties_ is not touched: the new value shows once the camera sends its properties,
        // and after a failure the old one still stands.
        co_await bridge_.setProperty(kind, value);
    } catch (const std::exception& e) {
        _log(line("Could not change setting: {error}", "Kan instelling niet wijzigen: {error}",
                  {{"error", _errorText(e)}}),
             true);
        _notify();
    }
}

// ---- activity log ----

void TetherController::_log(const QString& message, bool error) {
    // Newest first. An entry is added one at a time, so dropping one from the back is enough to
    // hold the limit.
    log_.insert(log_.begin(), LogEntry{QDateTime::currentDateTime(), message, error, std::nullopt});
    if (log_.size() > size_t(kLogLimit)) log_.pop_back();
    _mark(Changed::log);
}

void TetherController::_log(const tether_text::Line& line, bool error) {
    _log(QString(line), error);
    // The entry just added is at the front; it gets the line itself beside its text, where a plain
    // message has none.
    log_.front().forms = line;
}

void TetherController::report(const QString& message, bool error) { reportHolding(message, error, LogHolds::always); }

void TetherController::reportHolding(const QString& message, bool error, LogHolds holds) {
    _log(message, error);
    // Set before _notify, so listeners of logChanged find the entry complete.
    log_.front().holds = holds;
    _notify();
}

void TetherController::reportLine(const tether_text::Line& line, bool error) {
    _log(line, error);
    _notify();
}
