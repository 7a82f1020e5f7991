#pragma once
// The scan line of a record from the time since a reference, counted on integer
// microseconds against an exact period (num / den microseconds, e.g. 500000 / 3 for the
// six lines a second of AVHRR), so a record half a period past a line stays on that line.
#include <cmath>
#include <cstdint>

namespace halvarn {

struct TScanPeriod {
    int64_t numerator = 0;    // microseconds times denominator
    int64_t denominator = 1;
    double Milliseconds() const { return denominator ? double(numerator) / double(denominator) / 1000.0 : 0; }
};

// Intervals beyond this many microseconds (far more than two days) give no line.
constexpr int64_t kLongestScanInterval = int64_t(1) << 48;

// The line: floor(interval / period), plus 1 when the remainder exceeds half the period; -1
// when the interval is not positive or not finite, or the line reaches maxLines (> 0).
inline int ScanLineFromInterval(double intervalMs, TScanPeriod period, int maxLines) {
    if (!(intervalMs > 0) || period.numerator <= 0 || period.denominator <= 0) return -1;
    const double us = std::round(intervalMs * 1000.0);
    if (!(us < double(kLongestScanInterval))) return -1;
    const int64_t scaled = int64_t(us) * period.denominator;  // below 2^48 * small denominators
    int64_t line = scaled / period.numerator;
    const int64_t remainder = scaled - line * period.numerator;
    if (2 * remainder > period.numerator) ++line;
    if (maxLines > 0 && line >= maxLines) return -1;
    return line > INT32_MAX ? -1 : int(line);
}

}  // namespace halvarn
