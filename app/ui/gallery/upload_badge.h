// The pill at the bottom right of the viewer that tells what the Vindora
// upload queue is doing: the file being uploaded and how far it is, how
// many wait, how many failed (a click retries them), that queued photos wait
// for a sign-in while no one is signed in, and, for three seconds
// after the queue drained without failures, where the photos went. Nothing
// while the queue is idle. It follows the controller by itself.
#pragma once

#include "l10n/app_localizations.h"
#include "state/vindora.h"

#include <QTimer>
#include <QWidget>

#include <optional>

class ElidedLabel;
class MaterialIcon;
class ViewerBadge;
class ProgressRing;

// What the badge shows for a state of the queue.
struct UploadPill {
    enum class Kind { none, uploading, waiting, failed, done };
    Kind kind = Kind::none;
    QString text;
    QString tooltip;                // plain text; empty for none
    std::optional<double> progress; // the ring's value; none while it spins
    bool operator==(const UploadPill&) const = default;
};

// `signedIn` false: the pending items wait for a sign-in, nothing is sent.
UploadPill uploadPill(const AppLocalizations& strings, qsizetype pending, qsizetype failed, const UploadItem* current,
                      const std::optional<VindoraGallery>& gallery, bool showDone, bool signedIn = true);

class UploadBadge : public QWidget {
    Q_OBJECT
public:
    explicit UploadBadge(VindoraController& vindora, QWidget* parent = nullptr);

    const UploadPill& pill() const { return pill_; }
    ElidedLabel* text() const { return text_; }
    ProgressRing* ring() const { return ring_; }
    // Ends the done message; a test fires it by hand.
    QTimer& doneTimer() { return doneTimer_; }
    QSize sizeHint() const override;

    static constexpr int kDoneMs = 3000;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void changed();
    void rebuild();

    VindoraController& vindora_;
    bool wasBusy_;
    bool showDone_ = false;
    QTimer doneTimer_;
    UploadPill pill_;
    ViewerBadge* badge_;
    ProgressRing* ring_;
    MaterialIcon* icon_;
    ElidedLabel* text_;
};
