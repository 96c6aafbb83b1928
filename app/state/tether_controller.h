// The one owner of everything about the camera on the application side: the
// cameras offered, the connection, the camera's properties and live view,
// the saving rules, the photos of the capture folder with the selection and
// rotations, and the activity log. Each step that changes something ends by
// saying what changed, one signal per kind, so that a live-view frame wakes
// only what shows it. All of it lives on the UI thread.
#pragma once

#include "bridge_client/camera_bridge.h"
#include "state/photo_format.h"
#include "state/preferences.h"
#include "state/tether_files.h"
#include "state/tether_folder_watch.h"
#include "state/tether_moves.h"
#include "state/tether_text.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QFuture>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A camera offered for connection. `name` is the library's display name.
struct CameraChoice {
    QString id;
    QString name;
    bool simulated = false;
    bool operator==(const CameraChoice&) const = default;
};

enum class ConnectionStatus { disconnected, connecting, connected };

// How long what a log line says holds: for good, or only while saving
// locally is off (a notice of it is withdrawn once saving is on).
enum class LogHolds { always, whileSavingOff };

// One activity-log line; its text keeps the language it was made in. A line
// made from the controller's own texts keeps its other form too (a camera's
// or the service's message alone comes in one language).
struct LogEntry {
    QDateTime time;
    QString message;
    bool error = false;
    std::optional<tether_text::Line> forms;
    LogHolds holds = LogHolds::always;
    // The line in the language of `strings` where that form is kept, else
    // as it was made.
    QString in(const AppLocalizations& strings) const { return forms ? forms->in(strings) : message; }
    // The folder the line names, as it stands in it; empty when none.
    QString path() const { return forms ? forms->path : QString(); }
};

// Holds the selected photo's path; changed() only when the path changes.
class SelectedPhotoNotifier : public QObject {
    Q_OBJECT
public:
    const std::optional<QString>& value() const { return value_; }
    void setValue(const std::optional<QString>& value);

signals:
    void changed();

private:
    std::optional<QString> value_;
};

// The shoot name made safe as a folder name; empty when nothing usable is left.
QString shootFolderName(const QString& name);
// How many characters the folder name of the shoot name must lose to be
// made inside `outputDir`, whose file system takes names of a limited number
// of bytes (tether_files::nameLimit); 0 when it fits.
int shootNameExcess(const QString& name, const QString& outputDir);

// What the screen tells of captures that wait away from their folder or
// move, until something else is told in its place or it is withdrawn: a
// refusal ("The disk is full: … It is kept in …"), a move under way
// ("Moving 500 photos into Full…"), a move done.
struct CaptureNotice {
    enum class Kind { error, underWay, done };
    Kind kind = Kind::done;
    tether_text::Line text;
};

// A capture held in memory (no folder took it), to be written out off the
// UI thread: a descriptor of its own, closed by whoever writes it.
struct HeldCopy {
    QString path;
    QString name;
    int fd = -1;
};
// Writes `held` into `folder` under its name or the first free numbered one,
// with the folder's photo mode, and closes held.fd. Blocking file work.
std::optional<QString> writeHeldCopy(const HeldCopy& held, const QString& folder, QString& error);

class TetherController : public QObject {
    Q_OBJECT
public:
    using UploadHook = std::function<bool(const QString& path)>;

    // Folder watching is left out when `folders` is null.
    TetherController(CameraBridge& bridge, PreferenceStore& preferences, FolderWatcher* folders = nullptr,
                     QObject* parent = nullptr);
    ~TetherController() override;

    // Reads the preferences, makes this run's temporary folder (its failure
    // is the only one that leaves init), lists the photos and the cameras.
    // It moves no file: that waits for returnKeptCaptures().
    QCoro::Task<> init();
    // Once after init, when the window's first frame is on screen: finishes
    // the folders of runs that ended without a quit (what they held is kept
    // as a quit keeps it, in the shoot folder or "Not uploaded") and moves
    // kept captures back into their shoot folders, off the UI thread, and
    // tells of both on screen (captureNotice). Later calls do nothing.
    void returnKeptCaptures();
    // Ends once no file move is under way or waiting. For tests and the end
    // of the run.
    QCoro::Task<> settleMoves();
    // Where init looks for the temporary folder's parent; tests point it
    // elsewhere. Defaults to "Kiravo" in the user's state folder
    // ($XDG_STATE_HOME, else ~/.local/state), which a restart of the
    // computer leaves alone.
    void setTempBase(const QString& dir) { tempBase_ = dir; }
    // The time init judges other runs' folders by; tests move it on.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Called once as the program quits. First the captures held with saving
    // locally off are kept or let go (setUnsavedAtQuit). The upload queue
    // ends with the program and a later start sweeps this run's temporary
    // folder, so every
    // capture still held for its upload whose file is only there moves into
    // notUploadedDir() under a free name; the next start's activity log says
    // where (or why one could not move, and where it still is). Then the
    // folder is removed when nothing in it is held and no camera is
    // connected.
    void keepNotUploaded();
    // What the end of the run does with the captures held with saving
    // locally off that no upload holds (unsavedCaptures): keep them, moved
    // into keepFolder() (the next start's activity log says where), or let
    // them go with the temporary folder. A quit that cannot ask (a signal)
    // keeps them; the window asks as it closes.
    enum class UnsavedAtQuit { keep, drop };
    void setUnsavedAtQuit(UnsavedAtQuit what) { unsavedAtQuit_ = what; }
    UnsavedAtQuit unsavedAtQuit() const { return unsavedAtQuit_; }
    // The listed captures of the temporary folder that no upload holds: the
    // ones the end of the run would delete unless they are kept.
    QStringList unsavedCaptures() const;
    // Where captures held with saving off go when they are kept: the shoot
    // folder, or the output folder while no shoot is named.
    QString keepFolder() const { return hasShoot() ? shootDir() : outputDir_; }
    // Decides on a capture that stands in for its shot (below) now, as its
    // timer would: no file in the local format came with it. For tests.
    void settlePendingShot();

    // Devices and connection.
    QCoro::Task<> refreshDevices();
    void selectDevice(std::optional<QString> id);
    QCoro::Task<> setShowSimulators(bool on);
    QCoro::Task<> connect();
    QCoro::Task<> disconnect();
    QCoro::Task<> capture();
    QCoro::Task<> toggleLiveView();
    QCoro::Task<> setProperty(wire::PropertyKind kind, int64_t value);
    void report(const QString& message, bool error = false);
    // The same for a line that holds only as long as `holds` says.
    void reportHolding(const QString& message, bool error, LogHolds holds);
    // A line of both languages, so that the log keeps its other form.
    void reportLine(const tether_text::Line& line, bool error = false);

    // Saving rules.
    void setUploadHook(UploadHook hook) { uploadHook_ = std::move(hook); }
    void releaseUpload(const QString& path);
    QCoro::Task<> setSaveLocally(bool on);
    QCoro::Task<> setLocalFormat(PhotoFormat format);
    QCoro::Task<> setAutoSelectNewest(bool on);
    static QString formatSize(qint64 bytes);

    // Folders, photo list, selection and rotations.
    QCoro::Task<> setOutputDir(QString dir);
    QCoro::Task<> setShootName(QString name);
    QCoro::Task<> setNameTemplate(QString nameTemplate);
    QCoro::Task<> reloadPhotos();
    void selectPhoto(qsizetype index);
    void step(qsizetype delta);
    void rotate(int delta);
    int rotationOf(const QString& path) const;
    QCoro::Task<> setAutoRotateLiveView(bool on);
    QCoro::Task<int> deletePhotos(QStringList paths);
    QCoro::Task<int> movePhotos(QStringList paths, QString folder);
    // Runs a pending folder change now, as the 300 ms timer would; does
    // nothing when none is pending. For tests, which drive the timer.
    QCoro::Task<> fireFolderTimer();

    // Getters.
    const std::vector<CameraChoice>& devices() const { return devices_; }
    const std::optional<QString>& selectedDeviceId() const { return selectedDeviceId_; }
    ConnectionStatus status() const { return status_; }
    const std::optional<wire::ConnectedCamera>& camera() const { return camera_; }
    const std::vector<wire::CameraPropertyInfo>& properties() const { return properties_; }
    bool liveView() const { return liveView_; }
    // Whether live view can be switched: connected to a camera that has it.
    bool liveViewPossible() const {
        return status_ == ConnectionStatus::connected && camera_ && camera_->supports_live_view;
    }
    const std::optional<QByteArray>& frame() const { return frame_; }
    std::optional<int> orientation() const { return orientation_; }
    bool capturing() const { return capturing_; }
    const std::optional<QString>& downloading() const { return downloading_; }
    const QString& outputDir() const { return outputDir_; }
    const QString& shootName() const { return shootName_; }
    // What the screen tells of captures kept away from their folder or
    // moving; none when nothing is to be told (captureNoticeChanged).
    const std::optional<CaptureNotice>& captureNotice() const { return notice_; }
    // The queue of file moves, for tests.
    CaptureMoves& moves() { return moves_; }
    // The shoot name as it is being typed, before it is taken (Enter, or
    // the field left): what the connection card says and whether Connect
    // is on follow it, as the field's own message does. Notifies when what
    // the name gives changes (a folder, none, too long by so many).
    void setShootNameDraft(const QString& text);
    // The name typed while it differs from the one taken; none otherwise.
    const std::optional<QString>& shootNameDraft() const { return shootNameDraft_; }
    QString shootNameAsTyped() const { return shootNameDraft_.value_or(shootName_); }
    const QString& nameTemplate() const { return nameTemplate_; }
    bool saveLocally() const { return saveLocally_; }
    PhotoFormat localFormat() const { return localFormat_; }
    const UploadHook& uploadHook() const { return uploadHook_; }
    const QString& tempDir() const { return tempDir_; }
    const QSet<QString>& keptForUpload() const { return keptForUpload_; }
    const QSet<QString>& notSavedExtensions() const { return notSavedExtensions_; }
    bool showSimulators() const { return showSimulators_; }
    bool autoSelectNewest() const { return autoSelectNewest_; }
    const QStringList& photos() const { return photos_; }
    std::optional<qsizetype> selectedIndex() const { return selectedIndex_; }
    const QMap<QString, int>& rotations() const { return rotations_; }
    int liveViewRotation() const { return liveViewRotation_; }
    bool autoRotateLiveView() const { return autoRotateLiveView_; }
    const std::vector<LogEntry>& log() const { return log_; }
    const std::optional<QString>& watchedDir() const { return watchedDir_; }
    const QTimer& folderTimer() const { return folderTimer_; }
    SelectedPhotoNotifier& selectedPhotoNotifier();

    // Connects `slot` to each of the signals listed: a view that shows
    // several kinds of state is called once for each kind that changed.
    using Change = void (TetherController::*)();
    template <class Receiver, class Slot>
    void onChanges(std::initializer_list<Change> changes, const Receiver* receiver, Slot slot) {
        for (Change change : changes) QObject::connect(this, change, receiver, slot);
    }

    // A shoot name is set whose folder can be made: not empty, not too long.
    bool hasShoot() const { return givesShoot(shootName_); }
    // Whether `name` would give a shoot folder that can be made here.
    bool givesShoot(const QString& name) const {
        return !shootFolderName(name).isEmpty() && shootNameExcess(name, outputDir_) == 0;
    }
    QString shootDir() const;
    QString captureDir() const { return saveLocally_ ? shootDir() : tempDir_; }
    // Where the camera library keeps a capture its folder refused (a full
    // disk): "Kiravo/Kept" in the user's state folder ($XDG_STATE_HOME,
    // else ~/.local/state), one folder per shoot folder. Such a capture is
    // listed with its folder's photos, and moved into that folder once a
    // capture saves there, at connect, and at the next start, which says
    // where any still kept are. Empty when no state folder is known.
    static QString keptCapturesDir();
    // "Not uploaded" ("Niet geüpload") in the output folder, beside the
    // shoot folder: where captures whose upload never ended are kept. The
    // one of the two names that is there already, whatever the language.
    QString notUploadedDir() const;
    std::optional<QString> selectedPhoto() const;

    static constexpr int kLogLimit = 200;
    static constexpr qsizetype kUnsavedLimit = 50;
    static constexpr int kFolderDebounceMs = 300;
    // How long a capture the local format refuses waits for its shot's file
    // in the format while the camera announces nothing more. The camera
    // library downloads a shot's files one after the other and says so as
    // each begins ("downloading"), so the other file of a RAW + JPEG pair is
    // announced well within this; an announced file is waited for until it
    // is saved.
    static constexpr int kStandInWaitMs = 1500;
    static QString defaultNameTemplate() { return QStringLiteral("{date}-{title}-{seq}"); }
    // $HOME (else $USERPROFILE)/Pictures/Kiravo, else Documents/Kiravo.
    static QString defaultOutputDir();

signals:
    // What changed. Each step of the controller emits these once its state
    // is whole again, each kind at most once per step, in this order.
    void devicesChanged();     // devices(), selectedDeviceId()
    void statusChanged();      // status(), camera()
    void propertiesChanged();  // properties() (a new report of the camera)
    // liveView() switched, or the turns it is shown with: liveViewRotation(),
    // autoRotateLiveView().
    void liveViewChanged();
    void liveFrameChanged();  // frame(), orientation(): many times a second
    void captureChanged();    // capturing(), downloading()
    // The user's choices: outputDir(), shootName(), nameTemplate(),
    // saveLocally(), localFormat(), autoSelectNewest(), autoRotateLiveView(),
    // showSimulators().
    void settingsChanged();
    void photosChanged();     // photos()
    void rotationsChanged();  // rotations()
    // selectedIndex() or selectedPhoto(), told only when one of them is
    // other than at the last step.
    void selectionChanged();
    void logChanged();  // log(): new lines
    void captureNoticeChanged();  // captureNotice()
    // The folders of runs that ended without a quit were finished
    // (returnKeptCaptures): the new paths of the captures held for an
    // upload that never ended, now in notUploadedDir().
    void notUploadedKeptAtStart(const QStringList& paths);
    // Every capture that was listed or kept in the temporary folder for its
    // upload; queued, so it arrives after the controller's current step.
    void photoSaved(const QString& path);
    // A listed capture's file moved (held with saving off, now kept in the
    // shoot folder); queued as photoSaved is, so it follows the path's
    // photoSaved.
    void photoMoved(const QString& from, const QString& to);

private:
    // The kinds of change a step has made so far, told by _notify.
    struct Changed {
        enum : unsigned {
            devices = 1u << 0,
            status = 1u << 1,
            properties = 1u << 2,
            liveView = 1u << 3,
            liveFrame = 1u << 4,
            capture = 1u << 5,
            settings = 1u << 6,
            photos = 1u << 7,
            rotations = 1u << 8,
            log = 1u << 9,
            notice = 1u << 10,
            selection = 1u << 11,  // found by _notify itself
        };
    };
    void _mark(unsigned changed) { pending_ |= changed; }
    // The end of a step: marks `changed`, sets the selected-photo notifier,
    // then emits one signal for each kind marked since the last step.
    void _notify(unsigned changed = 0);

    // Connection and events.
    void _takeDevices(const std::vector<wire::CameraDevice>& cameras);
    void _log(const QString& message, bool error = false);
    void _log(const tether_text::Line& line, bool error = false);
    void _resetConnection();
    void _onEvent(const wire::CameraEvent& event);
    void _onConnectionLost(CameraConnection* connection, const tether_text::Line& line);
    QString _template() const;

    // Saving rules.
    void _onSaved(const QString& path, const QString& cameraName, qint64 size);
    void _onDownloading(const QString& cameraName);
    void _logSaved(const QString& path, qint64 size);
    void _logHeld(const QString& path, qint64 size, bool forUpload);
    // Not a coroutine: its jobs are made outside one (GCC 12).
    QCoro::Task<> _keepUnsaved(const QStringList& paths, bool told = true);
    QCoro::Task<> _galleryMoves(const QStringList& moving, std::vector<HeldCopy> held, const QString& folder,
                                QSet<QString>& moved);
    void _keepUnsavedAtQuit();
    void _addUnsavedKept(const QString& folder, qint64 kept);
    void _logUnsavedKeptAtQuit();
    void _refuse(const QString& path, bool keep);
    void _settleStandIn(bool replaced);
    void _keepHeldAtQuit(QStringList held);
    void _addPhoto(const QString& path);
    void _pruneUnsaved();
    void _moveToTemp(const QString& path);
    void _publish(const QString& path);
    void _hold(const QString& path);
    void _markNotHeld(const QString& path) const;
    void _unmarkNotHeld(const QString& path) const;
    bool _inTempDir(const QString& path) const;
    // Logs what was kept and gives the lines.
    std::vector<tether_text::Line> _logKept(const tether_files::KeptCaptures& kept);
    tether_files::KeptCaptures _withKeptAtQuit(tether_files::KeptCaptures rescued);
    tether_files::KeptCaptures _takeKeptAtQuit();

    // Captures the capture folder refused, kept in keptCapturesDir().
    void _onKept(const wire::SavedPhotoInfo& photo);
    bool _isKept(const QString& path) const;
    // The listing with the kept captures of `folder`, put in order off the UI thread.
    QFuture<QStringList> _withKept(QStringList listed, const QString& folder) const;
    void _returnKept(const QString& folder);
    void _runReturns(std::optional<QString> only, bool atStart);
    void _finishEndedRuns();
    void _followMove(const QString& from, const QString& to);
    void _noteOutputUsed(const QString& dir);
    // Captures held in memory.
    bool _takeHeld(const wire::SavedPhotoInfo& photo);
    std::vector<HeldCopy> _heldCopiesFor(const std::optional<QString>& folder) const;
    void _releaseHeld(const QString& path);
    void _followHeld(const QString& from, const QString& to);
    void _writeHeldAtQuit();
    void _setNotice(CaptureNotice::Kind kind, const tether_text::Line& text);
    void _clearNotice();
    void _notifyLater();
    void _movesStarting(int count, const QString& folder);
    void _onMovingTimer();
    bool _movesEnded();

    // Photo list and folders.
    bool _shootDirReachable() const;
    void _watchFolder();
    void _stopWatch();
    void _onFolderEvent();
    QCoro::Task<> _onFolderChanged();
    void _setPhotos(QStringList photos);
    void _loadRotations(const std::optional<QString>& json);
    void _storeRotations();
    void _loadShotNumbers(const std::optional<QString>& json);
    // The highest shot number the current shoot has taken, for the camera
    // library's numbering; 0 when none is known.
    quint64 _numberedAfter() const;
    void _noteShotNumber(quint64 seq);
    void _dropPhotos(const QSet<QString>& paths);

    CameraBridge& bridge_;
    PreferenceStore& preferences_;
    FolderWatcher* folders_;
    QString tempBase_;
    Clock clock_ = [] { return QDateTime::currentDateTime(); };

    std::vector<CameraChoice> devices_;
    std::optional<QString> selectedDeviceId_;
    ConnectionStatus status_ = ConnectionStatus::disconnected;
    std::optional<wire::ConnectedCamera> camera_;
    std::vector<wire::CameraPropertyInfo> properties_;
    bool liveView_ = false;
    std::optional<QByteArray> frame_;
    std::optional<int> orientation_;
    bool capturing_ = false;
    std::optional<QString> downloading_;
    QString outputDir_;
    QString shootName_;
    std::optional<QString> shootNameDraft_;
    QString nameTemplate_ = defaultNameTemplate();
    bool saveLocally_ = true;
    PhotoFormat localFormat_ = PhotoFormat::both;
    UploadHook uploadHook_;
    QString tempDir_;
    QSet<QString> keptForUpload_;
    QSet<QString> notSavedExtensions_;
    // The capture the local format refuses while nothing else of its shot
    // is kept: listed, and decided on when the shot's file in the format
    // comes (it then goes), another shot comes, the camera goes or the timer
    // ends (it then stays, and the log says why).
    struct StandIn {
        QString path;
        QString shot;
        bool keep = false;  // what the upload hook said
        qint64 size = 0;
        QString cameraStem;  // the camera's file name without its extension
    };
    std::optional<StandIn> standIn_;
    // Captures the capture folder refused, where they are kept instead.
    QSet<QString> refused_;
    // Output folders this program saved into, newest first
    // (tether_pref::outputDirsUsed): kept captures go back only into their
    // shoot folders.
    QStringList outputsUsed_;
    // Other runs' folders that init found, finished by returnKeptCaptures.
    QStringList endedRuns_;
    // What the last quit kept, told with what finishing them keeps.
    std::optional<tether_files::KeptCaptures> keptAtQuit_;
    bool startReturnsDone_ = false;
    // Shoot folders with a return of kept captures started, and whether
    // it has begun (its listing of the kept folders made).
    QHash<QString, std::shared_ptr<std::atomic_bool>> returnsQueued_;
    std::optional<CaptureNotice> notice_;
    bool notifyQueued_ = false;
    // Captures held in memory by path (/proc/<pid>/fd/<n>): the name they
    // would have had, the folder they belong in, the descriptor owned here.
    struct Held {
        QString name;
        QString shoot;
        int fd = -1;
    };
    QHash<QString, Held> heldInMemory_;
    // A move that takes a while is told: after this long, with its count.
    static constexpr int kMovingNoticeMs = 300;
    QTimer movingTimer_;
    tether_text::Line movingLine_;
    bool movingShown_ = false;
    // Extensions whose stand-ins were kept and told of, per choice of format.
    QSet<QString> keptExtensions_;
    QTimer standInTimer_;
    // The shot of the last capture kept (folder and name without extension).
    QString keptShot_;
    tether_files::RunLock runLock_;
    UnsavedAtQuit unsavedAtQuit_ = UnsavedAtQuit::keep;
    bool showSimulators_ = true;
    bool autoSelectNewest_ = true;
    QStringList photos_;
    std::optional<qsizetype> selectedIndex_;
    QMap<QString, int> rotations_;
    // tether_pref::shotNumbers: shoot folder name -> highest shot number.
    QMap<QString, quint64> shotNumbers_;
    int liveViewRotation_ = 0;
    bool autoRotateLiveView_ = true;
    std::vector<LogEntry> log_;
    std::unique_ptr<CameraConnection> eventSubscription_;
    std::optional<QString> watchedDir_;
    std::unique_ptr<FolderWatch> watchSubscription_;
    QTimer folderTimer_;
    std::unique_ptr<SelectedPhotoNotifier> selectedPhotoNotifier_;
    unsigned pending_ = 0;
    // The selection as the last step told it.
    std::optional<qsizetype> toldIndex_;
    std::optional<QString> toldPhoto_;
    // Last, so that it goes first: a move under way ends before the state
    // it reports to does.
    CaptureMoves moves_;
};
