#pragma once
// CLinearCalibration: radiance = count x slope + offset; radiance becomes reflectance through
// the band's solar irradiance, or brightness temperature through the inverse Planck function
// with the band's correction (A, B).
#include <string>

#include "calibration/calibration.h"

namespace halvarn {

class CLinearCalibration : public CCalibration {
public:
    // Radiation constants of the inverse Planck function, in radiance units of
    // mW m-2 sr-1 (cm-1)-1 and wavenumbers in cm-1: c1 = 2hc^2, c2 = hc/k.
    static constexpr double kC1 = 1.191042e-5;
    static constexpr double kC2 = 1.4387752;

    struct Coefficients {
        double solarIrradiance = 0;  // already divided by the squared Sun-Earth distance
        double wavenumber = 0;       // central wavenumber nu, cm-1
        double a = 0;                // band correction gain
        double b = 0;                // band correction offset, K
        double slope = 0;            // radiance per count
        double offset = 0;           // radiance at count 0
    };

    CLinearCalibration();

    CSettings& CopyFrom(const CSettings& other) override;
    void Serialize(CArchiveStream& ar) override;
    bool ToRadiance(int count, double* out) const override;
    // Visible and near-infra-red planes: reflectance in percent; infra-red and water-vapour
    // planes: brightness temperature in the asked unit. A stored solar irradiance above 100
    // carries 100 too much: it is taken off and the corrected value kept.
    bool ToPhysical(int count, double* out, int temperatureUnit) override;
    std::string GetCoefficientsText() const override;

    // Takes the six coefficients and marks the plane calibrated.
    void SetCoefficients(const Coefficients& coefficients);
    const Coefficients& GetCoefficients() const { return m_coefficients; }

protected:
    void ResetOwnValues() override;

    Coefficients m_coefficients;
};

}  // namespace halvarn
