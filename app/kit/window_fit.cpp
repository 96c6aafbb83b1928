#include "kit/window_fit.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

QRect placedInside(const QRect& frame, const QRect& area) {
    const int width = std::min(frame.width(), area.width());
    const int height = std::min(frame.height(), area.height());
    const int x = std::clamp(frame.x(), area.x(), area.x() + area.width() - width);
    const int y = std::clamp(frame.y(), area.y(), area.y() + area.height() - height);
    return {x, y, width, height};
}

namespace {

// The frame around the top-level `window`'s content as the window manager
// drew it; none before it was framed, or for a frame it has not told of.
QMargins frameMargins(const QWidget* window) {
    const QRect content = window->geometry();
    const QRect frame = window->frameGeometry();
    const QMargins margins(content.left() - frame.left(), content.top() - frame.top(),
                           frame.right() - content.right(), frame.bottom() - content.bottom());
    if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0) return {};
    return margins;
}

}  // namespace

void resizeInPlace(QWidget* window, QSize size) {
    if (!window->isVisible() || !window->screen()) {
        window->resize(size);
        return;
    }
    const QRect content = window->geometry();
    // Not framed yet: the content's own place is the one to keep.
    const QMargins margins = frameMargins(window);
    const QRect wanted(content.topLeft() - QPoint(margins.left(), margins.top()), size.grownBy(margins));
    const QRect placed = placedInside(wanted, window->screen()->availableGeometry()).marginsRemoved(margins);
    const QSize fitted = placed.size().expandedTo(window->minimumSize());
    window->setGeometry(QRect(placed.topLeft(), fitted));
}

void DialogPlace::resize(QSize size) {
    QWidget* parent = dialog_->parentWidget() ? dialog_->parentWidget()->window() : nullptr;
    if (!dialog_->isVisible() || !dialog_->screen() || !parent) {
        dialog_->resize(size);
        return;
    }
    const QPoint now = dialog_->geometry().topLeft();
    if (placed_.empty()) placed_.push_back(now);  // where it was shown
    // A place it had before is no move: the window manager, framing the
    // dialog, can report its first place after a later one was asked for.
    moved_ = moved_ || std::find(placed_.begin(), placed_.end(), now) == placed_.end();
    if (moved_) {
        resizeInPlace(dialog_, size);
        return;
    }
    // Until the window manager has framed the dialog, its frame is taken to
    // be its parent's: the same decorations, so that the centre does not
    // depend on whether the frame came before or after the new size.
    QMargins margins = frameMargins(dialog_);
    if (margins.isNull()) margins = frameMargins(parent);
    QRect wanted(QPoint(), size.grownBy(margins));
    wanted.moveCenter(parent->frameGeometry().center());
    const QRect placed = placedInside(wanted, dialog_->screen()->availableGeometry()).marginsRemoved(margins);
    dialog_->setGeometry(QRect(placed.topLeft(), placed.size().expandedTo(dialog_->minimumSize())));
    if (std::find(placed_.begin(), placed_.end(), placed.topLeft()) == placed_.end())
        placed_.push_back(placed.topLeft());
}
