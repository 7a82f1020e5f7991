#pragma once
// The count-to-value tables of GOES LRIT (type 12) and GOES HRIT (type 26) image files, read
// from the data definition block of their image data function record: one halftone
// sub-image lists values for some counts, and each count without one takes the value of the
// last count before it that has one (0 before the first). Temperatures are kept in degrees
// Celsius, fractions in percent.
#include <cstdint>
#include <string>
#include <vector>

#include "calibration/tabular_calibration.h"

namespace halvarn {

class CGOESXRITCalibration : public CTabularCalibration {
public:
    static constexpr int32_t kVersion = 1;
    // Counts of 16 bits at most: a table of 65536 entries.
    static constexpr int kMaxBits = 16;

    // The file's table when it has one; succeeds (uncalibrated) without one. False only when
    // the base initialisation fails.
    bool InitialiseFromFile(CAcquiredFile* file) override;
    bool InitialiseFromPlane(CAvailableDataProduct* product, CAcquiredFile* file, CAvailableData* tree) override;
    void Serialize(CArchiveStream& ar) override;

    // The table of an image data function text: true with the table (and, for HRIT, the unit
    // name a radiance unit gives), false when the text has no usable sub-image, a bit count
    // outside 1 to 16 or a value that is not a number.
    bool TableFromText(const std::string& text, std::vector<double>* table, std::string* unitName) const;

protected:
    CGOESXRITCalibration(int32_t typeCode, const char* instrument, bool zenithCorrection, bool hrit);

private:
    bool m_bHRIT;
};

class CGOESLRITCalibration : public CGOESXRITCalibration {
public:
    static constexpr int32_t kTypeCode = 12;
    CGOESLRITCalibration() : CGOESXRITCalibration(kTypeCode, "Imager", true, false) {}
};

class CGOESHRITCalibration : public CGOESXRITCalibration {
public:
    static constexpr int32_t kTypeCode = 26;
    CGOESHRITCalibration() : CGOESXRITCalibration(kTypeCode, "Advanced Baseline Imager", false, true) {}
};

}  // namespace halvarn
