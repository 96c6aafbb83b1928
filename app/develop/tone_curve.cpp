/*
 * Brings tone curve point lists into a valid form and interpolates them with a monotone cubic. The
 * Spline constructor works out one tangent per point, and at() blends the two points and tangents
 * around x. The constructor neither sorts nor checks its points, so a list in doubtful order has
 * to pass through normalize first.
 */
#include "develop/tone_curve.h"

#include <algorithm>
#include <cmath>

namespace ToneCurve {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

const CurvePoints& identity() {
    static const CurvePoints curve{{0, 0}, {1, 1}};
    return curve;
}

CurvePoints normalize(CurvePoints points) {
    // A NaN would break the ordering the sort relies on.
    std::erase_if(points, [](const CurvePoint& p) { return std::isnan(p.x) || std::isnan(p.y); });
    if (points.size() < 2) return identity();
    for (auto& p : points) p = {clamp01(p.x), clamp01(p.y)};
    // Stable, so points that share an x keep their given order: of two points at x 0, the first
    // one gives the left end its y.
    std::stable_sort(points.begin(), points.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.x < b.x; });

    CurvePoints result;
    result.reserve(points.size());
    result.push_back({0, points.front().y});
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        const CurvePoint& p = points[i];
        // Measured from the last point kept: after 0.30, a point at 0.31 is dropped and one at
        // 0.33 stays.
        if (p.x - result.back().x >= minGap && 1 - p.x >= minGap) result.push_back(p);
    }
    result.push_back({1, points.back().y});
    if (result.size() > maxPoints) {
        // Of 15 points the first 11 stay and the last becomes the twelfth, so the curve still ends
        // at x 1.
        CurvePoint last = result.back();
        result.resize(maxPoints - 1);
        result.push_back(last);
    }
    return result;
}

bool isIdentity(const CurvePoints& points) {
    return points.size() == 2 && points.front() == CurvePoint{0, 0} && points.back() == CurvePoint{1, 1};
}

double evaluate(const CurvePoints& points, double x) { return Spline(points).at(x); }

Spline::Spline(CurvePoints points) : points_(points.size() < 2 ? identity() : std::move(points)) {
    const std::size_t n = points_.size();
    std::vector<double> d(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i)
        d[i] = (points_[i + 1].y - points_[i].y) / (points_[i + 1].x - points_[i].x);

    m_.assign(n, 0);
    m_[0] = d[0];
    m_[n - 1] = d[n - 2];
    // A local extremum or a flat neighbour gets a flat tangent.
    for (std::size_t i = 1; i + 1 < n; ++i) m_[i] = d[i - 1] * d[i] > 0 ? (d[i - 1] + d[i]) / 2 : 0;

    // Fritsch–Carlson: tangents within a circle of radius 3 (in units of the
    // secant) keep each segment monotone. A tangent changed at step i is the
    // one step i + 1 starts from.
    for (std::size_t i = 0; i + 1 < n; ++i) {
        // A flat segment needs flat tangents at both ends, and the ratios below would divide by
        // zero.
        if (d[i] == 0) {
            m_[i] = 0;
            m_[i + 1] = 0;
            continue;
        }
        double a = m_[i] / d[i];
        double b = m_[i + 1] / d[i];
        double s = a * a + b * b;
        // With a = 4 and b = 3, s is 25 and t is 0.6, which shrinks them to 2.4 and 1.8, just on
        // the circle.
        if (s > 9) {
            double t = 3 / std::sqrt(s);
            m_[i] = t * a * d[i];
            m_[i + 1] = t * b * d[i];
        }
    }
}

double Spline::at(double x) const {
    if (std::isnan(x) || x <= points_.front().x) return clamp01(points_.front().y);
    if (x >= points_.back().x) return clamp01(points_.back().y);
    // Needs no bounds check: x is below the last point's x here.
    std::size_t i = 0;
    while (x > points_[i + 1].x) ++i;
    const CurvePoint& p0 = points_[i];
    const CurvePoint& p1 = points_[i + 1];
    double h = p1.x - p0.x;
    double t = (x - p0.x) / h;
    double t2 = t * t;
    double t3 = t2 * t;
    double y = (2 * t3 - 3 * t2 + 1) * p0.y + (t3 - 2 * t2 + t) * h * m_[i] + (-2 * t3 + 3 * t2) * p1.y +
               (t3 - t2) * h * m_[i + 1];
    return clamp01(y);
}

}  // namespace ToneCurve
