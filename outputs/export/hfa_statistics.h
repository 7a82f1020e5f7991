#pragma once
// The histogram and statistics an ERDAS IMAGINE layer carries, gathered in two passes over a
// plane's values other than its no-data value (and NaN): the first finds their range, the
// second counts them into 256 equal bins over that range (values outside it into the end
// bins). Mean, median, mode and standard deviation come from the bin centres. A plane without
// such values gets a range of 0 to 0, an empty histogram and zero statistics.
#include <array>
#include <cstdint>

namespace halvarn {

class CHfaStatistics {
public:
    static constexpr int kBins = 256;

    explicit CHfaStatistics(double noData = 0.0);
    // First pass.
    void Range(const double* values, int count);
    // Second pass.
    void Count(const double* values, int count);
    // After the second pass.
    void Finish();

    const std::array<double, kBins>& Histogram() const { return histogram_; }
    double minimum = 0, maximum = 0, mean = 0, median = 0, mode = 0, deviation = 0;

private:
    double BinWidth() const { return (high_ - low_) / kBins; }

    bool IsData(double value) const;

    double noData_;
    double low_, high_;
    bool ranged_ = false;
    std::array<double, kBins> histogram_{};
};

}  // namespace halvarn
