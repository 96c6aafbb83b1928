#include "drivers/labels.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <limits>

namespace kiravo::drivers {

namespace {

// Long exposures in seconds, in the steps cameras offer.
constexpr std::array<double, 25> kLongExposures = {
    0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 1.0, 1.3, 1.5, 1.6, 2.0, 2.5, 3.0,
    3.2, 4.0, 5.0, 6.0, 8.0, 10.0, 13.0, 15.0, 20.0, 25.0, 30.0, 60.0,
};

// Denominators of short exposures (1/n s) in the steps cameras offer.
constexpr std::array<uint32_t, 50> kShortExposures = {
    2,    3,    4,    5,    6,    8,    10,   13,   15,    20,    25,    30,    40,    45,    50,    60,    80,
    90,   100,  125,  160,  180,  200,  250,  320,  350,   400,   500,   640,   750,   800,   1000,  1250,  1500,
    1600, 2000, 2500, 3000, 3200, 4000, 5000, 6000, 6400, 8000, 10000, 12800, 16000, 20000, 25600, 32000,
};

// Exposure times below this are shown as fractions of a second.
constexpr double kFractionBelow = 0.29;
// A long exposure snaps to a table step only when this close to it.
constexpr double kSnapTolerance = 0.08;

double rounded_to_tenths(double x) { return std::round(x * 10.0) / 10.0; }

// The table entry nearest to the value whose natural logarithm is
// `log_target`; the earlier entry wins a tie, so a time between two steps
// shows as the shorter one. Working in logarithms keeps 1/t finite for the
// tiniest times a vendor formula can produce.
template <class Table>
double nearest(const Table& table, double log_target) {
    double best = double(table[0]);
    double best_distance = std::abs(std::log(best) - log_target);
    for (auto entry : table) {
        double distance = std::abs(std::log(double(entry)) - log_target);
        if (distance < best_distance) {
            best = double(entry);
            best_distance = distance;
        }
    }
    return best;
}

uint64_t raw_or_zero(const ptp::PropValue& v) { return v.as_raw().value_or(0); }

}  // namespace

std::string trim(double x) {
    std::string text = fmt::format("{:.1f}", x);
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
    return text;
}

std::string shutter_seconds(double t) {
    if (!std::isfinite(t) || t <= 0.0) return std::string(kDash);
    if (t >= kFractionBelow) {
        double step = nearest(kLongExposures, std::log(t));
        double shown = std::abs(step / t - 1.0) < kSnapTolerance ? step : rounded_to_tenths(t);
        return trim(shown) + "\"";
    }
    return fmt::format("1/{}", uint32_t(nearest(kShortExposures, -std::log(t))));
}

std::string f_number(double x) {
    // NaN never comes from a camera's integer; it gets the dash rather than "nan".
    if (!(x > 0.0)) return std::string(kDash);
    if (x >= 10.0) {
        double whole = std::round(x);
        constexpr double kMax = double(std::numeric_limits<uint32_t>::max());
        return fmt::format("f/{}", uint32_t(whole > kMax ? kMax : whole));
    }
    return "f/" + trim(rounded_to_tenths(x));
}

std::string ev(double stops) {
    double y = rounded_to_tenths(stops);
    if (y == 0.0) return "0";  // negative zero included
    if (y > 0.0) return "+" + trim(y);
    return trim(y);
}

std::string hex_form(uint64_t raw) { return fmt::format("0x{:04X}", raw); }

std::string percent(const ptp::PropValue& v) { return fmt::format("{}%", raw_or_zero(v)); }

std::string std_exposure_time(const ptp::PropValue& v) {
    constexpr uint64_t kBulb = 0xFFFFFFFF;
    uint64_t raw = raw_or_zero(v);
    if (raw == kBulb) return "Bulb";
    return shutter_seconds(double(raw) / 10000.0);
}

std::string std_f_number(const ptp::PropValue& v) { return f_number(double(int64_t(raw_or_zero(v))) / 100.0); }

std::string std_exposure_bias(const ptp::PropValue& v) { return ev(double(int64_t(raw_or_zero(v))) / 1000.0); }

std::string std_iso(const ptp::PropValue& v) {
    auto raw = v.as_raw();
    if (!raw || *raw == 0 || *raw == 0xFFFF || *raw == 0xFFFFFFFF) return "Auto";
    return fmt::format("{}", *raw);
}

std::string std_white_balance(const ptp::PropValue& v) {
    uint64_t raw = raw_or_zero(v);
    switch (raw) {
    case 1: return "Manual";
    case 2: return "Auto";
    case 3: return "One-push auto";
    case 4: return "Daylight";
    case 5: return "Fluorescent";
    case 6: return "Tungsten";
    case 7: return "Flash";
    case 0x8001: return "Fluorescent (warm)";
    case 0x8002: return "Fluorescent (cool)";
    case 0x8003: return "Fluorescent (day white)";
    case 0x8004: return "Fluorescent (daylight)";
    case 0x8010: return "Cloudy";
    case 0x8011: return "Shade";
    case 0x8012: return "Color temperature";
    case 0x8013: return "Preset";
    case 0x8016: return "Natural light auto";
    default: break;
    }
    if (raw >= 0x8020 && raw <= 0x8023) return fmt::format("Custom {}", raw - 0x801F);
    return hex_form(raw);
}

std::string std_exposure_program(const ptp::PropValue& v) {
    uint64_t raw = raw_or_zero(v);
    switch (raw) {
    case 1: return "M";
    case 2: return "P";
    case 3: return "A";
    case 4: return "S";
    case 5: return "Creative";
    case 6: return "Action";
    case 7: return "Portrait";
    case 0x8010: return "Auto";
    default: return hex_form(raw);
    }
}

}  // namespace kiravo::drivers
