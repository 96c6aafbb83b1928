// Tone curves: a short list of points through which a smooth curve maps an
// input level 0..1 to an output level 0..1. This is the one place that says
// what a valid point list is and how the curve between the points runs; the
// lookup texture samples curves with it and the curve editor draws them with
// the same spline, so what is edited is exactly what the photo shows.
#pragma once

#include <cstddef>
#include <vector>

// One curve point: x the input level, y the output level.
struct CurvePoint {
    double x = 0;
    double y = 0;
    bool operator==(const CurvePoint&) const = default;
};

using CurvePoints = std::vector<CurvePoint>;

namespace ToneCurve {

// Interior points keep this distance in x from the point before them and
// from x 1, so no segment of the spline is too short to draw or sample.
// Anything that places points (the curve editor) compares against it in the
// same doubles as `normalize`, so a placed point is never dropped later.
inline constexpr double minGap = 0.02;
// The most points a curve holds.
inline constexpr std::size_t maxPoints = 12;

// The curve that changes nothing: exactly (0, 0) and (1, 1).
const CurvePoints& identity();

// Turns any list of points into the valid form: 2 to 12 points, x and y in
// 0..1, x rising strictly from 0 to 1, interior points at least 0.02 from the
// point before them and at most at 0.98. The lowest and highest points only
// give the y values of the ends (they are moved to x 0 and 1). y may fall.
// Points with a coordinate that is not a number are dropped first; infinities
// clamp like any other out-of-range value.
CurvePoints normalize(CurvePoints points);

// Exactly the two points (0, 0) and (1, 1). A curve that happens to change
// nothing through more points is not the identity.
bool isIdentity(const CurvePoints& points);

// The curve's value at x, clamped to 0..1. Builds the spline anew each call.
double evaluate(const CurvePoints& points, double x);

// Monotone cubic Hermite interpolation with the Fritsch–Carlson limit: between
// two points the curve never leaves the range of their y values, so a rising
// point list gives a rising curve and a flat pair of points a flat stretch.
// For callers that sample one curve many times (drawing it); `evaluate` is
// this built and sampled once.
class Spline {
public:
    // `points` must have rising x; fewer than 2 points give the identity.
    explicit Spline(CurvePoints points);
    // The value at x clamped to 0..1; left of the first point its y, right of
    // the last point its y.
    double at(double x) const;
    // The slope of the curve at each point.
    const std::vector<double>& tangents() const { return m_; }

private:
    CurvePoints points_;
    std::vector<double> m_;
};

}  // namespace ToneCurve
