/*
 * Keeps one transform for the photo and turns mouse, wheel and pinch input into changes of it.
 * Each change goes through setTransform, which bounds scale and offset, resizes the photo widget
 * to match and reports crossing the zoom threshold. A press starts a record of positions and times
 * that moves extend; the release reads it to tell a swipe from a pan or a click.
 */
#include "ui/gallery/viewer_zoom.h"

#include "ui/photos/photo_image.h"

#include <QApplication>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

ZoomArea::ZoomArea(QWidget* parent) : QWidget(parent), photo_(new PhotoImage(this)) {
    setObjectName(QStringLiteral("viewerZoom"));
    photo_->setObjectName(QStringLiteral("viewerPhoto"));
    // Mouse events over the photo must reach this widget, which does the panning and swiping.
    photo_->setAttribute(Qt::WA_TransparentForMouseEvents);
    photo_->setFit(PhotoFit::contain);
    // Its placeholder and spinner in a grey that reads on the dark viewer.
    photo_->setMutedColor(QColor(0x9e, 0x9e, 0x9e));
}

// The setters on the photo queue a single render between them, so changing all three values at
// once does not draw in-between states.
void ZoomArea::setPhoto(const QString& path, int quarterTurns, std::optional<DevelopSettings> settings) {
    photo_->setQuarterTurns(quarterTurns);
    photo_->setSettings(std::move(settings));
    photo_->setPath(path);
}

PhotoImage* ZoomArea::photo() const { return photo_; }

const QString& ZoomArea::path() const { return photo_->path(); }

void ZoomArea::setTransform(const QTransform& transform) {
    const double w = width(), h = height();
    // Only scale and offset survive; any rotation or shear is dropped. At scale 3 an
    // 800-pixel-wide area allows dx from -1600 to 0; at scale 1 both bounds are 0, so the photo
    // cannot move.
    const double scale = std::clamp(std::max(std::abs(transform.m11()), std::abs(transform.m22())), 1.0, kMaxScale);
    // The magnified photo never leaves part of the area uncovered.
    const double dx = std::clamp(transform.dx(), std::min(0.0, w - w * scale), 0.0);
    const double dy = std::clamp(transform.dy(), std::min(0.0, h - h * scale), 0.0);
    transform_ = QTransform(scale, 0, 0, scale, dx, dy);
    place();
    const bool zoomed = scale > kZoomedAbove;
    if (zoomed != zoomed_) {
        zoomed_ = zoomed;
        emit zoomedChanged(zoomed);
    }
}

void ZoomArea::toggleZoom(QPointF at) {
    if (zoomed_) {
        setTransform(QTransform());
        return;
    }
    // Three times, the clicked point staying where it is.
    QTransform t;
    // A point p lands at 3p - 2at, so `at` maps to itself: 100 goes to 300 - 200. The -2 is 1 -
    // kDoubleClickScale and has to change with it.
    t.translate(-2 * at.x(), -2 * at.y());
    t.scale(kDoubleClickScale, kDoubleClickScale);
    setTransform(t);
}

void ZoomArea::zoomBy(double factor, QPointF at) {
    const double scale = transform_.m11();
    // Bounded here as well, because the offset below must be worked out from the scale that will
    // really apply; otherwise zooming in further at the maximum would shift the photo.
    const double next = std::clamp(scale * factor, 1.0, kMaxScale);
    // The photo point under `at` stays under it.
    const QPointF photoPoint = (at - QPointF(transform_.dx(), transform_.dy())) / scale;
    const QPointF offset = at - photoPoint * next;
    setTransform(QTransform(next, 0, 0, next, offset.x(), offset.y()));
}

void ZoomArea::place() {
    // The photo widget itself grows, so it renders again at the new size. Rounding outwards keeps
    // fractional edges covered.
    photo_->setGeometry(QRectF(transform_.dx(), transform_.dy(), width() * transform_.m11(),
                               height() * transform_.m22())
                            .toAlignedRect());
}

void ZoomArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The offset's bounds depend on the size, so the same transform is clamped again and the photo
    // placed anew.
    setTransform(transform_);
}

void ZoomArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    dragging_ = false;
    pressAt_ = lastAt_ = event->position();
    samples_.clear();
    samples_.push_back({event->position().x(), event->timestamp()});
}

void ZoomArea::mouseMoveEvent(QMouseEvent* event) {
    if (!pressed_) return;
    const QPointF at = event->position();
    if (!dragging_ && (at - pressAt_).manhattanLength() > QApplication::startDragDistance()) dragging_ = true;
    if (dragging_ && zoomed_) {
        const QPointF by = at - lastAt_;
        // Moves by the step since the last event, from the already clamped offset, so dragging
        // back from an edge takes effect at once.
        setTransform(QTransform(transform_.m11(), 0, 0, transform_.m22(), transform_.dx() + by.x(),
                                transform_.dy() + by.y()));
    }
    lastAt_ = at;
    samples_.push_back({at.x(), event->timestamp()});
    while (samples_.size() > 2 && samples_.back().time - samples_.front().time > 100) samples_.pop_front();
}

void ZoomArea::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !pressed_) return;
    pressed_ = false;
    // A double click that zooms out leaves the button down and the photo unzoomed; without the
    // flag, a drag from there would count as a swipe.
    const bool swipe = dragging_ && !zoomed_ && !doubleClicked_;
    doubleClicked_ = false;
    if (!swipe) return;
    samples_.push_back({event->position().x(), event->timestamp()});
    // Mostly sideways: an upward flick is no swipe.
    const QPointF moved = event->position() - pressAt_;
    if (std::abs(moved.x()) < std::abs(moved.y())) return;
    emit swiped(releaseVelocity());
}

double ZoomArea::releaseVelocity() const {
    if (samples_.size() < 2) return 0;
    // Over the last 100 ms of the drag.
    const Sample& last = samples_.back();
    auto first = samples_.begin();
    while (first + 1 != samples_.end() && last.time - first->time > 100) ++first;
    // The release adds a sample of its own, so a pointer held still for over 100 ms leaves only
    // that one in reach and the speed is 0. Moving 30 pixels in 60 ms gives 500.
    if (first->time == last.time) return 0;
    return (last.x - first->x) * 1000.0 / double(last.time - first->time);
}

void ZoomArea::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    doubleClicked_ = true;
    // Qt sends this event in place of the second press, so the press state is set here for a drag
    // that follows to pan.
    pressed_ = true;
    dragging_ = false;
    pressAt_ = lastAt_ = event->position();
    toggleZoom(event->position());
}

void ZoomArea::wheelEvent(QWheelEvent* event) {
    // One notch of a usual wheel is 120; finer devices give fractions. Purely sideways scrolling
    // gives 0 and is left to the parent.
    const double steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    // A power makes steps add up evenly: two notches give 1.44, and one notch back undoes one
    // forward.
    zoomBy(std::pow(1.2, steps), event->position());
    event->accept();
}

bool ZoomArea::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is the change in scale, so 0.05 enlarges by 1.05.
            zoomBy(1 + gesture->value(), mapFromGlobal(gesture->globalPosition()));
            return true;
        }
    }
    return QWidget::event(event);
}
