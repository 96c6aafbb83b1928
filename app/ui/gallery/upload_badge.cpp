/*
 * Condenses the upload queue into a single pill and keeps a small widget showing it. A free
 * function maps counts, the current item and flags to kind, texts and progress, touching no
 * widget. The badge stores that result, and its drawing, size hint and click handling read the
 * stored copy. Controller signals first update the two flags that remember whether the queue was
 * busy and whether the done message is due, then rebuild; the timer clears the second flag and
 * rebuilds again.
 */
#include "ui/gallery/upload_badge.h"

#include "kit/icons.h"
#include "kit/labels.h"
#include "kit/messages.h"
#include "kit/progress_ring.h"
#include "state/photo_format.h"
#include "ui/gallery/viewer_overlays.h"

#include <QHBoxLayout>
#include <QMouseEvent>

#include <cmath>

namespace {


}  // namespace

// The order of the branches is the priority: pending work hides failures, and failures hide the
// done message. When no branch applies, the kind stays none and the texts stay empty.
UploadPill uploadPill(const AppLocalizations& s, qsizetype pending, qsizetype failed, const UploadItem* current,
                      const std::optional<VindoraGallery>& gallery, bool showDone, bool signedIn) {
    const QString chosen = gallery ? gallery->name : QStringLiteral("Vindora");
    UploadPill pill;
    if (pending >= 1 && !signedIn) {
        pill.kind = UploadPill::Kind::waiting;
        pill.text = s.plural(pending, s.pick("1 upload waits for sign-in", "1 upload wacht op aanmelding"),
                             QString::number(pending) +
                                 s.pick(" uploads wait for sign-in", " uploads wachten op aanmelding"));
        pill.tooltip = s.pick("Sign in to Vindora in Settings to send them", "Meld je in Instellingen aan bij Vindora "
                                                                             "om ze te versturen");
    } else if (pending >= 1) {
        pill.kind = UploadPill::Kind::uploading;
        const QString target = current ? current->gallery.name : chosen;
        if (current) {
            // Rounded to the nearest whole percent: 0.456 reads as 46, and 0.996 already reads as
            // 100.
            const QString percent = QString::number(std::lround(current->progress * 100));
            const QString file = photoFileName(current->path);
            pill.text = s.isDutch() ? file + QStringLiteral(" uploaden  ") + percent + QLatin1Char('%')
                                    : QStringLiteral("Uploading ") + file + QStringLiteral("  ") + percent +
                                          QLatin1Char('%');
            // At zero the value stays unset, so the ring spins while the text reads 0%.
            if (current->progress > 0) pill.progress = current->progress;
        } else {
            pill.text = s.pick("Uploading", "Uploaden");
        }
        // The current item is itself among the pending ones: 3 pending with one under way gives "2
        // more", but 3 without a current item gives "3 more".
        const qsizetype more = current ? pending - 1 : pending;
        if (more > 0)
            pill.text += QStringLiteral(" · ") + (s.isDutch() ? QStringLiteral("nog ") + QString::number(more)
                                                              : QString::number(more) + QStringLiteral(" more"));
        pill.tooltip = s.pick("Uploading to ", "Uploaden naar ") + target;
    } else if (failed >= 1) {
        pill.kind = UploadPill::Kind::failed;
        pill.text = s.plural(failed, s.pick("1 upload failed · Retry", "1 upload mislukt · Opnieuw"),
                             QString::number(failed) + s.pick(" uploads failed · Retry", " uploads mislukt · Opnieuw"));
        pill.tooltip = s.pick("Retry failed uploads", "Mislukte uploads opnieuw proberen");
    } else if (showDone) {
        pill.kind = UploadPill::Kind::done;
        pill.text = s.pick("Uploaded to ", "Geüpload naar ") + chosen;
    }
    return pill;
}

// Members initialise in declaration order, so badge_ exists before the ring, icon and text made in
// it. Reading wasBusy_ from the controller lets a queue already running at construction still end
// in a done message.
UploadBadge::UploadBadge(VindoraController& vindora, QWidget* parent)
    : QWidget(parent),
      vindora_(vindora),
      wasBusy_(vindora.pending() > 0),
      badge_(new ViewerBadge(this)),
      ring_(whiteRing(12, badge_)),
      icon_(new MaterialIcon(QStringLiteral("error"), 14, badge_)),
      text_(badge_->addText()) {
    setObjectName(QStringLiteral("uploadBadge"));
    // The failure pill is the control that retries; no message lies over it,
    // nor over what the other pills tell.
    keepClearOfSnackBars(this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(badge_);
    icon_->setColor(Qt::white);
    badge_->row()->insertWidget(0, ring_, 0, Qt::AlignVCenter);
    badge_->row()->insertWidget(1, icon_, 0, Qt::AlignVCenter);
    // The timer belongs to the badge: gone with it, it never fires.
    doneTimer_.setSingleShot(true);
    doneTimer_.setInterval(kDoneMs);
    connect(&doneTimer_, &QTimer::timeout, this, [this] {
        showDone_ = false;
        rebuild();
    });
    connect(&vindora_, &VindoraController::changed, this, &UploadBadge::changed);
    // No signal has arrived yet, so the first state is fetched here.
    rebuild();
}

void UploadBadge::changed() {
    const bool busy = vindora_.pending() > 0;
    if (wasBusy_ && !busy && vindora_.failed() == 0) {
        // The queue has just drained with every upload done.
        showDone_ = true;
        // Starting a running timer restarts it, so a second drain gets its full time.
        doneTimer_.start();
    } else if (busy) {
        // A timer still running from an earlier drain does no harm: it clears a flag that is
        // already false.
        showDone_ = false;
    }
    // Stored only after the test above, which needs the previous value to see the step from busy
    // to idle.
    wasBusy_ = busy;
    rebuild();
}

void UploadBadge::rebuild() {
    pill_ = uploadPill(currentStrings(), vindora_.pending(), vindora_.failed(), vindora_.current(), vindora_.gallery(),
                       showDone_, vindora_.waitingForSignIn() == 0);
    const bool shown = pill_.kind != UploadPill::Kind::none;
    setVisible(shown);
    // The children keep their old contents while hidden; pill_ is already replaced, so it never
    // describes an earlier state.
    if (!shown) return;
    ring_->setVisible(pill_.kind == UploadPill::Kind::uploading);
    ring_->setValue(pill_.progress);
    icon_->setVisible(pill_.kind != UploadPill::Kind::uploading);
    icon_->setIcon(pill_.kind == UploadPill::Kind::failed    ? QStringLiteral("error")
                   : pill_.kind == UploadPill::Kind::waiting ? QStringLiteral("login")
                                                             : QStringLiteral("cloud_done"));
    text_->setText(pill_.text);
    setPlainToolTip(this, pill_.tooltip);  // gallery names are outside text
    const bool failed = pill_.kind == UploadPill::Kind::failed;
    badge_->setColor(failed ? std::optional<QColor>(QColor(0xFF, 0x47, 0x47, 230)) : std::nullopt);
    setCursor(failed ? Qt::PointingHandCursor : Qt::ArrowCursor);
    updateGeometry();
}

// Under a parent not yet on screen isVisible() is false even for a shown badge, so the kind is
// asked too.
QSize UploadBadge::sizeHint() const { return isVisible() || pill_.kind != UploadPill::Kind::none ? badge_->sizeHint() : QSize(0, 0); }

void UploadBadge::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // Releasing outside the badge cancels the click, and the kind counts as it is at release, not
    // at press.
    if (event->button() == Qt::LeftButton && pill_.kind == UploadPill::Kind::failed && rect().contains(event->pos()))
        vindora_.retryFailed();
}
