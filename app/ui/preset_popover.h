// A card that hangs from the element that opened it, over the whole window:
// a click outside the card or Esc dismisses it. It fades in and out. Used
// for the preset browser on wide windows.
#pragma once

#include <QRect>
#include <QSize>
#include <QWidget>

class QFrame;
class QVariantAnimation;

// Where the card goes in an overlay of size `overlay` for an anchor
// rectangle in the overlay's coordinates: at least 400 wide (at most the
// overlay less 16), its right edge on the anchor's right edge and 8 from
// both sides; below the anchor when there is room for 360 or more than
// above, at most 560 high.
QRect popoverGeometry(QSize overlay, const QRect& anchor);

class Popover : public QWidget {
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
    // through) and fades the card out before it goes.
    void dismiss();

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Popover(QWidget* window, const QRect& anchor, QWidget* content);
    void place();
    void fade(double to);

    QWidget* window_;
    QRect anchor_;
    QSize placedFor_;
    QFrame* card_;
    QWidget* content_;
    QVariantAnimation* fade_;
    double opacity_ = 0;
    bool closing_ = false;
};
