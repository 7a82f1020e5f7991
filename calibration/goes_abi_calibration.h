#pragma once
// CGOESABICalibration: a band of a GOES-R ABI level 1b netCDF file. Radiance comes from the
// stored count by the "Rad" variable's scale and offset; the reflective bands (1 to 6) give
// the reflectance factor in percent through kappa0, the emissive bands (7 to 16) brightness
// temperature through the band's Planck coefficients.
#include <cstdint>
#include <string>

#include "calibration/calibration.h"

namespace halvarn {

class CGOESABICalibration : public CCalibration {
public:
    static constexpr int32_t kTypeCode = 27;
    static constexpr int32_t kVersion = 1;

    struct Coefficients {
        float kappa0 = 0;
        float esun = 0;
        float earthSunDistanceAnomaly = 0;
        float planckFk1 = 0;
        float planckFk2 = 0;
        float planckBc1 = 0;
        float planckBc2 = 0;
        float scaleFactor = 0;
        float addOffset = 0;
        uint8_t band = 0;
    };

    CGOESABICalibration();

    CSettings& CopyFrom(const CSettings& other) override;
    void Serialize(CArchiveStream& ar) override;
    std::string GetPlaneName() const override;
    // Reads the band's coefficients from the file's data set (under the netCDF guard); the
    // result is the calibrated flag. A missing value leaves those read before it set.
    bool InitialiseFromFile(CAcquiredFile* file) override;
    bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) override;
    bool ToRadiance(int count, double* out) const override;
    bool ToPhysical(int count, double* out, int temperatureUnit) override;

    const Coefficients& GetCoefficients() const { return m_coefficients; }
    // Takes the coefficients and marks the plane calibrated.
    void SetCoefficients(const Coefficients& coefficients);

protected:
    void ResetOwnValues() override;

private:
    bool ReadDataSet(const std::string& path);

    Coefficients m_coefficients;
};

}  // namespace halvarn
