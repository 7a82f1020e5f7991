/*
 * Converts between display pixels, native scan-angle pixels and geographic positions for an image
 * seen from a geostationary orbit. Display conversions combine the base class's mapping with the
 * subsampling step and the grid's first column and line. PixelToLatLon intersects the line of
 * sight with the Earth ellipsoid, and LatLonToPixel projects a surface point back to scan angles.
 * Both take or give native pixels, so a display position must pass through DisplayToNative first.
 * The results depend on grid_ and the inherited yScale; until a valid grid is set or loaded,
 * conversions fail and counts are 0.
 */
#include "navigation/gvar_navigation.h"

#include <climits>
#include <cmath>
#include <cstdint>

#include "navigation/pixel_arithmetic.h"
#include "platform/archive_stream.h"

namespace halvarn {

using navigation_detail::ToPixel;

namespace {

constexpr double kOrbitRadius = 42164.0;              // km
constexpr double kPolarRadius = 6356.752298215968;     // km
constexpr double kEccentricity2 = 0.006694384999587796;
constexpr double kAxisRatio2 = 1.0067395018194727;     // (a / b)^2
// Tied to the radii above: a change to the orbit or the ellipsoid must be carried into this value,
// the axis ratio and the eccentricity together.
constexpr double kOrbitMinusEquator2 = 1737122264.409231;  // H^2 - a^2, km^2
constexpr double kUnit = 0.00012566370614359174;       // rad
constexpr double kPixelAngle = 0.127420998980632;     // units per native column
constexpr double kDegreesPerRadian = 57.29577951308232;
// Points closer to the limb than this (km) are not located.
constexpr double kLimbMargin = 85.0;

int ClampToInt(int64_t value) { return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value); }

}  // namespace

CGVARNavigation::CGVARNavigation() : CNavigation(kTypeGVAR) { yScale = kDefaultYScale; }

void CGVARNavigation::CopyFrom(const CNavigation& other) {
    CNavigation::CopyFrom(other);
    // A navigation of another class leaves the present grid as it was.
    if (const auto* gvar = dynamic_cast<const CGVARNavigation*>(&other)) grid_ = gvar->grid_;
}

void CGVARNavigation::Reset() {
    CNavigation::Reset();
    // Follows the base reset so that the GVAR default is what remains.
    yScale = kDefaultYScale;
    grid_ = {};
}

void CGVARNavigation::Serialize(CArchiveStream& ar) {
    CNavigation::Serialize(ar);
    TGVARGrid& g = grid_;
    int32_t version = kVersion;
    if (ar.IsStoring()) {
        // The order is the stored format and must match the reads below; the kept values hold
        // their places in it.
        ar << version << g.valid << g.firstLine << g.lastLine << g.firstColumn << g.lastColumn << g.referenceLine
           << g.referenceColumn << g.latitudeOffset << g.longitudeOffset << g.kept[0] << g.kept[1] << g.kept[2]
           << g.samplingCode;
        return;
    }
    ar >> version >> g.valid >> g.firstLine >> g.lastLine >> g.firstColumn >> g.lastColumn >> g.referenceLine >>
        g.referenceColumn >> g.latitudeOffset >> g.longitudeOffset >> g.kept[0] >> g.kept[1] >> g.kept[2] >>
        g.samplingCode;
}

std::string CGVARNavigation::GetProjectionName() const { return "Normalised geostationary projection"; }

int CGVARNavigation::GetColumns() const {
    // Counts native pixels, both ends included, whatever the subsampling. The 64-bit difference
    // can reach 2^32, hence the clamp.
    return grid_.valid ? ClampToInt(int64_t{grid_.lastColumn} - grid_.firstColumn + 1) : 0;
}

int CGVARNavigation::GetLines() const {
    return grid_.valid ? ClampToInt(int64_t{grid_.lastLine} - grid_.firstLine + 1) : 0;
}

bool CGVARNavigation::GetColumnRange(int* first, int* last) const {
    if (!grid_.valid) return false;
    if (first) *first = grid_.firstColumn;
    if (last) *last = grid_.lastColumn;
    return true;
}

bool CGVARNavigation::GetLineRange(int* first, int* last) const {
    if (!grid_.valid) return false;
    if (first) *first = grid_.firstLine;
    if (last) *last = grid_.lastLine;
    return true;
}

bool CGVARNavigation::ContainsColumn(int column) const {
    return grid_.valid && column >= grid_.firstColumn && column <= grid_.lastColumn;
}

bool CGVARNavigation::ContainsLine(int line) const {
    return grid_.valid && line >= grid_.firstLine && line <= grid_.lastLine;
}

bool CGVARNavigation::DisplayToNative(int column, int line, int out[2]) const {
    int display[2];
    if (!grid_.valid || !out || !CNavigation::DisplayToNative(column, line, display)) return false;
    const int64_t step = Subsampling();
    int native[2];
    // With step 4 and first column 1000, column 3 from the base mapping becomes 1012. out is
    // written only after both conversions succeed.
    if (!ToPixel(display[0] * step + grid_.firstColumn, &native[0]) ||
        !ToPixel(display[1] * step + grid_.firstLine, &native[1]))
        return false;
    out[0] = native[0];
    out[1] = native[1];
    return true;
}

bool CGVARNavigation::NativeToDisplay(double column, double line, double* x, double* y) const {
    if (!grid_.valid) return false;
    const double step = Subsampling();
    // The reverse order of DisplayToNative: origin and step are removed before the base mapping.
    // Fractions survive, so 1003 becomes 0.75 in that example.
    return CNavigation::NativeToDisplay((column - grid_.firstColumn) / step, (line - grid_.firstLine) / step, x, y);
}

bool CGVARNavigation::NativeToDisplayInt(int column, int line, int out[2]) const {
    if (!grid_.valid || !out) return false;
    const int64_t step = Subsampling();
    int display[2];
    // Integer division groups native pixels: columns 1000 to 1003 all become 0.
    if (!ToPixel((int64_t{column} - grid_.firstColumn) / step, &display[0]) ||
        !ToPixel((int64_t{line} - grid_.firstLine) / step, &display[1]))
        return false;
    return CNavigation::NativeToDisplayInt(display[0], display[1], out);
}

bool CGVARNavigation::PixelToLatLon(int column, int line, double* latitude, double* longitude) const {
    if (!grid_.valid) return false;
    // The minus signs make columns grow eastwards and lines southwards.
    const double e = -(static_cast<double>(column) - grid_.referenceColumn) * kPixelAngle * kUnit;
    const double n = -(static_cast<double>(line) - grid_.referenceLine) * yScale * kPixelAngle * kUnit;
    const double cosN = std::cos(n), sinN = std::sin(n), cosE = std::cos(e), sinE = std::sin(e);
    const double x = kOrbitRadius * cosN * cosE;
    const double q = kAxisRatio2 * sinN * sinN + cosN * cosN;
    const double d = x * x - q * kOrbitMinusEquator2;
    if (!(d >= kLimbMargin)) return false;
    // The smaller root is the near side of the Earth. Straight down, x is 42164 and q is 1, giving
    // a distance of about 35786 km.
    const double s = (x - std::sqrt(d)) / q;
    const double s3 = s * sinN, s2 = -s * sinE * cosN, s1 = kOrbitRadius - s * cosE * cosN;
    double lon = kDegreesPerRadian * std::atan2(s2, s1) + grid_.longitudeOffset;
    if (lon > 180.0) lon -= 360.0;
    else if (lon < -180.0) lon += 360.0;
    // The axis ratio turns the geocentric direction into geodetic latitude.
    if (latitude)
        *latitude = kDegreesPerRadian * std::atan2(kAxisRatio2 * s3, std::sqrt(s1 * s1 + s2 * s2)) + grid_.latitudeOffset;
    if (longitude) *longitude = lon;
    return true;
}

bool CGVARNavigation::LatLonToPixel(double latitude, double longitude, double* column, double* line) const {
    if (!grid_.valid || yScale == 0.0) return false;
    const double phi = (latitude - grid_.latitudeOffset) / kDegreesPerRadian;
    const double lambda = (longitude - grid_.longitudeOffset) / kDegreesPerRadian;
    // Geodetic to geocentric latitude, the inverse of the step in PixelToLatLon.
    const double cLat = std::atan(std::tan(phi) / kAxisRatio2);
    const double cosC = std::cos(cLat);
    // Earth radius at that latitude: about 6378.1 km at the equator, kPolarRadius at the poles.
    const double rl = kPolarRadius / std::sqrt(1.0 - kEccentricity2 * cosC * cosC);
    const double r1 = kOrbitRadius - rl * cosC * std::cos(lambda);
    const double r2 = -rl * cosC * std::sin(lambda);
    const double r3 = rl * std::sin(cLat);
    const double rn = std::sqrt(r1 * r1 + r2 * r2 + r3 * r3);
    // The negated comparison also rejects NaN.
    if (!((kOrbitRadius * r1 - r1 * r1 - r2 * r2 - kAxisRatio2 * r3 * r3) / rn >= kLimbMargin)) return false;
    const double e = std::atan2(r2, r1) / kUnit;
    const double n = std::asin(r3 / rn) / kUnit;
    // The result is fractional and may lie outside the image; ContainsColumn and ContainsLine test
    // the bounds.
    if (column) *column = grid_.referenceColumn - e / kPixelAngle;
    if (line) *line = grid_.referenceLine - n / kPixelAngle / yScale;
    return true;
}

}  // namespace halvarn
