#include "develop/develop_lookup.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace DevelopLookup {

namespace {

// Rounds half away from zero (std::lround), then clamps.
std::uint8_t byteOf(double v, long low, long high) {
    if (std::isnan(v)) return std::uint8_t(low);
    return std::uint8_t(std::clamp(std::lround(std::clamp(v, -1e6, 1e6)), low, high));
}

// One signed mixer value around 128; 1..255 keeps the scale symmetric, so
// −full gives 1 and +full 255.
std::uint8_t signedByte(double value, double full) { return byteOf(value / full * 127 + 128, 1, 255); }

struct Between {
    int band;
    int next;
    double fraction;
};

// The two neighbouring bands whose hues enclose `hue`, and how far the hue
// lies from the first towards the second.
Between between(double hue) {
    double m = std::fmod(hue, 360.0);
    if (m < 0) m += 360;
    if (m >= 360) m = 0;
    for (int i = 0; i < 8; ++i) {
        double a = colorBandHue(colorBands[i]);
        int n = (i + 1) % 8;
        double b = n == 0 ? 360 : colorBandHue(colorBands[n]);
        if (a <= m && m < b) return {i, n, (m - a) / (b - a)};
    }
    return {0, 1, 0};  // a hue that is not a number
}

// A band at +100 moves 0.8 of the way to the next band up, at −100 to the
// next band down, never more than 0.8 × 90 degrees.
double bandShift(const MixerValues& hue, int band) {
    double v = hue[band];
    if (v == 0) return 0;
    int direction = v > 0 ? 1 : -1;
    int neighbour = (band + direction + 8) % 8;
    double f = std::fmod(colorBandHue(colorBands[neighbour]) - colorBandHue(colorBands[band]) + 360, 360.0);
    if (direction < 0) f = 360 - f;
    f = std::min(f, 90.0);
    return v / 100 * 0.8 * f;
}

double interpolated(const MixerValues& values, const Between& at) {
    return values[at.band] * (1 - at.fraction) + values[at.next] * at.fraction;
}

// A channel curve, or none when it is the identity and is skipped.
std::optional<ToneCurve::Spline> presentCurve(const CurvePoints& points) {
    if (ToneCurve::isIdentity(points)) return std::nullopt;
    return ToneCurve::Spline(points);
}

// Shortest text that reads back to the same value; whole numbers get ".0"
// (one is "1.0"); −0 is written as 0 so that equal settings share a key.
void appendNumber(std::string& text, double v) {
    if (v == 0) v = 0;
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string_view written(buffer, ec == std::errc() ? std::size_t(end - buffer) : 0);
    text += written;
    if (written.find_first_not_of("-0123456789") == std::string_view::npos) text += ".0";
}

}  // namespace

std::array<double, width> parametricCurve(const DevelopSettings& s) {
    double s1 = s.parametricShadowSplit() / 100;
    double s2 = std::max(s.parametricMidtoneSplit() / 100, s1 + 0.01);
    double s3 = std::max(s.parametricHighlightSplit() / 100, s2 + 0.01);
    struct Region {
        double start, end, amount;
    };
    const Region regions[] = {{0, s1, s.parametricShadows()},
                              {s1, s2, s.parametricDarks()},
                              {s2, s3, s.parametricLights()},
                              {s3, 1, s.parametricHighlights()}};

    std::array<double, width> curve;
    double previous = 0;
    for (int i = 0; i < width; ++i) {
        double x = i / 255.0;
        double sum = 0;
        for (const Region& r : regions) {
            if (r.amount == 0) continue;
            double w = std::max(r.end - r.start, 0.05);
            double u = (x - (r.start + r.end) / 2) / w;
            if (std::abs(u) < 1) sum += r.amount / 100 * 0.2 * (1 - u * u) * (1 - u * u);
        }
        // Zero at both ends, one over the middle: black and white stay put.
        double envelope = std::clamp(12 * x * (1 - x), 0.0, 1.0);
        // Never below the previous output: a strong negative amount gives a
        // flat stretch instead of a reversal.
        double y = std::clamp(x + sum * envelope, previous, 1.0);
        curve[i] = y;
        previous = y;
    }
    return curve;
}

double hueShift(const DevelopSettings& s, double hue) {
    Between at = between(hue);
    return bandShift(s.mixerHue(), at.band) * (1 - at.fraction) + bandShift(s.mixerHue(), at.next) * at.fraction;
}

Pixels pixels(const DevelopSettings& s) {
    Pixels out;
    const auto parametric = parametricCurve(s);
    const auto master = presentCurve(s.curve());
    const std::optional<ToneCurve::Spline> channels[3] = {presentCurve(s.curveRed()), presentCurve(s.curveGreen()),
                                                          presentCurve(s.curveBlue())};
    for (int i = 0; i < width; ++i) {
        double v = parametric[i];
        if (master) v = master->at(v);
        std::uint8_t* p = &out[i * 4];
        for (int c = 0; c < 3; ++c) p[c] = byteOf((channels[c] ? channels[c]->at(v) : v) * 255, 0, 255);
        p[3] = 255;
    }
    for (int i = 0; i < width; ++i) {
        double hue = i * 360.0 / width;
        Between at = between(hue);
        std::uint8_t* p = &out[(width + i) * 4];
        p[0] = signedByte(hueShift(s, hue), 90);
        p[1] = signedByte(interpolated(s.mixerSaturation(), at), 100);
        p[2] = signedByte(interpolated(s.mixerLuminance(), at), 100);
        p[3] = 255;
    }
    return out;
}

QString key(const DevelopSettings& s) {
    std::string text;
    auto curve = [&](const CurvePoints& points) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            if (i) text += ';';
            appendNumber(text, points[i].x);
            text += ',';
            appendNumber(text, points[i].y);
        }
    };
    auto number = [&](double v) {
        text += '|';
        appendNumber(text, v);
    };
    curve(s.curve());
    text += '|';
    curve(s.curveRed());
    text += '|';
    curve(s.curveGreen());
    text += '|';
    curve(s.curveBlue());
    for (double v : {s.parametricHighlights(), s.parametricLights(), s.parametricDarks(), s.parametricShadows(),
                     s.parametricShadowSplit(), s.parametricMidtoneSplit(), s.parametricHighlightSplit()})
        number(v);
    for (const MixerValues* values : {&s.mixerHue(), &s.mixerSaturation(), &s.mixerLuminance()})
        for (double v : *values) number(v);
    return QString::fromStdString(text);
}

}  // namespace DevelopLookup
