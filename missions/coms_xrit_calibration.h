#pragma once
// CCOMSXRITCalibration: the count-to-value table of a COMS or GK-2A image, read from the
// calibration table its image data function record carries (a data definition block whose
// halftone sub-image lists a temperature in kelvin or an albedo per key). Temperatures are
// kept in degrees Celsius, albedos in percent; visible values get no solar zenith correction.
#include <string>

#include "calibration/tabular_calibration.h"

namespace halvarn {

class CCOMSXRITCalibration : public CTabularCalibration {
public:
    static constexpr int kTypeCode = 24;
    static constexpr int32_t kVersion = 1;
    // Counts of 16 bits at most: a table of 65536 entries.
    static constexpr int kMaxBits = 16;

    CCOMSXRITCalibration();

    bool InitialiseFromFile(CAcquiredFile* file) override;
    // The file's own table; a malformed table is told in the tree's layer log.
    bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) override;
    void SetDefaults() override;
    void Serialize(CArchiveStream& ar) override;

    // Why the last initialisation left the plane uncalibrated; empty when it did not.
    const std::string& GetProblem() const { return m_strProblem; }

    // The table of a calibration text: false (problem told) for a malformed text; true with an
    // empty table for a text without a halftone sub-image. The COMS forms (a 128-key table of a
    // 10-bit image, an 8-key table of an 8-bit one, albedos in tenths of a percent) are
    // recognised only with comsForms; the JMA calibration reads the text as it stands.
    static bool TableFromText(const std::string& text, std::vector<double>* table, std::string* problem,
                              bool comsForms = true);

private:
    std::string m_strProblem;
};

}  // namespace halvarn
