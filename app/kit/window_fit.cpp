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

void resizeInPlace(QWidget* window, QSize size) {
    if (!window->isVisible() || !window->screen()) {
        window->resize(size);
        return;
    }
    const QRect content = window->geometry();
    const QRect frame = window->frameGeometry();
    QMargins margins(content.left() - frame.left(), content.top() - frame.top(), frame.right() - content.right(),
                     frame.bottom() - content.bottom());
    // Not framed yet, or a frame the window manager has not told of: the
    // content's own place is the one to keep.
    if (margins.left() < 0 || margins.top() < 0 || margins.right() < 0 || margins.bottom() < 0)
        margins = QMargins();
    const QRect wanted(content.topLeft() - QPoint(margins.left(), margins.top()), size.grownBy(margins));
    const QRect placed = placedInside(wanted, window->screen()->availableGeometry()).marginsRemoved(margins);
    const QSize fitted = placed.size().expandedTo(window->minimumSize());
    window->setGeometry(QRect(placed.topLeft(), fitted));
}
