/*
 * Turns a plane's unit and wavelength into the text after its name, maps calibration settings to a
 * unit code, and deletes a grid file the plane owns.
 */
#include "outputs/export/exporter_plane.h"

#include <unistd.h>

#include "platform/format.h"

namespace halvarn {

std::string CProjectedExporterPlane::GetUnitText(bool ascii) const {
    switch (unitCode) {
    case kDegrees: return ascii ? "deg" : "\xB0";
    case kPercent: return "%";
    // The literal is split because a hex escape takes in all the hex digits after it, and C (like
    // F below) is one.
    case kCelsius: return ascii ? "deg C" : "\xB0" "C";
    case kFahrenheit: return ascii ? "deg F" : "\xB0" "F";
    default: return {};
    }
}

std::string CProjectedExporterPlane::GetWavelengthText(int distanceUnit, bool ascii) const {
    if (distanceUnit == 6) return StrFormat(ascii ? "%.3fum" : "%.3f\xB5m", wavelength);
    if (distanceUnit == 7) return StrFormat("%.0fnm", wavelength);
    return {};
}

std::string CProjectedExporterPlane::GetBandAnnotation(bool ascii) const {
    const std::string wave = wavelength > 0 ? GetWavelengthText(6, ascii) : std::string();
    const std::string unit = GetUnitText(ascii);
    if (!wave.empty() && !unit.empty()) return " (" + wave + ", " + unit + ")";
    // At most one text is non-empty here, so joining them gives just that one: a percent plane
    // without a wavelength gives " (%)".
    if (!wave.empty() || !unit.empty()) return " (" + wave + unit + ")";
    return {};
}

void CProjectedExporterPlane::DeleteOwnedFile() {
    if (ownsFile && !gridPath.empty()) ::unlink(gridPath.c_str());
}

int32_t GetPlaneUnitCode(int calibrationKind, int temperatureUnit) {
    if (calibrationKind == 1) return CProjectedExporterPlane::kPercent;
    if (calibrationKind == 2) {
        if (temperatureUnit == 0) return CProjectedExporterPlane::kCelsius;
        if (temperatureUnit == 1) return CProjectedExporterPlane::kFahrenheit;
    }
    return CProjectedExporterPlane::kNoUnit;
}

}  // namespace halvarn
