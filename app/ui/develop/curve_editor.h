// The square of the develop panel's tone-curve group in which the user edits
// the point curve of one channel with the mouse: press and drag to add or
// move a point, double-click a point to remove it. Behind the curve it draws
// that channel of the selected photo's histogram.
//
// The editor holds no look of its own: every edit goes out at once as a new
// point list (`changed`), the owner stores it in the develop settings and
// hands the stored points back with `setPoints`. What is drawn is always what
// the owner holds, so the curve on screen is the curve the photo shows.
#pragma once

#include "develop/tone_curve.h"
#include "ui/develop/histogram.h"

#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

class QPainter;

// The four curves of a look.
enum class CurveChannel { rgb, red, green, blue };

// The colour a channel's curve and histogram are drawn in; none for RGB,
// which is drawn in the theme's primary colour.
std::optional<QColor> curveChannelColor(CurveChannel channel);
// The histogram channel drawn behind a curve: luma for RGB.
std::span<const double> curveChannelBins(const Histogram& histogram, CurveChannel channel);

// The pointer logic of the editor on plain values, in the square's own pixel
// coordinates with side `side` (curve (x, y) lies at (x·side, (1 − y)·side)).
// Works on its own copy of the points; each edit returns the new list.
//
// Every list it gives keeps the limits `ToneCurve::normalize` enforces, in the
// same doubles (gaps of at least ToneCurve::minGap, at most
// ToneCurve::maxPoints points), so a point placed here survives the trip
// through the settings' JSON form, a restart and a preview window. That holds
// for lists it was given in normalised form.
class CurveEditorState {
public:
    // A point is grabbed when the pointer is at most this far from it, in
    // logical pixels.
    static constexpr double grabRadius = 18;

    const CurvePoints& points() const { return points_; }
    // The owner's points. Taken at once unless a drag is in progress: the
    // drag goes on with its own list, so a late echo of an earlier step
    // cannot pull the point back.
    void setPoints(const CurvePoints& points);
    std::optional<std::size_t> dragIndex() const { return dragIndex_; }

    // Pointer down, which starts a drag at once: grabs the nearest point
    // within reach, else inserts one there when the curve has room and the
    // spot keeps the least gap to both neighbours. Returns the new list when
    // a point was inserted.
    std::optional<CurvePoints> start(QPointF position, double side);
    // Moves the grabbed point: the ends only up and down, an inner point no
    // nearer than the least gap to its neighbours. Positions outside the
    // square land on its edges.
    std::optional<CurvePoints> move(QPointF position, double side);
    void end() { dragIndex_.reset(); }
    // Double click: removes the inner point within reach; the ends stay.
    std::optional<CurvePoints> remove(QPointF position, double side);

    // The point within reach nearest to the position; of points at equal
    // distance the later one.
    static std::optional<std::size_t> nearest(const CurvePoints& points, QPointF position, double side);
    // A position in curve space, clamped to 0..1 on both axes.
    static CurvePoint toCurve(QPointF position, double side);
    static QPointF toScreen(CurvePoint point, double side);

private:
    CurvePoints points_ = ToneCurve::identity();
    std::optional<std::size_t> dragIndex_;
};

class CurveEditor : public QWidget {
    Q_OBJECT
public:
    // The largest side the panel gives the square.
    static constexpr int defaultSide = 280;
    // The curve is drawn through this many segments.
    static constexpr int segments = 128;
    // Room around the square, so the end points' rings show whole.
    static constexpr int margin = 8;

    explicit CurveEditor(QWidget* parent = nullptr);

    // The channel's current points, normalised.
    void setPoints(const CurvePoints& points);
    const CurvePoints& points() const { return points_; }
    // The largest side of the square in logical pixels.
    void setMaxSide(int side);
    // None: the theme's primary colour.
    void setColor(std::optional<QColor> color);
    // One channel of a histogram (256 heights, as a rule 0..1); empty for none.
    void setHistogram(std::span<const double> bins);
    const std::vector<double>& histogram() const { return histogram_; }

    // Where the square lies in the widget: centred, its side the widget's
    // smaller side less the margins, up to the largest side.
    QRectF square() const;
    const CurveEditorState& state() const { return state_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    // A point was added, moved or removed: the whole new list. Emitted once
    // per edit, before the owner has answered.
    void changed(const CurvePoints& points);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPointF inSquare(QPointF position) const { return position - square().topLeft(); }
    void edited(const std::optional<CurvePoints>& points);
    QColor curveColor() const;
    // The layers under the curve: rounded square, histogram, grid, diagonal.
    void paintBackdrop(QPainter& painter, double side) const;

    CurvePoints points_ = ToneCurve::identity();
    int maxSide_ = defaultSide;
    std::optional<QColor> color_;
    std::vector<double> histogram_;
    CurveEditorState state_;
    QPixmap backdrop_;
    bool backdropDirty_ = true;
};
