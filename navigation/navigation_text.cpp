// Latitude and longitude read-out texts of CNavigation.
#include <cmath>
#include <iterator>

#include "navigation/navigation.h"
#include "platform/format.h"

namespace halvarn {
namespace {

// The formats of one style: latitude and longitude, and which values they take.
struct TextStyle {
    const char* latitude;
    const char* longitude;
    enum { kValue, kDegreesMinutes, kDegreesMinutesSeconds } form;
};

// The degree sign is the byte 0xB0 (code page 1252), as the texts have always been stored.
constexpr TextStyle kStyles[] = {
    {"%05.2f\xB0%s", "%06.2f\xB0%s", TextStyle::kValue},
    {"%07.4f\xB0%s", "%08.4f\xB0%s", TextStyle::kValue},
    {"%02.0f\xB0%06.3f'%s", "%03.0f\xB0%06.3f'%s", TextStyle::kDegreesMinutes},
    {"%02.0f\xB0%02.0f'%04.1f\"%s", "%03.0f\xB0%02.0f'%04.1f\"%s", TextStyle::kDegreesMinutesSeconds},
    {"%.4f\xB0%s", "%.4f\xB0%s", TextStyle::kValue},
    {"%.2f\xB0%s", "%.2f\xB0%s", TextStyle::kValue},
};

std::string FormatAngle(double value, int style, bool isLatitude) {
    if (style < 0 || style >= static_cast<int>(std::size(kStyles))) return {};
    const TextStyle& s = kStyles[style];
    const char* letter = isLatitude ? (value >= 0 ? "N" : "S") : (value >= 0 ? "E" : "W");
    const char* format = isLatitude ? s.latitude : s.longitude;
    const double v = std::fabs(value);
    double degrees = 0;
    const double minutes = std::modf(v, &degrees) * 60.0;
    switch (s.form) {
    case TextStyle::kValue:
        return StrFormat(format, v, letter);
    case TextStyle::kDegreesMinutes:
        return StrFormat(format, degrees, minutes, letter);
    case TextStyle::kDegreesMinutesSeconds: {
        double wholeMinutes = 0;
        const double seconds = std::modf(minutes, &wholeMinutes) * 60.0;
        return StrFormat(format, degrees, wholeMinutes, seconds, letter);
    }
    }
    return {};
}

}  // namespace

std::string CNavigation::FormatLatitude(double latitude, int style) { return FormatAngle(latitude, style, true); }

std::string CNavigation::FormatLongitude(double longitude, int style) { return FormatAngle(longitude, style, false); }

}  // namespace halvarn
