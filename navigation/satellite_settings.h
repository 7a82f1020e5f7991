#pragma once
// One polar-orbiting satellite as the station sees it: downlink kind, channel calibrations,
// frequency, scanner swathe and rate, orbital elements (from a two-line element file or
// entered), a TBUS bulletin, receiver mode and attitude corrections.
//
// It lives in the navigation library because it needs both the calibrations and the orbit
// model, and navigation is the lowest library that links the two.
#include <string>

#include "calibration/calibration_array.h"

namespace halvarn {

struct TOrbitalElements;

class CSatelliteSettings : public CSettings {
public:
    CSatelliteSettings();
    CSatelliteSettings(const CSatelliteSettings& other);

    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    // Doubles are REG_SZ texts in the C locale; the calibration array is rebuilt for the data
    // type right after "Calibration type" is read, then loaded over from "\Calibrations".
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
    bool Save(HKEY parent, std::string_view subKey, HKEY openKey) override;
    void Serialize(CArchiveStream& ar) override;

    double GetFrequency() const;
    // Elements from "Pred data file" (resolved against folder) and the bulletin from "TBUS
    // file". The pass start (UTC; 0 for none) and the line count decide the pass direction.
    bool UpdateElements(const std::string& folder, int64_t passStartUtc, int lines);
    bool GetNavigationElements(TOrbitalElements* record) const;
    void SetFromNavigationElements(const TOrbitalElements& record);
    void CopyElements(const CSatelliteSettings& other);
    bool ParseTBUS(const std::string& folder);
    // Empties the calibration array and makes one calibration of the calibration type per
    // channel of the data type.
    void RebuildCalibrations();

    std::string name;
    int32_t dataType = -1;
    int32_t calibrationType = -1;
    CCalibrationArray calibrations;
    bool useFrequencyPreset = true;
    int32_t frequencyPreset = 0;
    double frequency = 0;
    int32_t polarisation = 0;
    double swathe = 0;
    int32_t scanRate = 0;
    std::string predDataFile, predDataName;
    double epoch = 0, rightAscension = 0, argumentOfPerigee = 0, eccentricity = 0, inclination = 0, drag = 0,
           meanAnomaly = 0, meanMotion = 0, meanMotionDot = 0, meanMotionDDot = 0;
    std::string predDataLine1, predDataLine2;
    std::string tbusFile, tbusName, tbusData;
    int32_t mode = -1;
    bool attitudeBiasValid = false;
    double attitudeBiasPitch = 0, attitudeBiasRoll = 0, attitudeBiasYaw = 0;
    bool yawSteeringValid = false;
    double yawSteeringPitch = 0, yawSteeringRoll = 0, yawSteeringYaw = 0;
    // In memory only, set by UpdateElements.
    int32_t passDirection = 0;
    bool elementsValid = false;
    bool tbusValid = false;

    static constexpr int32_t kFormatVersion = 5;

private:
    void CopyValues(const CSatelliteSettings& other);
};

// 0 1691, 1 1698, 2 1702.5, 3 1707 MHz; any other 0.
double GetPresetFrequency(int preset);

}  // namespace halvarn
