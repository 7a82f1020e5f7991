#pragma once
// Calibrations of derived products whose pixels are already scaled to bytes: the plain
// product (no physical conversion) and the products of the IPOPP polar-orbiter package
// (VIIRS, ATMS, CrIS), which turn a byte count 1 to 255 back into the product's range by a
// fixed linear rule. They come only from stored data.
#include <cstdint>
#include <string>

#include "calibration/calibration.h"

namespace halvarn {

// The stored form of these classes: the base part and a version, nothing else.
class CProductCalibration : public CCalibration {
public:
    static constexpr int32_t kTypeCode = 28;
    static constexpr int32_t kVersion = 1;

    CProductCalibration();
    void Serialize(CArchiveStream& ar) override;
    std::string GetPlaneName() const override { return m_strPlaneName; }

protected:
    CProductCalibration(int32_t typeCode, const char* planeName);

private:
    std::string m_strPlaneName;
};

class CIPOPPNCCAlbedoCalibration : public CProductCalibration {
public:
    static constexpr int32_t kTypeCode = 29;
    CIPOPPNCCAlbedoCalibration() : CProductCalibration(kTypeCode, "NCC Albedo") {}
    bool ToPhysical(int count, double* out, int temperatureUnit) override;
};

// Brightness temperatures: count 1 stands for the stored value low, count 255 for high;
// kelvin = stored value x scale + offset, given in the asked temperature unit.
class CIPOPPBrightnessTemperatureCalibration : public CProductCalibration {
public:
    static constexpr int32_t kTypeCode = 30;

    struct Range {
        double low = 0.0, high = 0.0, scale = 0.0, offset = 0.0;
    };

    CIPOPPBrightnessTemperatureCalibration() : CIPOPPBrightnessTemperatureCalibration(kTypeCode) {}
    CSettings& CopyFrom(const CSettings& other) override;
    void Serialize(CArchiveStream& ar) override;
    bool ToPhysical(int count, double* out, int temperatureUnit) override;

    const Range& GetRange() const { return m_range; }
    // Takes the range and marks the plane calibrated.
    void SetRange(const Range& range);

protected:
    explicit CIPOPPBrightnessTemperatureCalibration(int32_t typeCode)
        : CProductCalibration(typeCode, "Brightness Temperature") {}
    void ResetOwnValues() override;

private:
    Range m_range;
};

class CIPOPPCorrectedReflectanceCalibration : public CProductCalibration {
public:
    static constexpr int32_t kTypeCode = 31;
    CIPOPPCorrectedReflectanceCalibration() : CProductCalibration(kTypeCode, "Corrected Reflectance") {}
    int UnitFromKind() override;
    bool ToPhysical(int count, double* out, int temperatureUnit) override;
};

class CIPOPPReflectanceCalibration : public CProductCalibration {
public:
    static constexpr int32_t kTypeCode = 32;
    CIPOPPReflectanceCalibration() : CProductCalibration(kTypeCode, "Reflectance") {}
    int UnitFromKind() override;
    bool ToPhysical(int count, double* out, int temperatureUnit) override;
};

class CIPOPPVIIRSBrightnessTemperatureCalibration : public CIPOPPBrightnessTemperatureCalibration {
public:
    static constexpr int32_t kTypeCode = 33;
    CIPOPPVIIRSBrightnessTemperatureCalibration() : CIPOPPBrightnessTemperatureCalibration(kTypeCode) {}
};

class CIPOPPATMSBrightnessTemperatureCalibration : public CIPOPPBrightnessTemperatureCalibration {
public:
    static constexpr int32_t kTypeCode = 34;
    CIPOPPATMSBrightnessTemperatureCalibration() : CIPOPPBrightnessTemperatureCalibration(kTypeCode) {}
};

class CIPOPPCrISBrightnessTemperatureCalibration : public CIPOPPBrightnessTemperatureCalibration {
public:
    static constexpr int32_t kTypeCode = 35;
    CIPOPPCrISBrightnessTemperatureCalibration() : CIPOPPBrightnessTemperatureCalibration(kTypeCode) {}
};

}  // namespace halvarn
