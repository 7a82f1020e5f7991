/*
 * Converts between display positions, native columns and rows, linear indexes and latitude and
 * longitude on the FCI's geostationary grid. The grid comes from a chunk through Initialise, from
 * SetGrid or from a stored archive, and the conversions rely on it being valid, since they divide
 * by its steps and radii. The display methods add or remove the grid's start and the north-south
 * flip and leave the rest to the base class. The geographic methods intersect a line of sight with
 * the ellipsoid, or do the reverse, in the file's own length unit.
 */
#include "missions/mtg_fci_navigation.h"

#include <cmath>
#include <cstdlib>

#include "missions/mtg_fci_chunk.h"
#include "navigation/lat_lon.h"
#include "navigation/pixel_arithmetic.h"
#include "platform/archive_stream.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

using navigation_detail::ToPixel;
// Degrees in one radian (180 / pi): multiply to get degrees, divide to get radians.
constexpr double kDegree = 57.29577951308232;

}  // namespace

CMTGFCINavigation::CMTGFCINavigation() : CNavigation(kTypeMTGFCI) {}

// The grid is taken over only from another FCI navigation. From any other type just the base part
// is copied and the present grid stays.
void CMTGFCINavigation::CopyFrom(const CNavigation& other) {
    CNavigation::CopyFrom(other);
    if (const auto* fci = dynamic_cast<const CMTGFCINavigation*>(&other)) {
        grid_ = fci->grid_;
        kilometresPerUnit_ = fci->kilometresPerUnit_;
    }
}

void CMTGFCINavigation::Reset() {
    CNavigation::Reset();
    grid_ = Grid{};
    kilometresPerUnit_ = 0.001;
}

void CMTGFCINavigation::SetGrid(const Grid& grid) {
    grid_ = grid;
    // The unit is told from the size of the radius: 6378137 can only be metres and gives 0.001,
    // while 6378.137 is kilometres and gives 1.
    kilometresPerUnit_ = grid.equatorialRadius > 100000.0 ? 0.001 : 1.0;
}

void CMTGFCINavigation::Serialize(CArchiveStream& ar) {
    CNavigation::Serialize(ar);
    Grid& g = grid_;
    if (ar.IsStoring()) {
        // The loading below reads the fields in exactly this order, so a change to one side has to
        // be made on the other, or every later value is read from the wrong place.
        ar << int32_t{1} << g.equatorialRadius << g.polarRadius << g.originLatitude << g.originLongitude
           << g.referenceAltitude << g.azimuthStep << g.elevationStep << g.originAzimuth << g.originElevation
           << g.startColumn << g.endColumn << g.startRow << g.endRow;
        return;
    }
    int32_t version = 0;
    ar >> version >> g.equatorialRadius >> g.polarRadius >> g.originLatitude >> g.originLongitude >>
        g.referenceAltitude >> g.azimuthStep >> g.elevationStep >> g.originAzimuth >> g.originElevation >>
        g.startColumn >> g.endColumn >> g.startRow >> g.endRow;
    kilometresPerUnit_ = g.equatorialRadius > 100000.0 ? 0.001 : 1.0;
}

bool CMTGFCINavigation::Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) {
    // Clearing the grid first means that any failure below leaves a grid that IsValid refuses, not
    // the one of an earlier file.
    grid_ = Grid{};
    if (!CNavigation::Initialise(file, product, tree) || !product || product->m_strName.empty()) return false;
    const std::shared_ptr<const CMTGFCIChunk> chunk = LoadMTGFCIChunk(file->GetCanonicalName(false, true, true));
    const MTGFCIChunkChannel* channel = chunk ? chunk->Find(product->m_strName) : nullptr;
    if (!channel || !channel->hasGrid) return false;
    // The grid is copied by value, so this object does not depend on the chunk staying loaded.
    grid_ = channel->grid;
    kilometresPerUnit_ = channel->kilometresPerUnit;
    return true;
}

bool CMTGFCINavigation::IsValid() const {
    const Grid& g = grid_;
    // The steps may be negative, so they are only tested against zero. The strict comparisons also
    // refuse a grid of a single column or row, and a default Grid fails on its zero radii.
    return g.equatorialRadius > 0 && g.polarRadius > 0 && g.referenceAltitude > 0 && g.azimuthStep != 0 &&
           g.elevationStep != 0 && g.startColumn < g.endColumn && g.startRow < g.endRow;
}

// Both ends are inclusive: columns 1 to 5568 make 5568.
int CMTGFCINavigation::GetColumns() const { return grid_.endColumn - grid_.startColumn + 1; }
int CMTGFCINavigation::GetLines() const { return grid_.endRow - grid_.startRow + 1; }

bool CMTGFCINavigation::GetColumnRange(int* first, int* last) const {
    if (first) *first = grid_.startColumn;
    if (last) *last = grid_.endColumn;
    return true;
}

bool CMTGFCINavigation::GetLineRange(int* first, int* last) const {
    // Display order runs from north to south, so the first line is the highest row. Rows 1 to 5568
    // give first 5568 and last 1, and callers must not expect first to be the smaller.
    if (first) *first = grid_.endRow;
    if (last) *last = grid_.startRow;
    return true;
}

bool CMTGFCINavigation::ContainsColumn(int column) const {
    return column >= grid_.startColumn && column <= grid_.endColumn;
}

bool CMTGFCINavigation::ContainsLine(int line) const { return line >= grid_.startRow && line <= grid_.endRow; }

bool CMTGFCINavigation::GetRelativeSampling(const CNavigation* other, double* x, double* y) const {
    const auto* fci = dynamic_cast<const CMTGFCINavigation*>(other);
    if (!IsSameType(other) || !fci) return false;
    // The ratio is the other grid's step over this one's, so a result of 2 means that the other
    // grid is twice as coarse.
    if (x) *x = fci->grid_.azimuthStep / grid_.azimuthStep;
    if (y) *y = fci->grid_.elevationStep / grid_.elevationStep;
    return true;
}

bool CMTGFCINavigation::ConvertPixelTo(int column, int line, const CNavigation* other, int out[2]) const {
    const auto* fci = dynamic_cast<const CMTGFCINavigation*>(other);
    if (!IsSameType(other) || !fci || !out) return false;
    // The factor is this step over the other one, taken without sign. With no shifts and a step
    // half as large as the other's, column 101 becomes 50.5 and is cut to 50.
    const double c = (static_cast<double>(column) + columnShift) *
                         std::fabs(grid_.azimuthStep / fci->grid_.azimuthStep) - fci->columnShift;
    const double l = (static_cast<double>(line) + lineShift) *
                         std::fabs(grid_.elevationStep / fci->grid_.elevationStep) - fci->lineShift;
    int result[2];
    if (!ToPixel(std::trunc(c), &result[0]) || !ToPixel(std::trunc(l), &result[1])) return false;
    out[0] = result[0];
    out[1] = result[1];
    return true;
}

bool CMTGFCINavigation::DisplayToNative(int column, int line, int out[2]) const {
    int relative[2];
    if (!out || !CNavigation::DisplayToNative(column, line, relative)) return false;
    int native[2];
    // The base's result counts from the top left corner. With startColumn 1, endRow 5568 and no
    // shifts, relative position (0, 0) is column 1, row 5568, and each line further down lowers
    // the row by one. The sums are 64-bit so that they cannot overflow before ToPixel checks them.
    if (!ToPixel(int64_t{grid_.startColumn} + relative[0] + columnShift, &native[0]) ||
        !ToPixel(int64_t{grid_.endRow} - relative[1] + lineShift, &native[1]))
        return false;
    out[0] = native[0];
    out[1] = native[1];
    return true;
}

bool CMTGFCINavigation::NativeToDisplay(double column, double line, double* x, double* y) const {
    // Undoes the offset and flip of DisplayToNative before the base's own step, the reverse of the
    // order used there.
    return CNavigation::NativeToDisplay(column - columnShift - grid_.startColumn, grid_.endRow - line + lineShift, x,
                                        y);
}

bool CMTGFCINavigation::NativeToDisplayInt(int column, int line, int out[2]) const {
    int relative[2];
    if (!ToPixel(int64_t{column} - grid_.startColumn - columnShift, &relative[0]) ||
        !ToPixel(int64_t{grid_.endRow} + lineShift - line, &relative[1]))
        return false;
    return CNavigation::NativeToDisplayInt(relative[0], relative[1], out);
}

// Indexes run along a row and then to the next row north, starting at 0 for startColumn and
// startRow. In a grid of columns 1 to 5568 and rows from 1, column 3 of row 2 has index 1 * 5568 +
// 2 = 5570. With a null index the call is a plain test for containment.
bool CMTGFCINavigation::PixelToIndex(int column, int line, int64_t* index) const {
    if (!ContainsColumn(column) || !ContainsLine(line)) return false;
    if (index)
        *index = (int64_t{line} - grid_.startRow) * (int64_t{grid_.endColumn} - grid_.startColumn + 1) + column -
                 grid_.startColumn;
    return true;
}

bool CMTGFCINavigation::IndexToPixel(int64_t index, int out[2]) const {
    const int64_t width = int64_t{grid_.endColumn} - grid_.startColumn + 1;
    // A reversed column range would give a width of zero or less, which must not reach the
    // division and remainder below.
    if (!out || width <= 0 || index < 0) return false;
    int pixel[2];
    if (!ToPixel(grid_.startColumn + index % width, &pixel[0]) || !ToPixel(grid_.startRow + index / width, &pixel[1]))
        return false;
    out[0] = pixel[0];
    out[1] = pixel[1];
    return true;
}

bool CMTGFCINavigation::PixelToLatLon(int column, int line, double* latitude, double* longitude) const {
    const Grid& g = grid_;
    const double a = g.equatorialRadius, b = g.polarRadius, H = g.referenceAltitude + a, k = a * a / (b * b);
    // Rows and columns are 1-based, so the 1 is taken off to put the first of them exactly on the
    // origin angle.
    const double el = (static_cast<double>(line) - lineShift - 1) * g.elevationStep + g.originElevation;
    const double az = g.originAzimuth - (static_cast<double>(column) - columnShift - 1) * g.azimuthStep;
    const double cosEl = std::cos(el), sinEl = std::sin(el), cosAz = std::cos(az), sinAz = std::sin(az);
    const double term = H * cosAz * cosEl, denominator = cosEl * cosEl + k * sinEl * sinEl;
    // The line of sight meets the ellipsoid where a quadratic in the distance has a real root. A
    // pixel that looks past the Earth makes the radicand negative and the root NaN, which is the
    // test for space.
    const double root = std::sqrt(term * term - denominator * (H * H - a * a));
    if (std::isnan(root)) return false;
    // The smaller solution is the near side of the Earth. With both angles 0, term is H and root
    // is a, so sn is the reference altitude, s1 is a, and the result is latitude 0 at
    // originLongitude.
    const double sn = (term - root) / denominator;
    const double s1 = H - sn * cosEl * cosAz, s2 = -sn * cosEl * sinAz, s3 = sn * sinEl;
    // The factor k turns the geocentric latitude of the point into the geodetic one.
    if (latitude) *latitude = std::atan(k * s3 / std::sqrt(s1 * s1 + s2 * s2)) * kDegree;
    if (longitude) {
        *longitude = navigation_detail::WrapLongitude(std::atan2(s2, s1) * kDegree + g.originLongitude);
    }
    return true;
}

bool CMTGFCINavigation::LatLonToPixel(double latitude, double longitude, double* column, double* line) const {
    if (!navigation_detail::NormaliseLatLon(&latitude, &longitude)) return false;
    const Grid& g = grid_;
    const double a = g.equatorialRadius, b = g.polarRadius, H = g.referenceAltitude + a, k = a * a / (b * b);
    // Goes the other way, from geodetic to geocentric latitude; rl is then the ellipsoid's radius
    // there, which is a at the equator and b at the poles.
    const double c = std::atan(std::tan(latitude / kDegree) * b * b / (a * a));
    const double cosC = std::cos(c);
    const double rl = b / std::sqrt(1.0 - cosC * cosC * (a * a - b * b) / (a * a));
    const double dl = longitude / kDegree - g.originLongitude / kDegree;
    const double s1 = H - rl * cosC * std::cos(dl), s2 = -rl * cosC * std::sin(dl), s3 = rl * std::sin(c);
    const double sn = std::sqrt(s1 * s1 + s2 * s2 + s3 * s3);
    const double u = s3 / sn, cosAsin = std::cos(std::asin(u));
    // The left side equals the root of PixelToLatLon, positive on the near side and negative on
    // the far side. Below the satellite it is H - (H - a) = a, at the opposite point -a, which is
    // refused. Writing the test as a negated >= refuses NaN too.
    if (!(cosAsin * std::cos(std::atan2(s2, s1)) * H - (k * u * u + cosAsin * cosAsin) * sn >= 85.0)) return false;
    // The results are fractional and not held to the grid: a visible point outside this chunk's
    // rows still returns true, so callers test with ContainsColumn and ContainsLine.
    if (column) *column = (g.originAzimuth - std::atan2(s2, s1)) / g.azimuthStep + 1.0;
    if (line) *line = (std::asin(s3 / sn) - g.originElevation) / g.elevationStep + 1.0;
    return true;
}

// The altitude counts from the surface, so the equatorial radius is added to get the distance from
// the Earth's centre: 35786400 m + 6378137 m gives 42164.537 km.
bool CMTGFCINavigation::GetViewingAngles(double latitude, double longitude, double* zenith, double* azimuth) const {
    // The viewing angles work in kilometres; the file gives metres.
    const double orbitRadius = (grid_.referenceAltitude + grid_.equatorialRadius) * kilometresPerUnit_;
    return ComputeGeostationaryViewingAngles(latitude, longitude, grid_.originLatitude, grid_.originLongitude,
                                             orbitRadius, zenith, azimuth);
}

std::string CMTGFCINavigation::GetProjectionName() const { return "Normalised geostationary projection"; }

}  // namespace halvarn
