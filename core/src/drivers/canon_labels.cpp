#include "drivers/canon_labels.h"

#include "drivers/labels.h"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <utility>

namespace kiravo::drivers::canon {

namespace {

// The fraction of a stop in the low three bits of an EOS code: 3 and 5 are
// the third-stop steps, everything else counts in eighths.
double step_fraction(uint32_t low3) {
    if (low3 == 3) return 1.0 / 3.0;
    if (low3 == 5) return 2.0 / 3.0;
    return low3 * 0.125;
}

// Apertures by EOS code; codes not listed follow sqrt(2)^((code - 8) / 8).
constexpr std::array<std::pair<uint32_t, double>, 53> kApertures{{
    {0x08, 1},   {0x0B, 1.1}, {0x0C, 1.2}, {0x0D, 1.2}, {0x10, 1.4}, {0x13, 1.6}, {0x14, 1.8}, {0x15, 1.8},
    {0x18, 2},   {0x1B, 2.2}, {0x1C, 2.5}, {0x1D, 2.5}, {0x20, 2.8}, {0x23, 3.2}, {0x24, 3.5}, {0x25, 3.5},
    {0x28, 4},   {0x2B, 4.5}, {0x2C, 4.5}, {0x2D, 5},   {0x30, 5.6}, {0x33, 6.3}, {0x34, 6.7}, {0x35, 7.1},
    {0x38, 8},   {0x3B, 9},   {0x3C, 9.5}, {0x3D, 10},  {0x40, 11},  {0x43, 13},  {0x44, 13},  {0x45, 14},
    {0x48, 16},  {0x4B, 18},  {0x4C, 19},  {0x4D, 20},  {0x50, 22},  {0x53, 25},  {0x54, 27},  {0x55, 29},
    {0x58, 32},  {0x5B, 36},  {0x5C, 38},  {0x5D, 40},  {0x60, 45},  {0x63, 51},  {0x64, 54},  {0x65, 57},
    {0x68, 64},  {0x6B, 72},  {0x6C, 76},  {0x6D, 80},  {0x70, 91},
}};

constexpr std::array<uint32_t, 40> kIsoSpeeds{
    6,    12,   25,   50,    64,    80,    100,   125,   160,   200,    250,    320,    400,    500,
    640,  800,  1000, 1250,  1600,  2000,  2500,  3200,  4000,  5000,   6400,   8000,   10000,  12800,
    16000, 20000, 25600, 32000, 40000, 51200, 64000, 80000, 102400, 204800, 409600, 819200,
};

}  // namespace

std::string battery_label(uint32_t v) {
    // Real bodies report 0 low, 1 half, 2 full, 4 at 75 % and 5 at 25 %;
    // 3 is what the simulated body sends for a full battery.
    switch (v) {
    case 0: return "Low";
    case 1: return "Half";
    case 2: return "Full";
    case 3: return "Full";
    case 4: return "75%";
    case 5: return "25%";
    default: break;
    }
    if (v <= 100) return fmt::format("{}%", v);
    return fmt::format("{}", v);
}

std::string shutter_label(uint32_t v) {
    if (v == 0 || v == 0xFFFFFFFF) return "Auto";
    // 0x0C is Bulb on most bodies, 0x04 on others.
    if (v == 0x04 || v == 0x0C) return "Bulb";
    double x = double(int64_t(v / 8)) - 2.0 + step_fraction(v % 8);
    return shutter_seconds(std::pow(2.0, 5.0 - x));
}

std::string aperture_label(uint32_t v) {
    if (v == 0 || v == 0xFFFFFFFF || v == 0xB0 || v == 0xFFFF) return "Auto";
    for (const auto& [code, f] : kApertures)
        if (code == v) return f_number(f);
    return f_number(std::pow(std::sqrt(2.0), (double(v) - 8.0) * 0.125));
}

std::string exposure_mode_label(uint32_t v) {
    switch (v) {
    case 0: return "P";
    case 1: return "Tv";
    case 2: return "Av";
    case 3: return "M";
    case 4: return "Bulb";
    case 5: return "A-DEP";
    case 6: return "DEP";
    case 7: return "C1";
    case 8: return "Lock";
    case 9: return "Green";
    case 16: return "C2";
    case 17: return "C3";
    case 19: return "CA";
    case 22: return "Scene Intelligent Auto";
    case 55: return "Fv";
    default: return fmt::format("Mode {}", v);
    }
}

std::string white_balance_label(uint32_t v) {
    switch (v) {
    case 0: return "Auto";
    case 1: return "Daylight";
    case 2: return "Cloudy";
    case 3: return "Tungsten";
    case 4: return "Fluorescent";
    case 5: return "Flash";
    case 6: return "Custom";
    case 8: return "Shade";
    case 9: return "Color temperature";
    case 10: return "PC-1";
    case 11: return "PC-2";
    case 12: return "PC-3";
    // The fourth and fifth personal settings sit apart from the first three.
    case 20: return "PC-4";
    case 21: return "PC-5";
    case 23: return "Auto (white priority)";
    default: return fmt::format("WB {}", v);
    }
}

std::string ev_label(uint32_t v) {
    // Only the low byte counts: a signed number of eighth stops.
    int s = int8_t(uint8_t(v & 0xFF));
    int a = s < 0 ? -s : s;
    double stops = double(a / 8) + step_fraction(uint32_t(a % 8));
    return ev(s < 0 ? -stops : stops);
}

std::string iso_label(uint32_t v) {
    if (v == 0 || v == 0x01) return "Auto";
    // Compared in logarithms, so codes far beyond the table still find its
    // last speed instead of overflowing.
    double log_speed = std::log(100.0) + (double(int64_t(v / 8)) - 9.0 + step_fraction(v % 8)) * std::log(2.0);
    uint32_t best = kIsoSpeeds[0];
    double best_distance = std::abs(std::log(double(best)) - log_speed);
    for (uint32_t candidate : kIsoSpeeds) {
        double d = std::abs(std::log(double(candidate)) - log_speed);
        if (d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    return fmt::format("{}", best);
}

}  // namespace kiravo::drivers::canon
