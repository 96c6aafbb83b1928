// A window whose content changes size while it is shown (a settings dialog
// whose page swaps its rows) keeps its place on the screen, and its frame,
// title bar included, stays inside the screen's work area.
#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <vector>

class QWidget;

// `frame` moved only as far as it must to lie inside `area`, and no larger
// than `area` (then at its top-left, so that the title bar stays in sight).
// Both in screen coordinates.
QRect placedInside(const QRect& frame, const QRect& area);

// Resizes the top-level `window`'s content to `size`, keeping its frame's
// top-left unless the new frame would leave the available geometry of the
// window's screen; then it moves, or shrinks to fit, just enough. A window
// not shown yet is only resized (its first place is the window system's).
//
// The content's position goes with the size: after a plain resize() made
// while the window manager was still framing the dialog (Qt knew its frame
// as 1x1 then), about one dialog in six under openbox ended up at the
// screen's top-left corner with its title bar off screen.
void resizeInPlace(QWidget* window, QSize size);

// The place of a dialog, shown centred on its parent, whose content changes
// its size while it is open (a page that first says it is checking, then
// shows an account). Until the dialog is moved (by the user, or by the
// window manager), each new size centres it on its parent again, inside the
// work area, so that where it stands depends on what it shows, not on when
// that came: opened before or after the page's content arrived, it ends in
// one place. Once moved, it keeps its place as resizeInPlace does.
class DialogPlace {
public:
    explicit DialogPlace(QWidget* dialog) : dialog_(dialog) {}
    // Resizes the dialog's content to `size` and places it as above.
    void resize(QSize size);

private:
    QWidget* dialog_;
    // The content's top-left as it was shown and as it was placed here
    // since: a place that is none of these was the user's.
    std::vector<QPoint> placed_;
    bool moved_ = false;
};
