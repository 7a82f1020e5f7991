/*
 * Condenses a plane into bins and derives the statistics from those bins. Range must see the whole
 * plane before Count starts, since low_ and high_ fix the bin width; Finish then needs only the
 * histogram and the range.
 */
#include "outputs/export/hfa_statistics.h"

#include <cfloat>
#include <cmath>

namespace halvarn {

// The limits start reversed so that the first data value replaces both.
CHfaStatistics::CHfaStatistics(double noData) : noData_(noData), low_(DBL_MAX), high_(-DBL_MAX) {}

bool CHfaStatistics::IsData(double value) const { return !std::isnan(value) && value != noData_; }

void CHfaStatistics::Range(const double* values, int count) {
    for (int i = 0; i < count; ++i) {
        const double v = values[i];
        if (!IsData(v)) continue;
        if (v < low_) low_ = v;
        if (v > high_) high_ = v;
        ranged_ = true;
    }
}

void CHfaStatistics::Count(const double* values, int count) {
    // Without a value the range would still be DBL_MAX to -DBL_MAX.
    if (!ranged_) low_ = high_ = 0.0;
    const double width = BinWidth();
    for (int i = 0; i < count; ++i) {
        if (!IsData(values[i])) continue;
        // For a range of 0 to 512 the width is 2: value 5 gives 2.5 and bin 2, while 512 gives 256
        // and is held to bin 255. When all values are 7 the width is 0, and 0/0 is NaN, hence bin
        // 0.
        const double index = std::trunc((values[i] - low_) / width);
        int bin = 0;
        if (index >= kBins - 1) bin = kBins - 1;
        else if (index > 0) bin = int(index);  // also 0 for a NaN or a negative index
        histogram_[size_t(bin)] += 1.0;
    }
}

void CHfaStatistics::Finish() {
    if (!ranged_) low_ = high_ = 0.0;
    minimum = low_;
    maximum = high_;
    const double width = BinWidth();
    // With highest below zero, bin 0 supplies a mode even for an empty histogram; on a tie the
    // lower bin stays.
    double total = 0, weighted = 0, highest = -1;
    for (int i = 0; i < kBins; ++i) {
        const double centre = low_ + width / 2 + width * i;
        const double n = histogram_[size_t(i)];
        total += n;
        weighted += centre * n;
        if (n > highest) {
            highest = n;
            mode = centre;
        }
    }
    mean = total > 0 ? weighted / total : 0.0;
    median = low_ + width / 2;
    double running = 0;
    for (int i = 0; i < kBins; ++i) {
        running += histogram_[size_t(i)];
        // The running count must pass half the total, not just reach it: with counts 2 and 2 the
        // second bin is taken.
        if (running > total / 2) {
            median = low_ + width / 2 + width * i;
            break;
        }
    }
    double spread = 0;
    for (int i = 0; i < kBins; ++i) {
        const double d = low_ + width / 2 + width * i - mean;
        spread += histogram_[size_t(i)] * d * d;
    }
    deviation = total > 0 ? std::sqrt(spread / total) : 0.0;
}

}  // namespace halvarn
