/*
 * Keeps one table of receiver modes and answers from it a mode's name, its frequency range and
 * whether a receiver can be programmed for it. These lookups go through FindMode, and a null row
 * turns into a fallback value, so a caller may pass any mode number. Rounding and formatting do
 * not touch the table: the caller hands in the step and the limits.
 */
#include "receivers/receiver_modes.h"

#include <cmath>

#include "platform/format.h"

namespace halvarn {
namespace {

struct ModeRow {
    int mode;
    const char* name;
    double lo, hi;
};

constexpr double kLBandLo = 1690, kLBandHi = 1710, kXBandLo = 7750, kXBandHi = 8400;

constexpr ModeRow kModes[] = {
    {0, "HRPT", kLBandLo, kLBandHi},
    {6, "GOES LRIT", kLBandLo, kLBandHi},
    {12, "Metop AHRPT", kLBandLo, kLBandHi},
    {13, "DMSP", 2207, 2267.5},
    {16, "Electro LRIT", kLBandLo, kLBandHi},
    {17, "Electro HRIT", kLBandLo, kLBandHi},
    {18, "FY-3 HRPT", kLBandLo, kLBandHi},
    {19, "Terra", kXBandLo, kXBandHi},
    {20, "Aqua", kXBandLo, kXBandHi},
    {21, "NPP/JPSS-1", kXBandLo, kXBandHi},
    {22, "NPOESS", kXBandLo, kXBandHi},
    {23, "OCM1", kXBandLo, kXBandHi},
    {24, "OCM2", kXBandLo, kXBandHi},
    {25, "FY-3", kXBandLo, kXBandHi},
    {26, "FY-3C HRPT", kLBandLo, kLBandHi},
    {27, "GOES HRIT", kLBandLo, kLBandHi},
    {28, "FY-3A", kXBandLo, kXBandHi},
    {29, "FY-3D", kXBandLo, kXBandHi},
    {30, "JPSS-2", kXBandLo, kXBandHi},
    {32, "GK-2A LRIT", kLBandLo, kLBandHi},
    {33, "GK-2A HRIT", kLBandLo, kLBandHi},
    {34, "GK-2A UHRIT", 0, 0},
    {35, "FY-3D (non-inverted)", kXBandLo, kXBandHi},
    {36, "FY-3E", kXBandLo, kXBandHi},
};

const ModeRow* FindMode(int mode) {
    for (const ModeRow& row : kModes)
        if (row.mode == mode) return &row;
    return nullptr;
}

}  // namespace

std::string ReceiverModeName(int mode) {
    const ModeRow* row = FindMode(mode);
    return row ? row->name : "(unknown)";
}

double ReceiverModeMinimumFrequency(int mode) {
    const ModeRow* row = FindMode(mode);
    return row ? row->lo : 0;
}

double ReceiverModeMaximumFrequency(int mode) {
    const ModeRow* row = FindMode(mode);
    return row ? row->hi : 0;
}

// Mode 34 has a row for its name but the range 0 to 0, so finding a row is not enough here.
bool IsProgrammableReceiverMode(int mode) { return FindMode(mode) && mode != 34; }

double QuantiseFrequencyTo(double f, double step, double lo, double hi, bool clamp) {
    // Adding half a step and cutting off the remainder rounds to the nearest multiple: 1691.02
    // with step 0.025 becomes 1691.0325, loses 0.0075 and gives 1691.025. The test for step also
    // keeps fmod from a zero divisor.
    if (f > 0 && step > 0) {
        const double g = f + step / 2;
        f = g - std::fmod(g, step);
    }
    // Limiting follows rounding, so a limit is returned as it stands even when it is no multiple
    // of step.
    if (clamp) {
        const double m = f > lo ? f : lo;
        f = hi > m ? m : hi;
    }
    return f;
}

std::string FormatMegahertz(double mhz) { return StrFormat("%.3fMHz", mhz); }

std::string FormatFrequency(double mhz) { return mhz > 0 ? FormatMegahertz(mhz) : "(unknown)"; }

}  // namespace halvarn
