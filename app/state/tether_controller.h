// The one owner of everything about the camera on the application side: the
// cameras offered, the connection, the camera's properties and live view,
// the saving rules, the photos of the capture folder with the selection and
// rotations, and the activity log. Every change ends with changed(). All of
// it lives on the UI thread.
#pragma once

#include "bridge_client/camera_bridge.h"
#include "state/photo_format.h"
#include "state/preferences.h"
#include "state/tether_files.h"
#include "state/tether_folder_watch.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

// A camera offered for connection. `name` is the library's display name.
struct CameraChoice {
    QString id;
    QString name;
    bool simulated = false;
    bool operator==(const CameraChoice&) const = default;
};

enum class ConnectionStatus { disconnected, connecting, connected };

// One activity-log line; its text keeps the language it was made in.
struct LogEntry {
    QDateTime time;
    QString message;
    bool error = false;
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
    QCoro::Task<> init();
    // Where init looks for the temporary folder's parent; tests point it
    // elsewhere. Defaults to the user's temporary directory.
    void setTempBase(const QString& dir) { tempBase_ = dir; }
    // The time init judges other runs' folders by; tests move it on.
    using Clock = std::function<QDateTime()>;
    void setClock(Clock clock) { clock_ = std::move(clock); }
    // Called once as the program quits. The upload queue ends with the
    // program and a later start sweeps this run's temporary folder, so every
    // capture still held for its upload whose file is only there moves into
    // notUploadedDir() under a free name; the next start's activity log says
    // where (or why one could not move, and where it still is).
    void keepNotUploaded();

    void notifyListeners();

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

    bool hasShoot() const { return !shootFolderName(shootName_).isEmpty(); }
    QString shootDir() const;
    QString captureDir() const { return saveLocally_ ? shootDir() : tempDir_; }
    // "Not uploaded" ("Niet geüpload") in the output folder, beside the
    // shoot folder: where captures whose upload never ended are kept.
    QString notUploadedDir() const;
    std::optional<QString> selectedPhoto() const;

    static constexpr int kLogLimit = 200;
    static constexpr qsizetype kUnsavedLimit = 50;
    static constexpr int kFolderDebounceMs = 300;
    static QString defaultNameTemplate() { return QStringLiteral("{date}-{title}-{seq}"); }
    // $HOME (else $USERPROFILE)/Pictures/Kiravo, else Documents/Kiravo.
    static QString defaultOutputDir();

signals:
    void changed();
    // Every capture that was listed or kept in the temporary folder for its
    // upload; queued, so it arrives after the controller's current step.
    void photoSaved(const QString& path);

private:
    // Connection and events.
    void _takeDevices(const std::vector<wire::CameraDevice>& cameras);
    void _log(const QString& message, bool error = false);
    void _resetConnection();
    void _onEvent(const wire::CameraEvent& event);
    void _onConnectionLost(CameraConnection* connection, const QString& line);
    QString _template() const;

    // Saving rules.
    void _onSaved(const QString& path);
    void _addPhoto(const QString& path);
    void _pruneUnsaved();
    std::optional<QString> _moveToTemp(const QString& path);
    void _publish(const QString& path);
    void _hold(const QString& path);
    void _markNotHeld(const QString& path) const;
    void _unmarkNotHeld(const QString& path) const;
    bool _inTempDir(const QString& path) const;
    void _logKept(const tether_files::KeptCaptures& kept);
    void _logKept(tether_files::KeptCaptures atQuit, tether_files::KeptCaptures rescued);
    tether_files::KeptCaptures _takeKeptAtQuit();

    // Photo list and folders.
    bool _shootDirReachable() const;
    void _watchFolder();
    void _stopWatch();
    void _onFolderEvent();
    QCoro::Task<> _onFolderChanged();
    void _loadRotations(const std::optional<QString>& json);
    void _storeRotations();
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
    QString nameTemplate_ = defaultNameTemplate();
    bool saveLocally_ = true;
    PhotoFormat localFormat_ = PhotoFormat::both;
    UploadHook uploadHook_;
    QString tempDir_;
    QSet<QString> keptForUpload_;
    QSet<QString> notSavedExtensions_;
    bool showSimulators_ = true;
    bool autoSelectNewest_ = true;
    QStringList photos_;
    std::optional<qsizetype> selectedIndex_;
    QMap<QString, int> rotations_;
    int liveViewRotation_ = 0;
    bool autoRotateLiveView_ = true;
    std::vector<LogEntry> log_;
    std::unique_ptr<CameraConnection> eventSubscription_;
    std::optional<QString> watchedDir_;
    std::unique_ptr<FolderWatch> watchSubscription_;
    QTimer folderTimer_;
    std::unique_ptr<SelectedPhotoNotifier> selectedPhotoNotifier_;
};
