#pragma once
// CJMAXRITCalibration: the count-to-value table of a JMA image, read from the table its image
// data function record carries (the first halftone sub-image of a data definition block; a
// "kelvin" unit makes the values temperatures, kept in degrees Celsius).
#include <string>

#include "calibration/tabular_calibration.h"

namespace halvarn {

class CJMAXRITCalibration : public CTabularCalibration {
public:
    static constexpr int kTypeCode = 13;
    static constexpr int32_t kVersion = 1;

    CJMAXRITCalibration();

    bool InitialiseFromFile(CAcquiredFile* file) override;
    // The file's own table; a malformed table is told in the tree's layer log.
    bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) override;
    void SetDefaults() override;
    void Serialize(CArchiveStream& ar) override;

    // Why the last initialisation left the plane uncalibrated; empty when it did not.
    const std::string& GetProblem() const { return m_strProblem; }

private:
    std::string m_strProblem;
};

}  // namespace halvarn
