/*
 * Restyles and sets up widgets, and lays out children in wrapping rows. FlowBox has one walk over
 * its items, place(), which both measures and moves: heightForWidth() and sizeHint() run it
 * without moving, resizeEvent() with moving, so the height promised to the parent layout matches
 * the rows laid out. Adding or clearing items calls updateGeometry(), which makes the parent
 * layout ask for the size again.
 */
#include "kit/layout.h"

#include <QEvent>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

void repolish(QWidget* widget) {
    // Not polished yet: the style sheet is matched when it is (its polish
    // starts afresh), and matching it twice made the start slower.
    if (!widget->testAttribute(Qt::WA_WState_Polished)) return;
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

namespace {

// Takes the focus events of the widgets it watches: QWidget's own handlers
// only repaint the widget.
class NoFocusPaint : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // True ends the event here, before the widget's own focus handlers; other events pass on.
        return event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut;
    }
};

}  // namespace

void paintNoFocusChange(QWidget* widget) { widget->installEventFilter(new NoFocusPaint(widget)); }

void makeRowList(QListView* view) {
    view->setSelectionMode(QAbstractItemView::NoSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->verticalScrollBar()->setSingleStep(24);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setFrameShape(QFrame::NoFrame);
    view->setMouseTracking(true);
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->setAttribute(Qt::WA_MacShowFocusRect, false);
}

void setShown(QWidget* widget, bool shown) {
    if (shown && !widget->isHidden()) return;
    widget->setVisible(shown);
}


FlowBox::FlowBox(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FlowBox::addItem(QWidget* item) {
    item->setParent(this);
    items_.append(item);
    // setParent() hides an item given to a box already on screen, so it has to be shown again.
    setShown(item, true);
    updateGeometry();
}

void FlowBox::clearItems() {
    for (QWidget* item : std::as_const(items_)) {
        // Hidden at once, because deleteLater() leaves the item alive until the event loop runs
        // again.
        item->hide();
        item->deleteLater();
    }
    items_.clear();
    updateGeometry();
}

// Gives the height used. With spacing 8 and width 100, three 40x20 items go to x 0 and 48, then
// the third (96 + 40 > 100) wraps to y 28, and the result is 48.
int FlowBox::place(int width, bool move) const {
    const int fixed = itemWidth(width);
    int x = 0, y = 0, rowHeight = 0;
    for (QWidget* item : items_) {
        QSize size = item->sizeHint();
        if (fixed > 0) {
            // The width given, not the one fixed at the last placing: measured
            // for a narrower box, tiles fixed wider would wrap one per row.
            size.setWidth(fixed);
            size.setHeight(std::clamp(size.height(), item->minimumHeight(), item->maximumHeight()));
            if (move) item->setFixedWidth(fixed);
        } else {
            size = size.expandedTo(item->minimumSize()).boundedTo(item->maximumSize());
        }
        // The test x > 0 keeps an item wider than the box at the start of its row instead of
        // leaving an empty row above it.
        if (x > 0 && x + size.width() > width) {
            x = 0;
            y += rowHeight + spacing_;
            rowHeight = 0;
        }
        if (move) item->setGeometry(x, y, size.width(), size.height());
        x += size.width() + spacing_;
        rowHeight = std::max(rowHeight, size.height());
    }
    return items_.isEmpty() ? 0 : y + rowHeight;
}

int FlowBox::heightForWidth(int width) const { return place(width, false); }

QSize FlowBox::sizeHint() const { return {width() > 0 ? width() : 320, heightForWidth(width() > 0 ? width() : 320)}; }

QSize FlowBox::minimumSizeHint() const { return {0, 0}; }

void FlowBox::resizeEvent(QResizeEvent* event) {
    place(width(), true);
    QWidget::resizeEvent(event);
}

void makeTransparent(QScrollArea* scroll) {
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    // Call this after the page is set: QScrollArea::setWidget() turns the page's background
    // filling on.
    if (QWidget* inner = scroll->widget()) inner->setAutoFillBackground(false);
}
