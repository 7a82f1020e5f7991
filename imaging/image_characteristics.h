#pragma once
// CImageCharacteristics: what an image is (depth, calibrated and navigated flags, and per
// plane the band, calibration unit, channel and wavelength), as the image-display product's
// documents store it.
#include <cstdint>
#include <map>
#include <string>

namespace halvarn {

class CArchiveStream;

struct TPlaneCharacteristics {
    // Band types.
    enum : int32_t { kUnspecified = 0, kVisible = 1, kInfraRed = 2, kWaterVapour = 3, kNearInfraRed = 4,
                     kClassification = 5, kRed = 6, kGreen = 7, kBlue = 8, kProduct = 9 };

    int32_t sourceIndex = 0;        // a number the owner gives the plane (-1 in charts)
    int32_t bandType = kUnspecified;
    int32_t calibrationUnit = 0;    // the plane calibration's unit code; 0 without calibration
    int32_t channelNumber = 0;      // known when above 0
    std::string channelName;
    double wavelength = 0;          // micrometres; known when at least 0.1
    std::string description;

    bool operator==(const TPlaneCharacteristics&) const = default;
};

class CImageCharacteristics {
public:
    CImageCharacteristics() { Reset(); }
    CImageCharacteristics(const CImageCharacteristics& other) { CopyFrom(other); }
    CImageCharacteristics& operator=(const CImageCharacteristics& other) {
        CopyFrom(other);
        return *this;
    }
    virtual ~CImageCharacteristics() = default;

    void Reset();
    void CopyFrom(const CImageCharacteristics& other);
    // Files a copy under the next plane number (0, 1, 2 ... in the order of adding).
    bool AddPlane(const TPlaneCharacteristics* plane);
    // Stores the newest form or loads any older one. Loading raises CArchiveException for a
    // short or damaged stream and then leaves the record as it was.
    void Serialize(CArchiveStream& ar);

    const std::map<int32_t, TPlaneCharacteristics>& GetPlanes() const { return m_planes; }

    int32_t bitsPerPixel = 0;
    int32_t calibrated = 0;
    int32_t navigated = 0;
    int32_t projected = 0;
    int32_t firstPalette = 0;
    int32_t secondPalette = 0;
    int32_t firstFurther = 0;   // stored since format version 2
    int32_t secondFurther = 0;  // stored since format version 4

private:
    std::map<int32_t, TPlaneCharacteristics> m_planes;
};

// The name of a calibration unit ("Temperature", "Temp" ...; "Uncalibrated" for any other
// code); not capitalised, the first letter in lower case.
std::string GetCalibrationUnitName(int unit, bool abbreviated, bool capitalised);

}  // namespace halvarn
