/*
 * Checks the functions that turn raw Canon property codes into the text shown to the user. A test
 * passes one label function and a table of code and text pairs to a shared helper, which compares
 * them row by row. The tables mix ordinary codes with edge cases: codes that mean Auto, codes
 * without a name of their own, and values far out of range.
 */
#include "drivers/canon_labels.h"

#include <gtest/gtest.h>

#include <string>

namespace kiravo::drivers::canon {
namespace {

struct LabelCase {
    uint32_t value;
    const char* text;
};

void expect_labels(std::string (*label)(uint32_t), std::initializer_list<LabelCase> cases) {
    for (const auto& c : cases) {
        // The hex value in the trace tells which row failed, and EXPECT_EQ lets the remaining rows
        // still run.
        SCOPED_TRACE(::testing::Message() << "value 0x" << std::hex << c.value);
        EXPECT_EQ(label(c.value), c.text);
    }
}

TEST(CanonLabels, BatteryLevelsOfRealBodies) {
    expect_labels(battery_label, {
        {0, "Low"}, {1, "Half"}, {2, "Full"}, {3, "Full"}, {4, "75%"}, {5, "25%"},
        {6, "6%"}, {50, "50%"}, {100, "100%"}, {101, "101"}, {150, "150"},
    });
}

TEST(CanonLabels, ShutterSpeeds) {
    // Eight codes make one stop, with 0x38 as one second: 0x70 is 56 codes or 7 stops further,
    // 1/128 s, shown under its customary name 1/125.
    expect_labels(shutter_label, {
        {0, "Auto"}, {0xFFFFFFFF, "Auto"}, {0x0C, "Bulb"}, {0x04, "Bulb"},
        {0x10, "30\""}, {0x18, "15\""}, {0x38, "1\""}, {0x48, "1/4"}, {0x68, "1/60"},
        {0x6B, "1/80"}, {0x6D, "1/100"}, {0x70, "1/125"}, {0x75, "1/200"}, {0x78, "1/250"},
        {0x98, "1/4000"}, {0xA0, "1/8000"}, {0x13, "25\""}, {0x15, "20\""},
    });
}

TEST(CanonLabels, Apertures) {
    // The formula gives 2^7 = 128 for 0x78, but about 2.4 for 0x1C, where the table says f/2.5, so
    // listed codes must be looked up before anything is computed.
    expect_labels(aperture_label, {
        {0, "Auto"}, {0xFFFFFFFF, "Auto"}, {0xB0, "Auto"}, {0xFFFF, "Auto"},
        {0x08, "f/1"}, {0x0B, "f/1.1"}, {0x0C, "f/1.2"}, {0x0D, "f/1.2"}, {0x10, "f/1.4"}, {0x13, "f/1.6"},
        {0x14, "f/1.8"}, {0x15, "f/1.8"}, {0x18, "f/2"}, {0x1B, "f/2.2"}, {0x1C, "f/2.5"}, {0x1D, "f/2.5"},
        {0x20, "f/2.8"}, {0x23, "f/3.2"}, {0x24, "f/3.5"}, {0x25, "f/3.5"}, {0x28, "f/4"}, {0x2B, "f/4.5"},
        {0x2C, "f/4.5"}, {0x2D, "f/5"}, {0x30, "f/5.6"}, {0x33, "f/6.3"}, {0x34, "f/6.7"}, {0x35, "f/7.1"},
        {0x38, "f/8"}, {0x3B, "f/9"}, {0x3C, "f/9.5"}, {0x3D, "f/10"}, {0x40, "f/11"}, {0x43, "f/13"},
        {0x44, "f/13"}, {0x45, "f/14"}, {0x48, "f/16"}, {0x4B, "f/18"}, {0x4C, "f/19"}, {0x4D, "f/20"},
        {0x50, "f/22"}, {0x53, "f/25"}, {0x54, "f/27"}, {0x55, "f/29"}, {0x58, "f/32"}, {0x5B, "f/36"},
        {0x5C, "f/38"}, {0x5D, "f/40"}, {0x60, "f/45"}, {0x63, "f/51"}, {0x64, "f/54"}, {0x65, "f/57"},
        {0x68, "f/64"}, {0x6B, "f/72"}, {0x6C, "f/76"}, {0x6D, "f/80"}, {0x70, "f/91"},
        // Codes outside the table follow sqrt(2)^((code - 8) / 8).
        {0x78, "f/128"}, {0x09, "f/1"}, {0x01, "f/0.7"},
    });
}

TEST(CanonLabels, ExposureModes) {
    // A code without a name is printed in unsigned decimal, so 0xFFFFFFFF gives 4294967295 here
    // and not Auto as for shutter and aperture.
    expect_labels(exposure_mode_label, {
        {0, "P"}, {1, "Tv"}, {2, "Av"}, {3, "M"}, {4, "Bulb"}, {5, "A-DEP"}, {6, "DEP"}, {7, "C1"},
        {8, "Lock"}, {9, "Green"}, {16, "C2"}, {17, "C3"}, {19, "CA"}, {22, "Scene Intelligent Auto"},
        {55, "Fv"}, {10, "Mode 10"}, {18, "Mode 18"}, {20, "Mode 20"}, {0xFFFFFFFF, "Mode 4294967295"},
    });
}

TEST(CanonLabels, WhiteBalance) {
    expect_labels(white_balance_label, {
        {0, "Auto"}, {1, "Daylight"}, {2, "Cloudy"}, {3, "Tungsten"}, {4, "Fluorescent"}, {5, "Flash"},
        {6, "Custom"}, {8, "Shade"}, {9, "Color temperature"}, {10, "PC-1"}, {11, "PC-2"}, {12, "PC-3"},
        {20, "PC-4"}, {21, "PC-5"}, {23, "Auto (white priority)"},
        {7, "WB 7"}, {13, "WB 13"}, {14, "WB 14"}, {22, "WB 22"},
    });
}

TEST(CanonLabels, ExposureCompensation) {
    // The low byte is a signed count of eighths, shown in customary thirds or halves: 0xF3 is -13,
    // or -1.625, and reads -1.7.
    expect_labels(ev_label, {
        {0x00, "0"}, {0x03, "+0.3"}, {0x05, "+0.7"}, {0x04, "+0.5"}, {0x08, "+1"}, {0x0D, "+1.7"},
        {0x18, "+3"}, {0xF8, "-1"}, {0xFD, "-0.3"}, {0xFB, "-0.7"}, {0xF3, "-1.7"}, {0xE8, "-3"},
        // Only the low byte counts.
        {0x1208, "+1"}, {0xFFFFFFF8, "-1"},
    });
}

TEST(CanonLabels, IsoSpeeds) {
    // Eight codes double the speed from 0x48 = 100, so 0x58 gives 400.
    expect_labels(iso_label, {
        {0, "Auto"}, {0x01, "Auto"}, {0x40, "50"}, {0x48, "100"}, {0x4B, "125"}, {0x4D, "160"}, {0x50, "200"},
        {0x58, "400"}, {0x60, "800"}, {0x68, "1600"}, {0x70, "3200"}, {0x78, "6400"}, {0x80, "12800"},
        {0x88, "25600"}, {0x90, "51200"}, {0x98, "102400"}, {0xA0, "204800"}, {0xB0, "819200"},
        // Garbage codes far beyond the table get its ends, not an overflow.
        {0xFFFFFFF8, "819200"}, {0x02, "6"},
    });
}

}  // namespace
}  // namespace kiravo::drivers::canon
