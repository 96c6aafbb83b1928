/*
 * Holds back the closing of a window until the user has answered for uploads still pending and for
 * captures that would be deleted. mayClose() does not wait for an answer: it opens a question and
 * refuses that close, and the answer sets a flag and queues another close, which passes through
 * mayClose() again. Uploads come first and unsaved captures second, with one question open at a
 * time. While a question is open, signals from the controllers reword it, or end it once its count
 * reaches zero.
 */
#include "ui/shell/close_questions.h"

#include "base/display_path.h"
#include "kit/confirm_dialog.h"
#include "l10n/app_localizations.h"
#include "state/tether_controller.h"
#include "state/tether_text.h"
#include "state/vindora.h"

#include <QDialog>
#include <QWidget>

using tether_text::fill;

namespace {

// Title and body of a question. Asking and rewording use the same functions to make it, so an open
// dialog reads as a newly opened one would.
struct Wording {
    QString title;
    QString text;
};

// Uploads still queued or being sent: they go on while signed in; without a
// sign-in (it expired) they wait for one.
Wording _uploadsWording(const AppLocalizations& s, qsizetype n, bool signedIn) {
    // Only the plural titles use the number. Callers pass at least 1, since a count of zero opens
    // no question and ends an open one.
    const QString count = QString::number(n);
    if (signedIn)
        return n == 1 ? Wording{s.pick("1 photo is still uploading", "Er wordt nog 1 foto geüpload"),
                                s.pick("Kiravo closes once it has reached Vindora. Quit now and it is not sent; the "
                                       "next start names it.",
                                       "Kiravo sluit zodra hij op Vindora staat. Sluit je nu af, dan wordt hij niet "
                                       "verstuurd; de volgende start noemt hem.")}
                      : Wording{fill(s.pick("{n} photos are still uploading", "Er worden nog {n} foto's geüpload"),
                                     {{"n", count}}),
                                s.pick("Kiravo closes once they have reached Vindora. Quit now and they are not sent; "
                                       "the next start names them.",
                                       "Kiravo sluit zodra ze op Vindora staan. Sluit je nu af, dan worden ze niet "
                                       "verstuurd; de volgende start noemt ze.")};
    return n == 1 ? Wording{s.pick("1 photo waits for a Vindora sign-in", "1 foto wacht op een Vindora-aanmelding"),
                            s.pick("Cancel keeps Kiravo open to sign in. Quit now and it is not sent; the next start "
                                   "names it.",
                                   "Annuleren houdt Kiravo open om je aan te melden. Sluit je nu af, dan wordt hij "
                                   "niet verstuurd; de volgende start noemt hem.")}
                  : Wording{fill(s.pick("{n} photos wait for a Vindora sign-in",
                                        "{n} foto's wachten op een Vindora-aanmelding"),
                                 {{"n", count}}),
                            s.pick("Cancel keeps Kiravo open to sign in. Quit now and they are not sent; the next "
                                   "start names them.",
                                   "Annuleren houdt Kiravo open om je aan te melden. Sluit je nu af, dan worden ze "
                                   "niet verstuurd; de volgende start noemt ze.")};
}

// Captures held with saving locally off that no upload holds.
Wording _unsavedWording(const AppLocalizations& s, qsizetype n, const QString& folder) {
    // The singular has its own sentences because the pronouns change along with the number, in
    // both languages.
    if (n == 1)
        return {s.pick("Keep the capture that is not saved?", "De opname bewaren die niet is opgeslagen?"),
                fill(s.pick("Saving locally is off, so it would be deleted as Kiravo closes. Keep moves it into "
                            "{folder}.",
                            "Lokaal opslaan staat uit, dus hij wordt verwijderd als Kiravo sluit. Bewaren zet hem in "
                            "{folder}."),
                     {{"folder", folder}})};
    return {fill(s.pick("Keep the {n} captures that are not saved?", "De {n} opnames bewaren die niet zijn opgeslagen?"),
                 {{"n", QString::number(n)}}),
            fill(s.pick("Saving locally is off, so they would be deleted as Kiravo closes. Keep moves them into "
                        "{folder}.",
                        "Lokaal opslaan staat uit, dus ze worden verwijderd als Kiravo sluit. Bewaren zet ze in "
                        "{folder}."),
                 {{"folder", folder}})};
}

}  // namespace

CloseQuestions::CloseQuestions(QWidget& window, TetherController& tether, VindoraController* vindora, QObject* parent)
    : QObject(parent), window_(window), tether_(tether), vindora_(vindora) {
    // A finished upload may free a held capture, and new ones may come.
    connect(&tether_, &TetherController::photosChanged, this, &CloseQuestions::_rewordUnsaved);
    // Without the online service there are no uploads to ask about: this connection is not made
    // and mayClose() skips that question, so the upload methods can use the pointer unchecked.
    if (vindora_) {
        connect(vindora_, &VindoraController::changed, this, &CloseQuestions::_rewordUploads);
        connect(vindora_, &VindoraController::changed, this, &CloseQuestions::_rewordUnsaved);
    }
}

// With 3 uploads and 2 unsaved captures, the first close asks about the uploads and is refused.
// Quit now queues a second close, which asks about the captures and is refused too. Keep or Delete
// queues a third, which finds both flags set and gets true.
bool CloseQuestions::mayClose() {
    // Closing again while a question is open must not stack a second dialog on it.
    if (uploadsQuestion_ || unsavedQuestion_) return false;
    if (!uploadsAnswered_ && vindora_ && vindora_->pending() > 0) {
        _askAboutUploads();
        return false;
    }
    // Reached only when no upload is pending or the user chose to quit regardless. The list is
    // read afresh on each close, so captures that came in during the first question count too.
    if (!unsavedAnswered_ && !tether_.unsavedCaptures().isEmpty()) {
        _askAboutUnsaved();
        return false;
    }
    return true;
}

// The answered flag must be set before this, or the new close would ask the same question again.
// The call is queued because mayClose() refuses as long as a question is still there.
void CloseQuestions::_closeAgain() {
    // After the dialog has gone.
    QMetaObject::invokeMethod(&window_, &QWidget::close, Qt::QueuedConnection);
}

void CloseQuestions::_askAboutUploads() {
    const auto& s = currentStrings();
    const Wording w = _uploadsWording(s, vindora_->pending(), vindora_->account().has_value());
    ConfirmQuestion question{w.title, w.text, s.pick("Quit now", "Nu afsluiten")};
    // Quit now, or the queue done: both go on with the close.
    uploadsQuestion_ = askToConfirm(&window_, question, [this](bool quit) {
        // The flag stays unset on Cancel, so the next attempt to close asks again.
        if (!quit) return;
        uploadsAnswered_ = true;
        _closeAgain();
    });
}

// Runs on each change the controller reports, mostly with no question open. The account is read
// again as well: if the sign-in ends meanwhile, the text changes from uploading to waiting for a
// sign-in.
void CloseQuestions::_rewordUploads() {
    if (!uploadsQuestion_) return;
    const qsizetype pending = vindora_->pending();
    // Accepting takes the same path as Quit now, so the flag and the new close come from that
    // callback and are not repeated here.
    if (pending == 0) {
        // Every one went (or failed, and is named at the next start).
        uploadsQuestion_->accept();
        return;
    }
    const Wording w = _uploadsWording(currentStrings(), pending, vindora_->account().has_value());
    rewordQuestion(uploadsQuestion_, w.title, w.text);
}

void CloseQuestions::_askAboutUnsaved() {
    const auto& s = currentStrings();
    const Wording w = _unsavedWording(s, tether_.unsavedCaptures().size(), displayPath(tether_.keepFolder()));
    ChoiceQuestion question{w.title, w.text, s.pick("Keep", "Bewaren"), s.pick("Delete", "Verwijderen")};
    unsavedQuestion_ = askToChoose(&window_, question, [this](Choice choice) {
        // Must come before the choice is mapped below: there, anything but the first button means
        // drop, so a Cancel let through would delete the captures.
        if (choice == Choice::cancel) return;
        tether_.setUnsavedAtQuit(choice == Choice::first ? TetherController::UnsavedAtQuit::keep
                                                         : TetherController::UnsavedAtQuit::drop);
        unsavedAnswered_ = true;
        _closeAgain();
    });
}

// The count can move either way while the question is open. From 2 to 1 the text turns singular;
// at 0 there is nothing left to decide.
void CloseQuestions::_rewordUnsaved() {
    if (!unsavedQuestion_) return;
    const qsizetype n = tether_.unsavedCaptures().size();
    // None left to ask about (pruned meanwhile): the close goes on, keeping
    // whatever comes before the quit as a quit by signal would.
    if (n == 0) {
        // This branch records the outcome and queues the close itself, since no button was
        // pressed. The flag is set before the dialog ends, so the close that follows does not ask
        // again, even if a capture arrives in between.
        tether_.setUnsavedAtQuit(TetherController::UnsavedAtQuit::keep);
        unsavedAnswered_ = true;
        unsavedQuestion_->done(0);
        _closeAgain();
        return;
    }
    // The folder is read again along with the count, so the text names the one in force now.
    const Wording w = _unsavedWording(currentStrings(), n, displayPath(tether_.keepFolder()));
    rewordQuestion(unsavedQuestion_, w.title, w.text);
}
