#pragma once
// CMTGFCICalibration (type 38): the counts of one channel of an MTG FCI level-1c chunk to
// radiance, reflectance in percent (visible and near infra-red) or brightness temperature
// (infra-red and water vapour), with the coefficients of the chunk's own netCDF file. IR_38
// has two count ranges: counts above the cold range use the warm coefficients.
#include <cstdint>
#include <string>

#include "calibration/calibration.h"

namespace halvarn {

class CMTGFCICalibration : public CCalibration {
public:
    static constexpr int32_t kTypeCode = 38;

    CMTGFCICalibration();
    CMTGFCICalibration(const CMTGFCICalibration& other) : CMTGFCICalibration() { CopyFrom(other); }
    CMTGFCICalibration& operator=(const CMTGFCICalibration& other) {
        CopyFrom(other);
        return *this;
    }

    CSettings& CopyFrom(const CSettings& other) override;
    void Serialize(CArchiveStream& ar) override;
    std::string GetPlaneName() const override;

    // Needs the plane's channel name: always false.
    bool InitialiseFromFile(CAcquiredFile* file) override;
    // Reads the coefficients of the product's channel from the file (under the netCDF guard).
    bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) override;

    bool ToRadiance(int count, double* out) const override;
    // Reflectance in percent (no value when the sun is at or below the horizon) or brightness
    // temperature (no value for a radiance that is not positive).
    bool ToPhysicalWithZenith(int count, double zenithDegrees, double* out, int temperatureUnit) override;
    // The brightness temperature of infra-red and water-vapour planes; no value for the
    // reflective planes, which need the sun's zenith angle.
    bool ToPhysical(int count, double* out, int temperatureUnit) override;

    // The coefficients as read (and as stored).
    struct Coefficients {
        float scale = 0, offset = 0;
        int32_t warm = 0, warmThreshold = 0;
        float warmScale = 0, warmOffset = 0, unitConversion = 0, sunDistance = 0, irradiance = 0;
        float a = 0, b = 0, c1 = 0, c2 = 0, wavenumber = 0;
    };
    const Coefficients& GetCoefficients() const { return m_c; }
    const std::string& GetChannelName() const { return m_strChannel; }

protected:
    void ResetOwnValues() override;

private:
    bool ReadCoefficients(const std::string& path);
    bool BrightnessTemperature(double radiance, int temperatureUnit, double* out) const;

    std::string m_strChannel;
    Coefficients m_c;
};

}  // namespace halvarn
