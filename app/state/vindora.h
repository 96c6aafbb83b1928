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
#include "state/vindora_unsent.h"
#include "vindora/vindora_api.h"

#include <QCoroTask>
#include <QObject>
#include <QSet>
#include <QString>

#include <chrono>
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

class AppLocalizations;

// "The gallery Wedding no longer exists on Vindora; choose another gallery".
QString goneGalleryText(const AppLocalizations& strings, const QString& name);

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
// secret store, under the key of the settings folder in use.
struct VindoraSetup {
    QString baseUrl = VindoraApi::builtInBaseUrl();
    VindoraApi::Options api{};
    // This settings folder's token.
    std::unique_ptr<SecureTokenStore> tokens;
    // The token every folder shared in earlier versions: read when this
    // folder has none of its own yet its settings say it was signed in;
    // deleted only when it is the token this folder signs out. None with
    // a store of the test's own and no shared one given.
    std::unique_ptr<SecureTokenStore> sharedTokens;
    // How long the secret store may take to answer: to give the saved
    // sign-in at start, and to keep a new one at sign-in. A store that does
    // not answer in time (a Secret Service that hangs) leaves the account
    // signed out for this run at start, or signed in for this run only at
    // sign-in; a late answer at start is ignored.
    std::chrono::milliseconds signInCheckLimit = std::chrono::seconds(5);
    // Whether init() starts reading the saved sign-in itself. Start-up turns
    // it off and calls startSignInCheck() once the window is on screen.
    bool checkSignInAtInit = true;
    // The record of the uploads not yet sent (UnsentUploads), which the next
    // start names; empty: none. Start-up gives UnsentUploads::besideSettings().
    QString unsentRecord;
};

class VindoraController : public QObject {
    Q_OBJECT
public:
    VindoraController(TetherController& tether, PreferenceStore& preferences, VindoraSetup setup = {},
                      QObject* parent = nullptr);
    ~VindoraController() override;

    // Reads the preferences, hooks into the tether controller and starts the
    // check of the saved sign-in (see VindoraSetup::checkSignInAtInit),
    // without waiting for it. Never fails.
    QCoro::Task<> init();
    // Reads the saved sign-in from the secret store, within the setup's time
    // limit, and loads the galleries when signed in. Runs once; later calls
    // do nothing. signInChecked() follows, answered or not.
    void startSignInCheck();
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
    // From init until the secret store has answered about the saved sign-in
    // (or the time limit has passed): whether there is an account is not
    // known yet.
    bool checkingSignIn() const { return checkingSignIn_; }
    // What the settings say about the sign-in beside the form or the account:
    // a sign-in kept for this run only, or one that has to be given again.
    // None once a sign-in was kept, and after a sign-out.
    const std::optional<QString>& signInNotice() const { return signInNotice_; }
    // The secret store failed this run, reading the saved sign-in or keeping
    // a new one: its error. A sign-in then lasts for this run only. None
    // once it has kept one.
    const std::optional<QString>& keychainProblem() const { return keychainProblem_; }
    const std::vector<VindoraGallery>& galleries() const { return galleries_; }
    bool loadingGalleries() const { return loadingGalleries_; }
    const std::optional<QString>& galleryError() const { return galleryError_; }
    const std::optional<VindoraGallery>& gallery() const { return gallery_; }
    // The service answered an upload into the chosen gallery that it has no
    // such gallery, and no list loaded since has it: another must be
    // chosen. It stays chosen until then.
    bool galleryGone() const { return gallery_ && goneGalleries_.contains(gallery_->id); }
    // The gallery list was loaded before the service last said a gallery is
    // gone: a picker opened now loads it again.
    bool galleriesStale() const { return galleriesStale_; }
    UploadFormat uploadFormat() const { return uploadFormat_; }
    bool autoUpload() const { return autoUpload_; }
    const std::vector<UploadItem>& queue() const { return queue_; }
    const QString& baseUrl() const { return api_->baseUrl(); }
    // What the last run left unsent is still being read, or waits to be
    // named until the window is up and the saved sign-in checked.
    bool namingLeftUnsent() const { return readingLeftUnsent_ || leftUnsent_.has_value(); }

    qsizetype pending() const;
    qsizetype failed() const;
    qsizetype done() const;
    // Items queued while no one is signed in: they wait for the next sign-in
    // and nothing is being sent.
    qsizetype waitingForSignIn() const { return account_ ? 0 : pending(); }
    // The first item being sent, if any.
    const UploadItem* current() const;
    // New captures are queued: a gallery chosen, uploading switched on, and
    // signed in, or the sign-in expired in this run (what is queued then
    // waits for the next sign-in). After a sign-out nothing is queued.
    bool active() const { return (account_ || signInExpired_) && gallery_ && autoUpload_; }

    // Beyond this, each new capture drops the oldest uploaded item.
    static constexpr qsizetype kQueueLimit = 500;

signals:
    void changed();
    // The check of the saved sign-in ended: answered, failed or timed out.
    void signInChecked();

private:
    static QString _deviceName();
    static QString _signInMessage(const VindoraException& e);
    QCoro::Task<> _readSavedSignIn(quint64 session);
    // Keeps the new sign-in's token in the secret store, within the limit;
    // says on screen when it could not.
    QCoro::Task<> _keepToken();
    QString _limitText() const;
    // Says on screen, once until a capture is queued again, that a capture
    // made with local saving off is not being uploaded and so not kept.
    void _warnNotKept(const QString& path);
    void _endSignInCheck();
    // `givenUp` is the token of the sign-in that ends, if any.
    QCoro::Task<> _forget(std::optional<QString> givenUp);
    // Deletes the shared token when it is `token`.
    QCoro::Task<> _dropSharedCopy(QString token);
    QCoro::Task<bool> _handleAuthError(VindoraException e);
    void _onPhotoSaved(const QString& path);
    void _onPhotoMoved(const QString& from, const QString& to);
    // This settings folder holds a sign-in of the service in use (its
    // account name; the token is in the keychain).
    bool _signInSaved() const;
    // The items not uploaded, as the record keeps them.
    std::vector<UnsentUpload> _unsentUploads() const;
    // Records what is unsent, once the current step is done.
    void _recordUnsent();
    // Names what the last run left unsent, once it is read, the window is
    // up (startSignInCheck) and the saved sign-in is checked.
    QCoro::Task<> _readLeftUnsent();
    void _nameLeftUnsent();
    QCoro::Task<> _pump();
    // An upload into `gallery` was answered 404: the service has no such
    // gallery (deleted there, or not this account's). Loads the list again
    // and says so when the chosen gallery is not in it.
    QCoro::Task<> _galleryGone(VindoraGallery gallery);
    UploadItem* _item(quint64 id);
    void _report(const QString& message, bool error = false) { tether_.report(message, error); }
    void _report(const tether_text::Line& line, bool error = false) { tether_.reportLine(line, error); }

    TetherController& tether_;
    PreferenceStore& prefs_;
    std::unique_ptr<SecureTokenStore> tokens_;
    std::unique_ptr<SecureTokenStore> sharedTokens_;
    std::unique_ptr<VindoraApi> api_;

    QString email_;
    std::optional<VindoraAccount> account_;
    // Counts sign-ins and sign-outs; a gallery list asked for under an
    // earlier one is dropped.
    quint64 session_ = 0;
    bool signingIn_ = false;
    bool checkingSignIn_ = false;
    bool signInCheckStarted_ = false;
    bool serverChanged_ = false;
    std::optional<QString> signInNotice_;
    std::optional<QString> keychainProblem_;
    // The last sign-in ended by the service refusing its token, not by a
    // sign-out.
    bool signInExpired_ = false;
    bool warnedNotKept_ = false;
    std::chrono::milliseconds signInCheckLimit_;
    bool checkSignInAtInit_;
    std::vector<VindoraGallery> galleries_;
    bool loadingGalleries_ = false;
    std::optional<QString> galleryError_;
    std::optional<VindoraGallery> gallery_;
    // Ids of galleries the service said it does not have, until a list
    // shows them again or the sign-in ends.
    QSet<QString> goneGalleries_;
    bool galleriesStale_ = false;
    // Counts the galleries found gone; a list load asked for before the
    // latest leaves the list stale.
    quint64 goneAnswers_ = 0;
    UploadFormat uploadFormat_ = UploadFormat::jpeg;
    bool autoUpload_ = true;
    std::vector<UploadItem> queue_;
    quint64 nextId_ = 1;
    bool pumping_ = false;
    // Set while the controller is being destroyed.
    bool closing_ = false;
    QSet<QString> refusedTypes_;
    UnsentUploads unsent_;
    bool recordQueued_ = false;
    bool toldRecordFailure_ = false;
    bool readingLeftUnsent_ = false;
    std::optional<UnsentUploads::Left> leftUnsent_;
};
