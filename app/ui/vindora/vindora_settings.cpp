/*
 * Builds the Vindora page of the settings, the save options and the one-line summary. The page
 * shows one of three parts, depending on the controller: a waiting line while a saved sign-in is
 * checked, the sign-in form, or the account with its save options and upload queue. Actions go to
 * the controller, and its changed signal brings the result back. The page gathers these signals
 * into one queued refresh, so that a part is not deleted inside its own signal, while the form and
 * the save options update themselves directly.
 */
#include "ui/vindora/vindora_settings.h"

#include "base/async.h"
#include "kit/action_button.h"
#include "kit/buttons.h"
#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/layout.h"
#include "kit/option_row.h"
#include "kit/progress_ring.h"
#include "kit/typing.h"
#include "l10n/app_localizations.h"
#include "state/tether_text.h"
#include "state/vindora.h"
#include "ui/vindora/vindora_galleries.h"
#include "vindora/secret.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using tether_text::fill;

namespace {

QLabel* _label(const QString& text, QWidget* parent, const QString& objectName, const char* tone = nullptr,
               bool small = false) {
    QLabel* label = plainTextLabel(text, parent, objectName, tone);
    if (small) label->setProperty("textStyle", "small");
    return label;
}

void _setTone(QWidget* widget, const char* tone) {
    // A style sheet rule on a property is applied when the widget is polished, so a new tone needs
    // a repolish. An unchanged tone returns early, since _refresh() calls this at each change
    // signal of the controller.
    if (widget->property("tone").toString() == QLatin1String(tone)) return;
    widget->setProperty("tone", tone);
    repolish(widget);
}

QPushButton* _textButton(const QString& text, QWidget* parent, const QString& objectName) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setProperty("kind", "text");
    // Keeps Enter in a text field of the surrounding dialog from pressing this button.
    button->setAutoDefault(false);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString _checkingText(const AppLocalizations& s) {
    return s.pick("Checking the saved sign-in…", "Opgeslagen aanmelding controleren…");
}

QString _count(const AppLocalizations& s, const char* en, const char* nl, qsizetype n) {
    // Both texts carry the {n} mark, so each language places the number itself: 3 gives "3 to go"
    // in English and "nog 3" in Dutch.
    return fill(s.pick(en, nl), {{"n", QString::number(n)}});
}

// ---- The sign-in form ----

class SignInForm : public QWidget {
public:
    // The form reads the controller at each change signal but leaves the typed text alone; on
    // success it does nothing itself, since the page replaces it. The controller has to outlive
    // it.
    SignInForm(VindoraController& vindora, QWidget* parent) : QWidget(parent), vindora_(vindora) {
        setObjectName(QStringLiteral("vindoraSignIn"));
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(8);
        intro_ = _label(QString(), this, QStringLiteral("signInIntro"));
        column->addWidget(intro_);

        emailLabel_ = new QLabel(this);
        emailLabel_->setObjectName(QStringLiteral("fieldLabel"));
        column->addWidget(emailLabel_);
        // Made once from the last e-mail used; a later change of it does not
        // refill what is being typed.
        email_ = new QLineEdit(vindora_.email(), this);
        email_->setObjectName(QStringLiteral("vindoraEmail"));
        email_->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);
        emailLabel_->setBuddy(email_);
        column->addWidget(new TypingShortcuts(email_, this));

        passwordLabel_ = new QLabel(this);
        passwordLabel_->setObjectName(QStringLiteral("fieldLabel"));
        column->addWidget(passwordLabel_);
        password_ = new QLineEdit(this);
        password_->setObjectName(QStringLiteral("vindoraPassword"));
        password_->setEchoMode(QLineEdit::Password);
        password_->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
        passwordLabel_->setBuddy(password_);
        column->addWidget(new TypingShortcuts(password_, this));

        // Why a sign-in is asked for again (the keychain lost the saved one,
        // or it expired); it goes once a sign-in was kept.
        notice_ = _label(QString(), this, QStringLiteral("signInNotice"), "error");
        notice_->hide();
        column->insertWidget(0, notice_);

        error_ = _label(QString(), this, QStringLiteral("signInError"), "error");
        error_->hide();
        column->addWidget(error_);

        button_ = new ActionButton(this);
        button_->setObjectName(QStringLiteral("signInButton"));
        button_->setMinimumHeight(40);
        column->addWidget(button_);
        footnote_ = _label(QString(), this, QStringLiteral("signInFootnote"), "secondary", true);
        column->addWidget(footnote_);

        connect(email_, &QLineEdit::returnPressed, password_, qOverload<>(&QWidget::setFocus));
        connect(password_, &QLineEdit::returnPressed, this, [this] { _submit(); });
        connect(button_, &QPushButton::clicked, this, [this] { _submit(); });
        connect(&vindora_, &VindoraController::changed, this, [this] { refresh(); });
        // Last, because it fills the texts of the widgets made above and calls refresh().
        retranslate();
    }

    // Sets texts on the existing widgets instead of building new ones, so a change of language
    // keeps what was typed. The texts that depend on the state are set by refresh(), called at the
    // end.
    void retranslate() {
        const auto& s = currentStrings();
        intro_->setText(s.pick("Sign in with your Vindora account to upload captures straight to a gallery.",
                               "Meld je aan met je Vindora-account om opnames direct naar een galerij te uploaden."));
        emailLabel_->setText(s.pick("Email", "E-mailadres"));
        email_->setAccessibleName(emailLabel_->text());
        passwordLabel_->setText(s.pick("Password", "Wachtwoord"));
        password_->setAccessibleName(passwordLabel_->text());
        refresh();
    }

    void refresh() {
        // While a sign-in runs the fields are locked and the button shows a spinner without a
        // label; its accessible name stays.
        const bool busy = vindora_.signingIn();
        email_->setEnabled(!busy);
        password_->setEnabled(!busy);
        button_->setEnabled(!busy);
        const QString label = currentStrings().pick("Sign in", "Aanmelden");
        button_->setContent(QStringLiteral("filled"), QString(), busy ? QString() : label, busy);
        button_->setAccessibleName(label);
        const auto& notice = vindora_.signInNotice();
        notice_->setText(notice.value_or(QString()));
        notice_->setVisible(notice.has_value());
        // Without a keychain that keeps it, a sign-in lasts for this run:
        // the form says so instead of promising more.
        const auto& s = currentStrings();
        // fill() runs on whichever text was picked, so both have to keep the {address} mark in
        // both languages.
        footnote_->setText(fill(vindora_.keychainProblem()
                                    ? s.pick("You stay signed in until Kiravo closes: the keychain cannot keep the "
                                             "sign-in on this device. The password itself is not stored. Server: "
                                             "{address}",
                                             "Je blijft aangemeld tot Kiravo sluit: de sleutelhanger kan de aanmelding "
                                             "op dit apparaat niet bewaren. Het wachtwoord zelf wordt niet opgeslagen. "
                                             "Server: {address}")
                                    : s.pick("You stay signed in on this device; the password itself is not stored. "
                                             "Server: {address}",
                                             "Je blijft aangemeld op dit apparaat; het wachtwoord zelf wordt niet "
                                             "opgeslagen. Server: {address}"),
                                {{"address", vindora_.baseUrl()}}));
    }

private:
    void _setError(const std::optional<QString>& error) {
        error_->setText(error.value_or(QString()));
        error_->setVisible(error.has_value());
    }

    void _submit() {
        // The controller's own flag is the guard, so a sign-in started elsewhere also blocks this
        // one.
        if (vindora_.signingIn()) return;
        // The e-mail is trimmed for the test, the password is not: spaces can be part of one.
        if (email_->text().trimmed().isEmpty() || password_->text().isEmpty()) {
            _setError(currentStrings().pick("Enter your email and password", "Vul je e-mailadres en wachtwoord in"));
            return;
        }
        _setError(std::nullopt);
        // The field lets go of the password once it is sent: setText hands
        // its buffer to `typed` alone and drops the field's undo steps, which
        // hold every character typed; the request overwrites the buffer once
        // the body is made.
        QString typed = password_->text();
        password_->setText(QString());
        // Moved and not copied: QString shares its buffer between copies, and overwriting a shared
        // one would write to a fresh copy and leave the typed characters in the old.
        async::fireAndForget(_signIn(this, vindora_, email_->text(), std::move(typed)), "Vindora sign-in");
    }

    // Static, with the form behind a QPointer: the page deletes the form once the account is
    // there, or may itself be closed, while this coroutine still waits. The controller is used
    // through a reference and has to last until the end.
    static QCoro::Task<> _signIn(QPointer<SignInForm> form, VindoraController& vindora, QString email,
                                 QString password) {
        std::optional<QString> error;
        // However the sign-in ends (the request has done it already when it
        // was sent).
        const secret::Wiped<QString> wiped(password);
        try {
            co_await vindora.signIn(email, password);
        } catch (const VindoraException& e) {
            error = e.message();
        } catch (const std::exception& e) {
            error = tether_text::line("Sign-in failed: {error}", "Aanmelden mislukt: {error}",
                                      {{"error", QString::fromUtf8(e.what())}});
        }
        // On success the page shows the account in place of the form.
        if (error && form) {
            form->_setError(error);
            // The disabled fields sent the focus elsewhere (the dialog's close
            // button); the password is typed anew.
            form->password_->setFocus(Qt::OtherFocusReason);
        }
    }

    VindoraController& vindora_;
    QLabel* intro_;
    QLabel* notice_;
    QLabel* emailLabel_;
    QLineEdit* email_;
    QLabel* passwordLabel_;
    QLineEdit* password_;
    QLabel* error_;
    ActionButton* button_;
    QLabel* footnote_;
};

// ---- The queue's status ----

QWidget* _uploadStatus(VindoraController& vindora, QWidget* parent) {
    // A snapshot: nothing in the box follows the controller, so the page deletes it and builds a
    // new one at each refresh. The texts are copied into labels; the retry button alone reaches
    // back to the controller.
    const auto& s = currentStrings();
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("uploadStatus"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(4);

    auto* header = new QHBoxLayout;
    // The uploaded count is there even at 0; the others only above it. With 12 done, 3 pending and
    // none failed the line reads "12 uploaded · 3 to go".
    QStringList parts{_count(s, "{n} uploaded", "{n} geüpload", vindora.done())};
    if (vindora.pending() > 0) parts.append(_count(s, "{n} to go", "nog {n}", vindora.pending()));
    if (vindora.failed() > 0) parts.append(_count(s, "{n} failed", "{n} mislukt", vindora.failed()));
    auto* counts = _label(parts.join(QStringLiteral(" · ")), box, QStringLiteral("uploadCounts"));
    counts->setProperty("textStyle", "titleSmall");
    header->addWidget(counts, 1);
    if (vindora.failed() > 0) {
        auto* retry = _textButton(s.pick("Retry failed", "Mislukte opnieuw"), box, QStringLiteral("retryFailed"));
        QObject::connect(retry, &QPushButton::clicked, box, [&vindora] { vindora.retryFailed(); });
        header->addWidget(retry);
    }
    column->addLayout(header);

    // The last eight, newest first.
    const auto& queue = vindora.queue();
    // With 20 items first is 12 and i runs from 19 down to 12; with 3 items first is 0 and i runs
    // from 2 down to 0. The test is made before i is lowered, so no index below first is used.
    const size_t first = queue.size() > 8 ? queue.size() - 8 : 0;
    for (size_t i = queue.size(); i-- > first;) {
        const UploadItem& item = queue[i];
        auto* row = new QWidget(box);
        row->setObjectName(QStringLiteral("uploadRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 2, 0, 2);
        line->setSpacing(10);
        // The ring and the icon share an object name, so a lookup by name finds the state of a row
        // whichever kind it is.
        if (item.state == UploadState::uploading) {
            auto* ring = new ProgressRing(16, 2, row);
            ring->setObjectName(QStringLiteral("uploadState"));
            line->addWidget(ring, 0, Qt::AlignTop);
        } else {
            const char* icon = item.state == UploadState::queued ? "schedule"
                               : item.state == UploadState::done ? "cloud_done"
                                                                 : "error";
            auto* glyph = new MaterialIcon(QString::fromLatin1(icon), 18, row);
            glyph->setObjectName(QStringLiteral("uploadState"));
            glyph->setProperty("tone", item.state == UploadState::done     ? "primary"
                                       : item.state == UploadState::failed ? "error"
                                                                           : "secondary");
            line->addWidget(glyph, 0, Qt::AlignTop);
        }
        auto* texts = new QVBoxLayout;
        texts->setSpacing(0);
        auto* title = new ElidedLabel(QFileInfo(item.path).fileName(), row);
        title->setObjectName(QStringLiteral("uploadFile"));
        title->setElideMode(Qt::ElideMiddle);  // the sequence number at the end tells photos apart
        texts->addWidget(title);
        // An item's error, when there is one, takes the place of the gallery name. The name is
        // that of the item's own gallery, which can differ from the one chosen now.
        auto* sub = new ElidedLabel(item.error.value_or(item.gallery.name), row, 2);
        sub->setObjectName(QStringLiteral("uploadDetail"));
        sub->setProperty("tone", "secondary");
        sub->setProperty("textStyle", "small");
        texts->addWidget(sub);
        line->addLayout(texts, 1);
        column->addWidget(row);
    }
    return box;
}

}  // namespace

QString vindoraSummary(const AppLocalizations& s, const VindoraController& vindora) {
    // The order of the tests matters: the gallery's name is read only after its presence was
    // tested, and a check under way is told before "Not signed in", which might prove wrong a
    // moment later.
    if (!vindora.account() && vindora.checkingSignIn()) return _checkingText(s);
    if (!vindora.account()) {
        const QString out = s.pick("Not signed in", "Niet aangemeld");
        const qsizetype waiting = vindora.waitingForSignIn();
        // Four waiting give "Not signed in · 4 waiting for sign-in"; with none the count is left
        // out.
        if (waiting == 0) return out;
        return out + QStringLiteral(" · ") +
               _count(s, "{n} waiting for sign-in", "{n} wachten op aanmelding", waiting);
    }
    if (!vindora.gallery()) return s.pick("Choose a gallery to upload to", "Kies een galerij om naar te uploaden");
    if (vindora.galleryGone()) return goneGalleryText(s, vindora.gallery()->name);
    const QString label = uploadFormatLabel(vindora.uploadFormat());
    QStringList parts{vindora.gallery()->name};
    // Pending and failed uploads are told with the switch off too: a gallery named Beach with two
    // pending reads "Beach · not saving to Vindora · uploading 2".
    parts.append(vindora.autoUpload() ? fill(s.pick("upload {label}", "{label} uploaden"), {{"label", label}})
                                      : s.pick("not saving to Vindora", "niet opslaan in Vindora"));
    if (vindora.pending() > 0) parts.append(_count(s, "uploading {n}", "{n} uploaden", vindora.pending()));
    if (vindora.failed() > 0) parts.append(_count(s, "{n} failed", "{n} mislukt", vindora.failed()));
    return parts.join(QStringLiteral(" · "));
}

// ---- VindoraSaveOptions ----

VindoraSaveOptions::VindoraSaveOptions(VindoraController& vindora, QWidget* parent)
    : QWidget(parent), vindora_(vindora), switch_(new ToggleSwitch(this)), formats_(new SegmentedButton(this)) {
    const auto& s = currentStrings();
    setObjectName(QStringLiteral("vindoraSaveOptions"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    switch_->setObjectName(QStringLiteral("vindoraUpload"));
    column->addLayout(
        switchRow(this, QStringLiteral("cloud_upload"), s.pick("Save to Vindora", "Opslaan in Vindora"), switch_));
    // clicked, unlike toggled, is not emitted by setChecked(), so showing the controller's value
    // in _refresh() does not send it back as a new choice.
    connect(switch_, &QAbstractButton::clicked, this, [this](bool on) {
        // Shows the controller's value until it has taken the new one.
        switch_->setChecked(vindora_.autoUpload());
        async::fireAndForget(vindora_.setAutoUpload(on), "Vindora upload switch");
    });

    galleryRow_ = new OptionRow(QString(), std::nullopt, QString(), [this] { showGalleryPicker(this, vindora_); }, this);
    galleryRow_->setObjectName(QStringLiteral("galleryChoice"));
    column->addWidget(galleryRow_);
    // Under the row, as its status line is: the chosen gallery is gone.
    goneRow_ = new QWidget(this);
    auto* goneLine = new QHBoxLayout(goneRow_);
    goneLine->setContentsMargins(40, 0, 0, 0);
    gone_ = _label(QString(), goneRow_, QStringLiteral("galleryGone"), "error", true);
    gone_->setWordWrap(true);
    goneLine->addWidget(gone_, 1);
    column->addWidget(goneRow_);

    formats_->setObjectName(QStringLiteral("uploadFormat"));
    // The order is relied on twice: index 1 means raw in the handler below, and _refresh() takes
    // the format's enum value as a segment's position.
    formats_->setSegments({uploadFormatLabel(UploadFormat::jpeg), uploadFormatLabel(UploadFormat::raw)}, -1);
    column->addWidget(formats_);
    connect(formats_, &SegmentedButton::selectedChanged, this, [this](int index) {
        async::fireAndForget(vindora_.setFormat(index == 1 ? UploadFormat::raw : UploadFormat::jpeg), "upload format");
    });

    statusRow_ = new QWidget(this);
    auto* statusLine = new QHBoxLayout(statusRow_);
    statusLine->setContentsMargins(40, 0, 0, 0);
    status_ = _label(QString(), statusRow_, QStringLiteral("uploadStatusLine"), "secondary", true);
    statusLine->addWidget(status_, 1);
    retry_ = _textButton(s.pick("Retry", "Opnieuw"), statusRow_, QStringLiteral("retryUploads"));
    connect(retry_, &QPushButton::clicked, this, [this] { vindora_.retryFailed(); });
    statusLine->addWidget(retry_);
    column->addWidget(statusRow_);

    connect(&vindora_, &VindoraController::changed, this, &VindoraSaveOptions::_refresh);
    _refresh();
}

// Fits the widgets to the controller. With the switch off, just the switch row stays visible; the
// other texts are still set, so turning it on shows them up to date.
void VindoraSaveOptions::_refresh() {
    const auto& s = currentStrings();
    const bool on = vindora_.autoUpload();
    switch_->setChecked(on);
    const auto& gallery = vindora_.gallery();
    // A gallery the service no longer has is not shown as the target.
    const bool target = gallery && !vindora_.galleryGone();
    galleryRow_->title()->setText(target ? gallery->name : s.pick("Choose a gallery", "Kies een galerij"));
    galleryRow_->action()->setText(target ? s.pick("Change", "Wijzigen") : s.pick("Choose", "Kiezen"));
    galleryRow_->setVisible(on);
    gone_->setText(vindora_.galleryGone() ? goneGalleryText(s, gallery->name) : QString());
    goneRow_->setVisible(on && vindora_.galleryGone());
    formats_->setVisible(on);
    // The segments stay: one of them may be the sender of the change that led here.
    const int selected = int(vindora_.uploadFormat());
    for (int i = 0; i < 2; ++i) formats_->segment(i)->setChecked(i == selected);

    const qsizetype pending = vindora_.pending(), failed = vindora_.failed();
    QStringList parts;
    // With 2 pending and 1 failed the line reads "Uploading 2 · 1 failed" in the error tone, with
    // Retry beside it; with neither, parts is empty and the row is hidden.
    if (pending > 0) parts.append(_count(s, "Uploading {n}", "{n} uploaden", pending));
    if (failed > 0) parts.append(_count(s, "{n} failed", "{n} mislukt", failed));
    status_->setText(parts.join(QStringLiteral(" · ")));
    _setTone(status_, failed > 0 ? "error" : "secondary");
    retry_->setVisible(failed > 0);
    statusRow_->setVisible(on && !parts.isEmpty());
}

// ---- VindoraSettings ----

VindoraSettings::VindoraSettings(VindoraController& vindora, QWidget* parent)
    : QWidget(parent), vindora_(vindora), column_(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("vindoraSettings"));
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(12);
    // A hundred signals before the event loop runs again lead to one _follow(): the first sets the
    // flag, the rest return. The lambda is queued on this, so it is dropped when the page is
    // deleted first.
    connect(&vindora_, &VindoraController::changed, this, [this] {
        // Progress comes once per percent: one refresh for each burst.
        if (refreshQueued_) return;
        refreshQueued_ = true;
        QMetaObject::invokeMethod(this, [this] {
            // Cleared before _follow(), so that a change signalled during it queues another
            // refresh.
            refreshQueued_ = false;
            _follow();
        }, Qt::QueuedConnection);
    });
    // Called directly, as there is no part yet whose signal could be running.
    _follow();
}

// Parts are replaced only from a queued refresh or a change of language,
// never inside a signal of their own, so they go at once.
void VindoraSettings::retranslate() {
    // The cast relies on form_ being a SignInForm or null, as _follow() sets it. The form is
    // relabelled in place to keep the typed text; the other two parts hold nothing typed and are
    // built anew.
    if (auto* form = static_cast<SignInForm*>(form_)) form->retranslate();
    // accountNotice_ and status_ are children of account_ and go with it, so their pointers are
    // cleared as well; _refreshStatus() would otherwise delete status_ a second time.
    delete account_;
    account_ = nullptr;
    accountNotice_ = nullptr;
    status_ = nullptr;
    delete checking_;
    checking_ = nullptr;
    _follow();
}

// Brings the page to the part that fits the controller and can be called again and again: a part
// that already fits is kept, so the ring does not start over and the typed text and the focus
// stay.
void VindoraSettings::_follow() {
    // Until the secret store has answered, a sign-in form could ask for a
    // sign-in that is already there.
    const bool checking = !vindora_.account() && vindora_.checkingSignIn();
    if (checking && !checking_) {
        checking_ = new QWidget(this);
        checking_->setObjectName(QStringLiteral("vindoraChecking"));
        auto* row = new QHBoxLayout(checking_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        row->addWidget(new ProgressRing(18, 2, checking_));
        row->addWidget(_label(_checkingText(currentStrings()), checking_, QStringLiteral("vindoraCheckingText"),
                              "secondary"),
                       1);
        column_->addWidget(checking_);
    } else if (!checking && checking_) {
        delete checking_;
        checking_ = nullptr;
    }
    if (checking) {
        delete form_;
        form_ = nullptr;
        return;
    }
    if (!vindora_.account()) {
        // Reached after a sign-out too: the account part is deleted with its children, so the
        // pointers to the notice and the status are cleared with it.
        delete account_;
        account_ = nullptr;
        accountNotice_ = nullptr;
        status_ = nullptr;
        if (!form_) {
            form_ = new SignInForm(vindora_, this);
            column_->addWidget(form_);
        }
        return;
    }
    // On a successful sign-in this deletes the form while its _signIn() may not have ended, which
    // the QPointer there allows for.
    delete form_;
    form_ = nullptr;
    // Built once and kept while signed in; the save options inside follow the controller
    // themselves, and the notice and the queue are renewed by _refreshStatus().
    if (!account_) _showSignedIn();
    _refreshStatus();
}

void VindoraSettings::_showSignedIn() {
    const auto& s = currentStrings();
    account_ = new QWidget(this);
    account_->setObjectName(QStringLiteral("vindoraAccount"));
    auto* column = new QVBoxLayout(account_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    const VindoraAccount& account = *vindora_.account();
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    row->addWidget(new MaterialIcon(QStringLiteral("account_circle"), 28, account_), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    // Without a name the e-mail moves up to the title and the subtitle is the server address
    // alone; with one, the e-mail and the address stand on two lines below it.
    auto* title = new ElidedLabel(account.name.isEmpty() ? account.email : account.name, account_);
    title->setObjectName(QStringLiteral("accountTitle"));
    title->setProperty("textStyle", "titleSmall");
    texts->addWidget(title);
    const QString subtitle = account.name.isEmpty() ? vindora_.baseUrl()
                                                    : account.email + QLatin1Char('\n') + vindora_.baseUrl();
    texts->addWidget(_label(subtitle, account_, QStringLiteral("accountSubtitle"), "secondary", true));
    row->addLayout(texts, 1);
    auto* signOut = _textButton(s.pick("Sign out", "Afmelden"), account_, QStringLiteral("signOut"));
    // The page is not changed here: once the account is gone, the controller's signal leads to
    // _follow(), which deletes this part, the button included.
    connect(signOut, &QPushButton::clicked, this,
            [this] { async::fireAndForget(vindora_.signOut(), "Vindora sign-out"); });
    row->addWidget(signOut, 0, Qt::AlignTop);
    column->addLayout(row);
    // A sign-in the keychain did not keep: said here, where it was given.
    accountNotice_ = _label(QString(), account_, QStringLiteral("accountNotice"), "error", true);
    accountNotice_->hide();
    column->addWidget(accountNotice_);

    auto* divider = new QFrame(account_);
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    // Has its own connection to the controller, so _refreshStatus() does not touch it.
    column->addWidget(new VindoraSaveOptions(vindora_, account_));
    column->addWidget(_label(s.pick("Each new capture is uploaded to the gallery as soon as it arrives. With RAW + JPEG "
                                    "on the camera, only the chosen type is uploaded. Photos already in the folder are "
                                    "not uploaded.",
                                    "Elke nieuwe opname wordt naar de galerij geüpload zodra die binnenkomt. Maakt de "
                                    "camera RAW + JPEG, dan wordt alleen het gekozen type geüpload. Foto's die al in de "
                                    "map staan worden niet geüpload."),
                             account_, QStringLiteral("vindoraHelp"), "secondary", true));
    column_->addWidget(account_);
}

// Needs account_ and its notice label, so _follow() calls it after _showSignedIn() has built them.
void VindoraSettings::_refreshStatus() {
    const auto& notice = vindora_.signInNotice();
    accountNotice_->setText(notice.value_or(QString()));
    accountNotice_->setVisible(notice.has_value());
    // The old box goes before the new one is made, also when the queue has become empty.
    // addWidget() puts the new box at the end, below the help text, so its place stays the same.
    delete status_;
    status_ = nullptr;
    if (vindora_.queue().empty()) return;
    status_ = _uploadStatus(vindora_, account_);
    account_->layout()->addWidget(status_);
}
