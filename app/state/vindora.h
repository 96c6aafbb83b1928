// The one owner of everything the Vindora service means to the running
// program: the sign-in (its token in the system's secret store), the
// account's galleries, the gallery new captures go to, JPEG or RAW, whether
// new captures are uploaded at all, and the upload queue with its single
// runner. Fed by the tether controller's photo-saved stream and upload hook;
// every sign-in event, upload and failure becomes an activity-log line.
// Everything here runs on the UI thread.
#pragma once

#include "state/preferences.h"
#include "state/tether_controller.h"
#include "state/vindora_token_store.h"
#include "vindora/vindora_api.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

enum class UploadState { queued, uploading, done, failed };

enum class UploadFormat { jpeg, raw };

// "JPEG" or "RAW", as shown and logged.
QString uploadFormatLabel(UploadFormat format);
// "jpeg" or "raw", as stored.
QString uploadFormatName(UploadFormat format);
std::optional<UploadFormat> uploadFormatByName(const std::optional<QString>& name);
// JPEG: a .jpg or .jpeg file. RAW: a RAW file the service takes (not CRW).
bool uploadFormatAccepts(UploadFormat format, const QString& path);

// One queued capture, changed in place by the runner and by retryFailed.
struct UploadItem {
    quint64 id = 0;  // stable while the item is queued
    QString path;
    VindoraGallery gallery;  // the one chosen when the capture arrived
    UploadState state = UploadState::queued;
    std::optional<QString> error;  // why the last attempt failed
    double progress = 0;           // 0..1 of the current or last attempt
};

// What a test replaces: the service's address, the client's options and
// the secret store. By default the built-in address and the system's
// secret store.
struct VindoraSetup {
    QString baseUrl = VindoraApi::builtInBaseUrl();
    VindoraApi::Options api{};
    std::unique_ptr<SecureTokenStore> tokens;
};

class VindoraController : public QObject {
    Q_OBJECT
public:
    VindoraController(TetherController& tether, PreferenceStore& preferences, VindoraSetup setup = {},
                      QObject* parent = nullptr);
    ~VindoraController() override;

    // Reads the preferences and the saved sign-in, hooks into the tether
    // controller, and loads the galleries when signed in. Never fails.
    QCoro::Task<> init();
    // Throws VindoraException with a text for the sign-in form.
    QCoro::Task<> signIn(QString email, QString password);
    // Always completes locally, whether or not the service is reached.
    QCoro::Task<> signOut();
    // A failure ends up in galleryError(), not thrown.
    QCoro::Task<> refreshGalleries();
    QCoro::Task<> selectGallery(VindoraGallery gallery);
    // Makes the gallery, puts it first in the list and selects it. Throws
    // VindoraException.
    QCoro::Task<VindoraGallery> createGallery(QString name, QString shootdate, QString type);
    QCoro::Task<> setFormat(UploadFormat format);
    // Queues nothing and starts nothing.
    QCoro::Task<> setAutoUpload(bool on);
    // Every failed item is queued again; starts the runner.
    void retryFailed();

    const QString& email() const { return email_; }
    const std::optional<VindoraAccount>& account() const { return account_; }
    bool signingIn() const { return signingIn_; }
    const std::vector<VindoraGallery>& galleries() const { return galleries_; }
    bool loadingGalleries() const { return loadingGalleries_; }
    const std::optional<QString>& galleryError() const { return galleryError_; }
    const std::optional<VindoraGallery>& gallery() const { return gallery_; }
    UploadFormat uploadFormat() const { return uploadFormat_; }
    bool autoUpload() const { return autoUpload_; }
    const std::vector<UploadItem>& queue() const { return queue_; }
    const QString& baseUrl() const { return api_->baseUrl(); }

    qsizetype pending() const;
    qsizetype failed() const;
    qsizetype done() const;
    // The first item being sent, if any.
    const UploadItem* current() const;
    // Signed in, a gallery chosen and uploading switched on.
    bool active() const { return account_ && gallery_ && autoUpload_; }

    // Beyond this, each new capture drops the oldest uploaded item.
    static constexpr qsizetype kQueueLimit = 500;

signals:
    void changed();

private:
    static QString _deviceName();
    static QString _signInMessage(const VindoraException& e);
    QCoro::Task<> _forget();
    QCoro::Task<bool> _handleAuthError(VindoraException e);
    void _onPhotoSaved(const QString& path);
    QCoro::Task<> _pump();
    UploadItem* _item(quint64 id);
    void _report(const QString& message, bool error = false) { tether_.report(message, error); }

    TetherController& tether_;
    PreferenceStore& prefs_;
    std::unique_ptr<SecureTokenStore> tokens_;
    std::unique_ptr<VindoraApi> api_;

    QString email_;
    std::optional<VindoraAccount> account_;
    // Counts sign-ins and sign-outs; a gallery list asked for under an
    // earlier one is dropped.
    quint64 session_ = 0;
    bool signingIn_ = false;
    std::vector<VindoraGallery> galleries_;
    bool loadingGalleries_ = false;
    std::optional<QString> galleryError_;
    std::optional<VindoraGallery> gallery_;
    UploadFormat uploadFormat_ = UploadFormat::jpeg;
    bool autoUpload_ = true;
    std::vector<UploadItem> queue_;
    quint64 nextId_ = 1;
    bool pumping_ = false;
    QSet<QString> refusedTypes_;
};
