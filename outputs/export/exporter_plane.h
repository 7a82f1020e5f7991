#pragma once
// One plane of a projected export, handed from a source to a sink: what it holds and the grid
// file that holds it (one row per target line, one element per target column).
#include <cstdint>
#include <limits>
#include <string>

namespace halvarn {

class CProjectedExporterPlane {
public:
    enum ElementKind : int32_t { kUnsigned16 = 1, kDouble = 2 };
    enum UnitCode : int32_t { kNoUnit = 0, kDegrees = 1, kPercent = 2, kCelsius = 3, kFahrenheit = 4 };

    CProjectedExporterPlane() = default;
    CProjectedExporterPlane(const CProjectedExporterPlane&) = default;
    CProjectedExporterPlane& operator=(const CProjectedExporterPlane&) = default;

    // The unit's text in code page 1252 ("\xB0" for degrees), or in 7-bit ASCII when asked
    // ("deg", "deg C"); empty for none or an unknown code.
    std::string GetUnitText(bool ascii = false) const;
    // "%.3f" and "\xB5m" (ASCII: "um") for micrometres (distance unit 6), "%.0f" and "nm" for
    // nanometres (7), empty for any other unit.
    std::string GetWavelengthText(int distanceUnit, bool ascii = false) const;
    // What the file formats write after the plane's name: " (wavelength, unit)", or the one of
    // them the plane has, in parentheses; empty when it has neither (a wavelength counts when
    // above 0). Formats whose texts are 7-bit ASCII ask for it.
    std::string GetBandAnnotation(bool ascii = false) const;
    int32_t GetElementSize() const { return elementKind == kUnsigned16 ? 2 : 8; }
    // What a pixel without data holds: kRawFill in 16-bit planes, kCalibratedFill in the
    // others. Formats declare it as the band's no-data value.
    double GetNoDataValue() const { return elementKind == kUnsigned16 ? kRawFill : kCalibratedFill; }
    static constexpr uint16_t kRawFill = 0;
    static constexpr double kCalibratedFill = std::numeric_limits<double>::quiet_NaN();
    // Deletes the grid file when the plane owns it (and has one).
    void DeleteOwnedFile();

    std::string name;
    int32_t elementKind = kUnsigned16;
    double wavelength = 0.0;
    int32_t unitCode = kNoUnit;
    std::string gridPath;
    bool ownsFile = false;
};

// The unit code of a calibrated plane: percent for reflectances (kind 1), the temperature unit
// (0 Celsius, 1 Fahrenheit) for temperatures (kind 2), none otherwise.
int32_t GetPlaneUnitCode(int calibrationKind, int temperatureUnit);

}  // namespace halvarn
