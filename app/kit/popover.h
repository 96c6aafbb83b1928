// A card that hangs from the element that opened it, over the whole window:
// a click outside the card or Esc dismisses it, and while it is open what
// lies beneath takes no keys or focus. It fades in and out. Used for the
// preset browser on wide windows.
#pragma once

#include "kit/overlays.h"

#include <QRect>
#include <QSize>

class QFrame;
class QVariantAnimation;

// Where the card goes in an overlay of size `overlay` for an anchor
// rectangle in the overlay's coordinates: at least 400 wide (at most the
// overlay less 16), its right edge on the anchor's right edge and 8 from
// both sides; below the anchor when there is room for 360 or more than
// above, at most 560 high.
QRect popoverGeometry(QSize overlay, const QRect& anchor);

class Popover : public WindowOverlay {
    Q_OBJECT
public:
    // Opens over the window of `context`, anchored at `context` itself. The
    // popover owns `content` and deletes itself once closed.
    static Popover* open(QWidget* context, QWidget* content);
    QWidget* content() const { return content_; }
    QFrame* card() const { return card_; }
    bool isClosing() const { return closing_; }

public slots:
    // Closes at once for every purpose (closed() is emitted, clicks pass
    // through, the keyboard is the page's again) and fades the card out
    // before it goes.
    void dismiss() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void place() override;

private:
    Popover(QWidget* window, const QRect& anchor, QWidget* content);
    void fade(double to);

    QRect anchor_;
    QSize placedFor_;
    QFrame* card_;
    QWidget* content_;
    QVariantAnimation* fade_;
    double opacity_ = 0;
    bool closing_ = false;
};
