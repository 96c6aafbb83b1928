// The viewer's photo with zoom and pan: scale 1 (the whole photo) to 12 by
// the scroll wheel or a pinch around the pointer, a double click toggles
// three times around the clicked point, dragging pans while zoomed, and a
// horizontal drag ending fast enough while not zoomed is a swipe. The photo
// is always kept covering the area once magnified.
#pragma once

#include "develop/develop_settings.h"

#include <QPointF>
#include <QTransform>
#include <QWidget>

#include <deque>
#include <optional>

class PhotoImage;

class ZoomArea : public QWidget {
    Q_OBJECT
public:
    explicit ZoomArea(QWidget* parent = nullptr);

    void setPhoto(const QString& path, int quarterTurns, std::optional<DevelopSettings> settings);
    PhotoImage* photo() const;
    const QString& path() const;

    const QTransform& transform() const { return transform_; }
    // Clamped to scale 1..12 with the photo covering the area.
    void setTransform(const QTransform& transform);
    // Magnified beyond 1.01.
    bool zoomed() const { return zoomed_; }
    void toggleZoom(QPointF at);
    // Scales by `factor` keeping the point under `at` where it is.
    void zoomBy(double factor, QPointF at);

    // A horizontal drag ended with this speed (logical pixels per second,
    // positive to the right) while not zoomed.
    static constexpr double kMaxScale = 12;
    static constexpr double kZoomedAbove = 1.01;
    static constexpr double kDoubleClickScale = 3;

signals:
    void zoomedChanged(bool zoomed);
    void swiped(double velocity);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place();
    // The drag's speed over its last 100 ms, from the samples kept.
    double releaseVelocity() const;

    PhotoImage* photo_;
    QTransform transform_;
    bool zoomed_ = false;
    bool pressed_ = false;
    bool dragging_ = false;  // beyond the drag distance
    bool doubleClicked_ = false;
    QPointF pressAt_;
    QPointF lastAt_;
    struct Sample {
        double x;
        quint64 time;
    };
    std::deque<Sample> samples_;
};
