#pragma once
// CGVARCalibration: the ten-bit imager counts of GOES 8 to 15 in the GVAR format, kept in
// stored documents with their coefficients. Visible counts become albedo in percent,
// infra-red and water-vapour counts radiance and then brightness temperature. A count that
// has no value gives the no-value mark -999999 (with success).
#include <cstdint>
#include <string>

#include "calibration/tabular_calibration.h"

namespace halvarn {

class CGVARCalibration : public CTabularCalibration {
public:
    static constexpr int32_t kTypeCode = 14;
    static constexpr int32_t kVersion = 1;
    static constexpr double kNoValue = -999999.0;

    struct Coefficients {
        int32_t satellite = 0;  // 8 to 15; 0 when not set
        int32_t detector = -1;  // 0 visible, 1 to 10 the others; -1 when not set
        double m = 0.0;         // counts per radiance unit
        double b = 0.0;         // count at radiance 0
        double nu = 0.0;        // effective wavenumber, cm-1
        double alpha = 0.0, beta = 0.0, gamma = 0.0;
    };

    CGVARCalibration();

    CSettings& CopyFrom(const CSettings& other) override;
    void Serialize(CArchiveStream& ar) override;
    std::string GetPlaneName() const override;
    bool ToPhysical(int count, double* out, int temperatureUnit) override;

    const Coefficients& GetCoefficients() const { return m_coefficients; }
    // Takes the coefficients and marks the plane calibrated.
    void SetCoefficients(const Coefficients& coefficients);

protected:
    void ResetOwnValues() override;

private:
    Coefficients m_coefficients;
};

}  // namespace halvarn
