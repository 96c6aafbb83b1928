// VindoraController: start, sign-in and sign-out, galleries and the upload
// settings. The queue and its runner are in vindora_queue.cpp.
#include "state/vindora.h"

#include "base/async.h"
#include "l10n/app_localizations.h"
#include "state/photo_format.h"
#include "state/tether_text.h"

#include <QPointer>
#include <QSysInfo>
#include <QTimer>

using tether_text::line;

namespace {

// The controller's preferences. The token is never among them: it lives in
// the secret store under this settings folder's key; the password is never
// kept.
namespace pref {
const QString email = QStringLiteral("vindora.email");
const QString accountName = QStringLiteral("vindora.accountName");
// The base address the saved sign-in belongs to.
const QString server = QStringLiteral("vindora.server");
const QString galleryId = QStringLiteral("vindora.galleryId");
const QString galleryName = QStringLiteral("vindora.galleryName");
const QString uploadFormat = QStringLiteral("vindora.uploadFormat");
const QString autoUpload = QStringLiteral("vindora.autoUpload");
}  // namespace pref

QString _failureText(const std::exception& e) { return QString::fromUtf8(e.what()); }

// A sentence shown alone, as an activity line: "Vindora: the saved ...".
QString _asLogLine(const QString& sentence) {
    return QStringLiteral("Vindora: ") + sentence.left(1).toLower() + sentence.mid(1);
}

}  // namespace

QString uploadFormatLabel(UploadFormat format) {
    return format == UploadFormat::raw ? QStringLiteral("RAW") : QStringLiteral("JPEG");
}

QString uploadFormatName(UploadFormat format) {
    return format == UploadFormat::raw ? QStringLiteral("raw") : QStringLiteral("jpeg");
}

std::optional<UploadFormat> uploadFormatByName(const std::optional<QString>& name) {
    if (name == QLatin1String("jpeg")) return UploadFormat::jpeg;
    if (name == QLatin1String("raw")) return UploadFormat::raw;
    return std::nullopt;
}

QString goneGalleryText(const AppLocalizations& s, const QString& name) {
    return tether_text::fill(s.pick("The gallery {name} no longer exists on Vindora; choose another gallery",
                                    "De galerij {name} bestaat niet meer op Vindora; kies een andere galerij"),
                             {{"name", name}});
}

bool uploadFormatAccepts(UploadFormat format, const QString& path) {
    if (format == UploadFormat::jpeg) return isJpegFile(path);
    return isRawFile(path) && vindoraAccepts(path);
}

VindoraController::VindoraController(TetherController& tether, PreferenceStore& preferences, VindoraSetup setup,
                                     QObject* parent)
    : QObject(parent), tether_(tether), prefs_(preferences), tokens_(std::move(setup.tokens)),
      sharedTokens_(std::move(setup.sharedTokens)), api_(std::make_unique<VindoraApi>(setup.baseUrl, setup.api)),
      signInCheckLimit_(setup.signInCheckLimit), checkSignInAtInit_(setup.checkSignInAtInit),
      unsent_(std::move(setup.unsentRecord)) {
    if (!tokens_) {
        // The folder of the preferences file, as the preference store opens it.
        tokens_ = std::make_unique<KeychainTokenStore>(SecureTokenStore::keyForSettings(preferencesFilePath()));
        if (!sharedTokens_) sharedTokens_ = std::make_unique<KeychainTokenStore>(SecureTokenStore::sharedKey());
    }
}

VindoraController::~VindoraController() {
    closing_ = true;
    // The hook refers to this controller; the tether controller outlives it.
    if (tether_.uploadHook()) tether_.setUploadHook({});
    // The calls under way end here, as cancelled, while all they touch still
    // stands; the upload runner then stops, leaving what it held to the
    // tether controller (kept as not uploaded at quit).
    api_.reset();
    // What is still unsent, for the next start to name: written before the
    // record goes.
    unsent_.keep(_unsentUploads());
}

QCoro::Task<> VindoraController::init() {
    email_ = prefs_.string(pref::email).value_or(QString());
    uploadFormat_ = prefs_.choice(pref::uploadFormat, [](const QString& name) { return uploadFormatByName(name); })
                        .value_or(UploadFormat::jpeg);
    autoUpload_ = prefs_.boolean(pref::autoUpload).value_or(true);
    if (auto id = prefs_.string(pref::galleryId))
        gallery_ = VindoraGallery{*id, prefs_.string(pref::galleryName).value_or(*id), QString(), std::nullopt, 0};
    connect(&tether_, &TetherController::photoSaved, this, &VindoraController::_onPhotoSaved, Qt::UniqueConnection);
    connect(&tether_, &TetherController::photoMoved, this, &VindoraController::_onPhotoMoved, Qt::UniqueConnection);
    unsent_.setFailureReport(this, [this](const tether_text::Line& error) {
        // Once a run: the next failure says no more.
        if (std::exchange(toldRecordFailure_, true)) return;
        _report(tether_text::Line{tether_text::fill(QStringLiteral("Vindora: cannot keep the list of uploads not yet "
                                                                   "sent ({error}), so the next start may not name "
                                                                   "them"),
                                                    {{"error", error.en}}),
                                  tether_text::fill(QStringLiteral("Vindora: kan de lijst van nog niet verstuurde "
                                                                   "uploads niet bewaren ({error}), dus de volgende "
                                                                   "start noemt ze misschien niet"),
                                                    {{"error", error.nl}}),
                                  {}},
                true);
    });
    // Before anything this run records.
    readingLeftUnsent_ = true;
    async::fireAndForget(_readLeftUnsent(), "Vindora unsent uploads");

    // A sign-in and gallery saved against another service mean nothing here.
    const bool serverChanged = prefs_.string(pref::server) != api_->baseUrl();
    if (serverChanged) {
        gallery_.reset();
        prefs_.remove(pref::galleryId);
        prefs_.remove(pref::galleryName);
    }
    tether_.setUploadHook([this](const QString& path) { return active() && uploadFormatAccepts(uploadFormat_, path); });

    serverChanged_ = serverChanged;
    checkingSignIn_ = true;
    if (checkSignInAtInit_) startSignInCheck();
    emit changed();
    co_return;
}

void VindoraController::startSignInCheck() {
    if (signInCheckStarted_) return;
    signInCheckStarted_ = true;
    // A secret store that never answers must not leave the account in doubt
    // for the whole run; what it says after the limit is not used.
    QTimer::singleShot(signInCheckLimit_, this, [this] {
        if (!checkingSignIn_) return;
        // Only where a sign-in was kept does it matter; a profile with
        // nothing saved hears of the keychain when it signs in.
        if (_signInSaved())
            _report(line("Vindora: the keychain did not answer within {seconds} s; not signed in for this run",
                         "Vindora: de sleutelhanger antwoordde niet binnen {seconds} s; niet aangemeld in deze sessie",
                         {{"seconds", _limitText()}}),
                    true);
        _endSignInCheck();
    });
    async::fireAndForget(_readSavedSignIn(session_), "Vindora saved sign-in");
}

QString VindoraController::_limitText() const {
    return QString::number(double(signInCheckLimit_.count()) / 1000.0, 'g', 4);
}

void VindoraController::_endSignInCheck() {
    checkingSignIn_ = false;
    emit changed();
    emit signInChecked();
    _nameLeftUnsent();
}

QCoro::Task<> VindoraController::_readSavedSignIn(quint64 session) {
    QPointer<VindoraController> self(this);
    std::optional<QString> token;
    std::optional<QString> readFailure;
    try {
        token = co_await tokens_->read();
    } catch (const std::exception& e) {
        readFailure = _failureText(e);
    }
    // Too late (the limit passed), or gone: nothing is changed or deleted
    // on the strength of this answer.
    if (!self || !checkingSignIn_) co_return;
    // Signed in here by an earlier version, which kept the token under the
    // key every folder shared: it is taken over as this folder's own. The
    // shared one stays for the other folders that may have used it; only
    // this folder's settings vouch that it was signed in, so a folder that
    // never was does not read it.
    const bool signedInHere = _signInSaved();
    if (!token && !readFailure && signedInHere && sharedTokens_ && session == session_) {
        try {
            token = co_await sharedTokens_->read();
        } catch (const std::exception& e) {
            readFailure = _failureText(e);
        }
        if (!self || !checkingSignIn_) co_return;
        // Not over a sign-in by hand made meanwhile.
        if (token && session == session_) {
            try {
                co_await tokens_->write(token);
            } catch (const std::exception&) {
                // Taken over at the next start instead.
            }
            if (!self || !checkingSignIn_) co_return;
        }
    }
    if (readFailure) keychainProblem_ = readFailure;
    // Said where a sign-in was kept; one that never signed in here hears of
    // it beside the sign-in form, and when it signs in.
    if (readFailure && signedInHere)
        _report(line("Vindora: the keychain could not give the saved sign-in, so you are not signed in for this run "
                     "(keychain error: {error})",
                     "Vindora: de sleutelhanger kon de opgeslagen aanmelding niet geven, dus je bent in deze sessie "
                     "niet aangemeld (fout van de sleutelhanger: {error})",
                     {{"error", *readFailure}}),
                true);
    // Signed in or out by hand meanwhile: that holds, not the stored token.
    if (session != session_) token.reset();
    // The last run ended signed in (its account is in the settings), but the
    // keychain holds no sign-in: it was never kept there, or was removed.
    if (!token && !readFailure && session == session_ && !serverChanged_ && prefs_.string(pref::accountName)) {
        prefs_.remove(pref::accountName);
        signInNotice_ = line("The saved Vindora sign-in of {email} is no longer in the keychain; sign in again",
                             "De opgeslagen Vindora-aanmelding van {email} staat niet meer in de sleutelhanger; meld "
                             "je opnieuw aan",
                             {{"email", email_}});
        _report(_asLogLine(*signInNotice_), true);
    }
    // Only this folder's own token goes: one saved against another service.
    if (token && serverChanged_) {
        try {
            co_await tokens_->write(std::nullopt);
        } catch (const std::exception&) {
            // Stale either way; the next sign-in overwrites it.
        }
        if (!self) co_return;
        prefs_.remove(pref::accountName);
        token.reset();
    }
    if (token) {
        api_->setToken(token);
        account_ = VindoraAccount{prefs_.string(pref::accountName).value_or(email_), email_};
        ++session_;
        async::fireAndForget(refreshGalleries(), "Vindora galleries");
    }
    _endSignInCheck();
}

bool VindoraController::_signInSaved() const {
    return !serverChanged_ && prefs_.string(pref::accountName).has_value();
}

QString VindoraController::_deviceName() {
    const QString host = QSysInfo::machineHostName();
    return host.isEmpty() ? QStringLiteral("Kiravo") : QStringLiteral("Kiravo on ") + host;
}

QString VindoraController::_signInMessage(const VindoraException& e) {
    const auto& s = currentStrings();
    if (e.code() == QLatin1String("invalid_credentials"))
        return s.pick("Wrong email or password. If you have not signed in on the Vindora website for a long time, do "
                      "that once first.",
                      "Onjuist e-mailadres of wachtwoord. Heb je je lang niet op de Vindora-website aangemeld, doe "
                      "dat dan eerst één keer.");
    if (e.code() == QLatin1String("rate_limited"))
        return s.pick("Too many sign-in attempts. Try again in a few minutes.",
                      "Te veel aanmeldpogingen. Probeer het over een paar minuten opnieuw.");
    return e.toString();
}

QCoro::Task<> VindoraController::signIn(QString email, QString password) {
    signingIn_ = true;
    emit changed();
    std::optional<VindoraException> failure;
    std::exception_ptr other;
    try {
        const QString address = email.trimmed();
        const QString device = _deviceName();
        const VindoraAccount account = co_await api_->login(address, password, device);
        account_ = account;
        signInExpired_ = false;
        email_ = account.email;
        ++session_;
        prefs_.setValue(pref::email, email_);
        prefs_.setValue(pref::accountName, account.name);
        prefs_.setValue(pref::server, api_->baseUrl());
    } catch (const VindoraException& e) {
        failure = e;
    } catch (...) {
        other = std::current_exception();
    }
    if (failure || other) {
        signingIn_ = false;
        emit changed();
        if (failure) throw failure->withMessage(_signInMessage(*failure));
        std::rethrow_exception(other);
    }

    const QString name = account_->name.isEmpty() ? account_->email : account_->name;
    _report(line("Signed in to Vindora as {name}", "Aangemeld bij Vindora als {name}", {{"name", name}}));
    // Captures go up while the keychain is still being asked.
    async::fireAndForget(refreshGalleries(), "Vindora galleries");
    async::fireAndForget(_pump(), "Vindora uploads");
    QPointer<VindoraController> self(this);
    co_await _keepToken();
    if (!self) co_return;
    signingIn_ = false;
    emit changed();
}

QCoro::Task<> VindoraController::_keepToken() {
    QPointer<VindoraController> self(this);
    const quint64 session = session_;
    std::optional<QString> token = api_->token();
    std::optional<QString> failure;
    bool answered = true;
    try {
        QCoro::Task<> write = tokens_->write(token);
        answered = co_await finishedWithin(std::move(write), signInCheckLimit_, this);
    } catch (const std::exception& e) {
        failure = _failureText(e);
    }
    // Signed out meanwhile: nothing of this sign-in is left to tell.
    if (!self || session != session_) co_return;
    if (answered && !failure) {
        signInNotice_.reset();
        keychainProblem_.reset();
        co_return;
    }
    if (failure) {
        keychainProblem_ = failure;
        // Nothing is kept, so the next start has nothing to look for and
        // nothing to say about the keychain until the next sign-in.
        prefs_.remove(pref::accountName);
    }
    const auto& s = currentStrings();
    signInNotice_ = failure ? line("Signed in for this run only: the keychain could not keep the sign-in, so Kiravo "
                                   "asks for it again at the next start",
                                   "Alleen in deze sessie aangemeld: de sleutelhanger kon de aanmelding niet bewaren, "
                                   "dus Kiravo vraagt er bij de volgende start opnieuw om")
                            : line("Signed in for this run only: the keychain did not answer within {seconds} s, so "
                                   "Kiravo may ask for the sign-in again at the next start",
                                   "Alleen in deze sessie aangemeld: de sleutelhanger antwoordde niet binnen {seconds} "
                                   "s, dus Kiravo vraagt misschien bij de volgende start opnieuw om de aanmelding",
                                   {{"seconds", _limitText()}});
    QString logged = _asLogLine(*signInNotice_);
    if (failure) logged += s.pick(" (keychain error: ", " (fout van de sleutelhanger: ") + *failure + QLatin1Char(')');
    _report(logged, true);
}

QCoro::Task<> VindoraController::signOut() {
    const std::optional<QString> token = api_->token();
    try {
        co_await api_->logout();
    } catch (...) {
        // Signing out completes here whether or not the service heard it.
    }
    co_await _forget(token);
    // Captures from now on are not queued.
    signInExpired_ = false;
    _report(line("Signed out of Vindora", "Afgemeld bij Vindora"));
}

QCoro::Task<> VindoraController::_forget(std::optional<QString> givenUp) {
    // The gallery, the format, the switch and the queue stay, so that the
    // next sign-in goes on where this one stopped.
    if (api_) api_->setToken(std::nullopt);
    account_.reset();
    ++session_;
    galleries_.clear();
    galleryError_.reset();
    goneGalleries_.clear();
    galleriesStale_ = false;
    signInNotice_.reset();
    prefs_.remove(pref::accountName);
    emit changed();
    try {
        // Not waited for beyond the limit: a hung store must not hold up
        // the sign-out; its late delete still goes through.
        QCoro::Task<> remove = tokens_->write(std::nullopt);
        co_await finishedWithin(std::move(remove), signInCheckLimit_, this);
        if (givenUp && sharedTokens_) {
            QCoro::Task<> dropShared = _dropSharedCopy(*givenUp);
            co_await finishedWithin(std::move(dropShared), signInCheckLimit_, this);
        }
    } catch (const std::exception&) {
        // Ignored: the token was given up at the service or has expired.
    }
}

QCoro::Task<> VindoraController::_dropSharedCopy(QString token) {
    // Another folder's token under the shared key is not this one's to
    // delete; the token just given up is dead for every folder.
    const std::optional<QString> shared = co_await sharedTokens_->read();
    if (shared == token) co_await sharedTokens_->write(std::nullopt);
}

QCoro::Task<bool> VindoraController::_handleAuthError(VindoraException e) {
    if (!e.isUnauthenticated()) co_return false;
    // New captures wait with the queued ones for the next sign-in.
    signInExpired_ = true;
    co_await _forget(api_->token());
    signInNotice_ = line("Vindora sign-in expired; sign in again", "Vindora-aanmelding verlopen; meld je opnieuw aan");
    _report(*signInNotice_, true);
    emit changed();
    co_return true;
}

QCoro::Task<> VindoraController::refreshGalleries() {
    if (!account_) co_return;
    const quint64 session = session_;
    const quint64 goneAnswers = goneAnswers_;
    loadingGalleries_ = true;
    galleryError_.reset();
    emit changed();
    std::optional<VindoraException> failure;
    std::exception_ptr other;
    try {
        std::vector<VindoraGallery> list = co_await api_->galleries();
        // A list of an account signed out meanwhile is not shown for another.
        if (session == session_) {
            galleries_ = std::move(list);
            for (const VindoraGallery& g : galleries_) {
                if (gallery_ && g.id == gallery_->id) gallery_ = g;
                // Listed after all: the answer had another cause.
                if (goneAnswers == goneAnswers_) goneGalleries_.remove(g.id);
            }
            if (goneAnswers == goneAnswers_) galleriesStale_ = false;
        }
    } catch (const VindoraException& e) {
        failure = e;
    } catch (...) {
        other = std::current_exception();
    }
    if (failure) {
        const bool expired = co_await _handleAuthError(*failure);
        if (!expired && session == session_) galleryError_ = failure->toString();
    }
    loadingGalleries_ = false;
    emit changed();
    if (other) std::rethrow_exception(other);
}

QCoro::Task<> VindoraController::selectGallery(VindoraGallery gallery) {
    gallery_ = gallery;
    prefs_.setValue(pref::galleryId, gallery.id);
    prefs_.setValue(pref::galleryName, gallery.name);
    emit changed();
    co_return;
}

QCoro::Task<VindoraGallery> VindoraController::createGallery(QString name, QString shootdate, QString type) {
    std::optional<VindoraException> failure;
    VindoraGallery made;
    try {
        const QString trimmed = name.trimmed();
        made = co_await api_->createGallery(trimmed, shootdate, type);
    } catch (const VindoraException& e) {
        failure = e;
    }
    if (failure) {
        co_await _handleAuthError(*failure);
        throw *failure;
    }
    galleries_.insert(galleries_.begin(), made);
    co_await selectGallery(made);
    _report(line("Created Vindora gallery {name}", "Vindora-galerij {name} aangemaakt", {{"name", made.name}}));
    co_return made;
}

QCoro::Task<> VindoraController::setFormat(UploadFormat format) {
    uploadFormat_ = format;
    refusedTypes_.clear();
    prefs_.setValue(pref::uploadFormat, uploadFormatName(format));
    emit changed();
    co_return;
}

QCoro::Task<> VindoraController::setAutoUpload(bool on) {
    autoUpload_ = on;
    prefs_.setValue(pref::autoUpload, on);
    emit changed();
    co_return;
}
