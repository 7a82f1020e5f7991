/*
 * Maps the pixels of a geostationary imager's fixed grid to latitude and longitude, with scan
 * angles in whole nanoradians as native coordinates. Initialise fills grid_ from a NetCDF file or
 * from a file's text header, and Serialize restores it from an archive. Display positions become
 * native ones through the grid's step and offset, on top of the base class's own display mapping,
 * and native angles become earth positions by intersecting the line of sight with the ellipsoid.
 * The geometry and the display sizes first ask IsValid, so a grid that is not filled yields
 * failure or 0.
 */
#include "navigation/goes_abi_navigation.h"

#include <netcdf.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "foundation/netcdf_file.h"
#include "foundation/netcdf_guard.h"
#include "foundation/netcdf_reader.h"
#include "foundation/number_text.h"
#include "navigation/lat_lon.h"
#include "navigation/pixel_arithmetic.h"
#include "platform/archive_stream.h"
#include "transport/acquired_file.h"
#include "transport/xrit_file.h"

namespace halvarn {

using navigation_detail::NormaliseLatLon;
using navigation_detail::ToPixel;
using navigation_detail::WrapLongitude;

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kNano = 1e9;

bool FitsInt32(int64_t value) { return value >= INT32_MIN && value <= INT32_MAX; }

// A one-valued numeric attribute as a double.
bool DoubleAttribute(int ncid, int varid, const char* name, double* value) {
    // The length is checked first because the library writes every value of the attribute, and
    // there is room for just one.
    size_t length = 0;
    return nc_inq_attlen(ncid, varid, name, &length) == NC_NOERR && length == 1 &&
           nc_get_att_double(ncid, varid, name, value) == NC_NOERR;
}

// An optional one-valued numeric attribute: false only when it is there but not one number.
bool OptionalDoubleAttribute(int ncid, int varid, const char* name, std::optional<double>* value) {
    size_t length = 0;
    // A missing attribute is a success that leaves the value empty, so CoordinateGrid can tell
    // absent from 0. Any other trouble fails in the read below.
    if (nc_inq_attlen(ncid, varid, name, &length) == NC_ENOTATT) return true;
    double read = 0.0;
    if (!DoubleAttribute(ncid, varid, name, &read)) return false;
    *value = read;
    return true;
}

// The step and first angle of a one-dimensional coordinate variable, in nanoradians: its
// stored values at both ends and its packing attributes, whichever are there.
bool ScaleAndOffset(int ncid, const char* variable, int32_t* scale, int32_t* offset) {
    int varid = -1, dimensions = 0, dimension = -1;
    size_t count = 0;
    // One dimension is required because the index arrays below have one element, and an empty
    // variable is refused because count - 1 would wrap around.
    if (nc_inq_varid(ncid, variable, &varid) != NC_NOERR || nc_inq_varndims(ncid, varid, &dimensions) != NC_NOERR ||
        dimensions != 1 || nc_inq_vardimid(ncid, varid, &dimension) != NC_NOERR ||
        nc_inq_dimlen(ncid, dimension, &count) != NC_NOERR || count == 0)
        return false;
    TABICoordinate c;
    c.count = count;
    const size_t first[1] = {0}, last[1] = {count - 1};
    return nc_get_var1_double(ncid, varid, first, &c.firstStored) == NC_NOERR &&
           nc_get_var1_double(ncid, varid, last, &c.lastStored) == NC_NOERR &&
           OptionalDoubleAttribute(ncid, varid, "scale_factor", &c.scaleFactor) &&
           OptionalDoubleAttribute(ncid, varid, "add_offset", &c.addOffset) &&
           CGOESABINavigation::CoordinateGrid(c, scale, offset);
}

// The first two values of a bounds variable, in nanoradians.
bool Bounds(int ncid, const char* variable, int32_t* first, int32_t* second) {
    int varid = -1, dimensions = 0;
    float values[2] = {0.0f, 0.0f};
    const size_t start[1] = {0}, count[1] = {2};
    // Only a one-dimensional variable: the read below then stays within its two values.
    return nc_inq_varid(ncid, variable, &varid) == NC_NOERR && nc_inq_varndims(ncid, varid, &dimensions) == NC_NOERR &&
           dimensions == 1 && nc_get_vara_float(ncid, varid, start, count, values) == NC_NOERR &&
           CGOESABINavigation::ToNanoradians(static_cast<double>(values[0]), first) &&
           CGOESABINavigation::ToNanoradians(static_cast<double>(values[1]), second);
}

bool TextValue(CXRITFile* file, const char* key, double* value) {
    return ParseCLocaleDouble(file->GetAncillaryValue(key), value);
}

bool NanoradianValue(CXRITFile* file, const char* key, int32_t* value) {
    double radians = 0.0;
    return TextValue(file, key, &radians) && CGOESABINavigation::ToNanoradians(radians, value);
}

// The text holds both bounds in radians with a comma between them: "-0.125,0.25" gives -125000000
// and 250000000. Without a comma there is no second bound and the value is refused.
bool BoundsValue(CXRITFile* file, const char* key, int32_t* first, int32_t* second) {
    const std::string text = file->GetAncillaryValue(key);
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return false;
    double a = 0.0, b = 0.0;
    return ParseCLocaleDouble(std::string_view(text).substr(0, comma), &a) &&
           ParseCLocaleDouble(std::string_view(text).substr(comma + 1), &b) &&
           CGOESABINavigation::ToNanoradians(a, first) && CGOESABINavigation::ToNanoradians(b, second);
}

}  // namespace

CGOESABINavigation::CGOESABINavigation() : CNavigation(kTypeGOESABI) {}

// Fractions are cut off towards zero, so 1.9 nanoradians become 1 and -1.9 become -1. The range is
// tested before the cast, which would be undefined for a value outside it; the limit is about
// 2.147 radians either way, and a NaN fails as well.
bool CGOESABINavigation::ToNanoradians(double radians, int32_t* out) {
    const double scaled = std::trunc(radians * kNano);
    if (!(scaled >= static_cast<double>(INT32_MIN) && scaled <= static_cast<double>(INT32_MAX))) return false;
    *out = static_cast<int32_t>(scaled);
    return true;
}

// Works for packed and unpacked coordinates alike. The step comes from the two end values divided
// by the intervals between them, so stored values of 0 to 1499 in 1500 entries have a stored step
// of 1, which the factor turns into an angle. Values that fall along the axis give a negative
// step.
bool CGOESABINavigation::CoordinateGrid(const TABICoordinate& c, int32_t* step, int32_t* first) {
    // A single value has no neighbour to measure a step from, so it needs the factor, which then
    // is the step.
    if (c.count == 0 || (c.count == 1 && !c.scaleFactor)) return false;
    const double factor = c.scaleFactor.value_or(1.0);
    const double stored = c.count > 1 ? (c.lastStored - c.firstStored) / static_cast<double>(c.count - 1) : 1.0;
    if (!ToNanoradians(c.firstStored * factor + c.addOffset.value_or(0.0), first)) return false;
    if (c.scaleFactor) return ToNanoradians(stored * factor, step);
    // Unpacked angles, as float, put the step a fraction of a nanoradian off the factor they
    // were unpacked with: the nearest whole nanoradian is that factor's.
    const double nearest = std::round(stored * kNano);
    if (!(nearest >= static_cast<double>(INT32_MIN) && nearest <= static_cast<double>(INT32_MAX))) return false;
    *step = static_cast<int32_t>(nearest);
    return true;
}

// Another kind of navigation passes on only its base part; the grid here then keeps its values.
void CGOESABINavigation::CopyFrom(const CNavigation& other) {
    CNavigation::CopyFrom(other);
    if (const auto* abi = dynamic_cast<const CGOESABINavigation*>(&other)) grid_ = abi->grid_;
}

void CGOESABINavigation::Reset() {
    CNavigation::Reset();
    grid_ = {};
}

// The order of the fields is the archive's format, and reading has to follow the writing. Older
// versions are told apart by the number at the front, so a new field needs a new version and a
// branch here.
void CGOESABINavigation::Serialize(CArchiveStream& ar) {
    CNavigation::Serialize(ar);
    TABIFixedGrid& g = grid_;
    if (ar.IsStoring()) {
        ar << kVersion << g.perspectivePointHeight << g.semiMajorAxis << g.semiMinorAxis << g.inverseFlattening
           << g.latitudeOfOrigin << g.longitudeOfOrigin << g.sweepY << g.xBound1 << g.xBound2 << g.yBound1
           << g.yBound2 << g.xScale << g.xOffset << g.yScale << g.yOffset << g.columns;
        return;
    }
    int32_t version = 0;
    ar >> version >> g.perspectivePointHeight >> g.semiMajorAxis >> g.semiMinorAxis >> g.inverseFlattening >>
        g.latitudeOfOrigin >> g.longitudeOfOrigin >> g.sweepY >> g.xBound1 >> g.xBound2;
    // The first version stored the y bounds the other way round.
    if (version == 1)
        ar >> g.yBound2 >> g.yBound1;
    else
        ar >> g.yBound1 >> g.yBound2;
    ar >> g.xScale >> g.xOffset >> g.yScale >> g.yOffset;
    if (version >= 3) {
        ar >> g.columns;
    } else {
        // Archives before version 3 hold no column count, so it is worked out from the bounds and
        // step read above. A count that does not fit becomes 0, which makes the grid invalid.
        const int64_t columns = GridCount(g.xBound1, g.xBound2, g.xScale);
        g.columns = FitsInt32(columns) ? static_cast<int32_t>(columns) : 0;
    }
}

// The grid is emptied first so that nothing of an earlier file remains if this one fails. The
// file's class decides which reader fills it.
bool CGOESABINavigation::Initialise(CAcquiredFile* file, CAvailableDataProduct* product, CAvailableData* tree) {
    grid_ = {};
    if (!CNavigation::Initialise(file, product, tree)) return false;
    switch (file->GetClassCode()) {
    case CAcquiredFile::kEUMETCastSAFFile:
        return InitialiseFromNetCDF(file->GetCanonicalName(false, true, true));
    case CAcquiredFile::kGOESLRITFile:
        return InitialiseFromText(file);
    default:
        return false;
    }
}

bool CGOESABINavigation::InitialiseFromNetCDF(const std::string& path) {
    if (!VetNetCDFFile(path)) return false;  // parsed first where a crash costs only the reader
    // Declared before the file, the lock is destroyed after it, so it outlives the file object on
    // every return path.
    CNetCDFLock lock;
    if (!lock.Acquire(nullptr, 0, 5)) return false;
    CNetCDFFile file;
    if (file.Open(path) != NC_NOERR) return false;
    const int ncid = file.Id();
    TABIFixedGrid& g = grid_;
    int projection = -1, dimension = -1;
    size_t sweepLength = 0, columns = 0;
    if (nc_inq_varid(ncid, "goes_imager_projection", &projection) != NC_NOERR ||
        !DoubleAttribute(ncid, projection, "perspective_point_height", &g.perspectivePointHeight) ||
        !DoubleAttribute(ncid, projection, "semi_major_axis", &g.semiMajorAxis) ||
        !DoubleAttribute(ncid, projection, "semi_minor_axis", &g.semiMinorAxis) ||
        !DoubleAttribute(ncid, projection, "inverse_flattening", &g.inverseFlattening) ||
        !DoubleAttribute(ncid, projection, "latitude_of_projection_origin", &g.latitudeOfOrigin) ||
        !DoubleAttribute(ncid, projection, "longitude_of_projection_origin", &g.longitudeOfOrigin))
        return false;
    nc_type type = NC_NAT;
    // Only character data of 1 to 256 bytes is accepted: the length sizes the buffer below, and
    // the first character is read without a further check.
    if (nc_inq_att(ncid, projection, "sweep_angle_axis", &type, &sweepLength) != NC_NOERR || type != NC_CHAR ||
        sweepLength == 0 || sweepLength > 256)
        return false;
    std::string sweep(sweepLength, '\0');
    if (nc_get_att_text(ncid, projection, "sweep_angle_axis", sweep.data()) != NC_NOERR) return false;
    g.sweepY = sweep[0] == 'y' ? 1 : 0;
    if (!ScaleAndOffset(ncid, "x", &g.xScale, &g.xOffset) || !ScaleAndOffset(ncid, "y", &g.yScale, &g.yOffset) ||
        !Bounds(ncid, "x_image_bounds", &g.xBound1, &g.xBound2) ||
        !Bounds(ncid, "y_image_bounds", &g.yBound1, &g.yBound2) || nc_inq_dimid(ncid, "x", &dimension) != NC_NOERR ||
        nc_inq_dimlen(ncid, dimension, &columns) != NC_NOERR || columns > INT32_MAX)
        return false;
    // Set last on purpose of order: after Initialise has emptied the grid the count is 0 until
    // here, so a grid left half filled by a failure above is not valid.
    g.columns = static_cast<int32_t>(columns);
    return true;
}

bool CGOESABINavigation::InitialiseFromText(CAcquiredFile* acquired) {
    // The text values are read through CXRITFile, so any other kind of file ends here, as does one
    // whose grid mapping differs in more than upper and lower case.
    auto* file = dynamic_cast<CXRITFile*>(acquired);
    if (!file || strcasecmp(file->GetAncillaryValue("grid_mapping").c_str(), "goes_imager_projection") != 0)
        return false;
    TABIFixedGrid& g = grid_;
    if (!TextValue(file, "perspective_point_height", &g.perspectivePointHeight) ||
        !TextValue(file, "semi_major_axis", &g.semiMajorAxis) ||
        !TextValue(file, "semi_minor_axis", &g.semiMinorAxis) ||
        !TextValue(file, "inverse_flattening", &g.inverseFlattening) ||
        !TextValue(file, "latitude_of_projection_origin", &g.latitudeOfOrigin) ||
        !TextValue(file, "longitude_of_projection_origin", &g.longitudeOfOrigin))
        return false;
    const std::string sweep = file->GetAncillaryValue("sweep_angle_axis");
    if (sweep.empty()) return false;
    g.sweepY = sweep[0] == 'y' ? 1 : 0;
    if (!NanoradianValue(file, "x_scale_factor", &g.xScale) || !NanoradianValue(file, "x_add_offset", &g.xOffset) ||
        !NanoradianValue(file, "y_scale_factor", &g.yScale) || !NanoradianValue(file, "y_add_offset", &g.yOffset) ||
        !BoundsValue(file, "x_image_bounds", &g.xBound1, &g.xBound2) ||
        !BoundsValue(file, "y_image_bounds", &g.yBound1, &g.yBound2))
        return false;
    // The column count first: the display height the segment is measured against needs a
    // valid grid.
    g.columns = file->GetColumns("", true);
    return ApplySegment(file);
}

// The header's bounds and offset describe the whole image; this narrows them to the lines of one
// segment. All results are checked before the first is stored, so a refusal leaves the grid as it
// was.
bool CGOESABINavigation::ApplySegment(CAcquiredFile* file) {
    // A file with at least the full display height is the whole image. An invalid grid has height
    // 0, which would let every segment pass as complete.
    if (file->GetLines("", true) >= GetDisplayHeight()) return true;
    const int64_t n = file->GetSegmentCount(true), k = file->GetSegmentNumber(true);
    const int64_t f = file->GetFirstSegmentNumber(true), last = file->GetLastSegmentNumber(true);
    // A count below 1 would divide by zero further down, and the number has to lie between the
    // first and last segment.
    if (n < 1 || k < f || k > last) return false;
    TABIFixedGrid& g = grid_;
    const double span = static_cast<double>(std::llabs(int64_t{g.yBound2} - g.yBound1) + 1);
    // The lines run in the direction of the step, so both cuts follow its sign.
    const int64_t sign = g.yScale > 0 ? 1 : -1;
    int64_t offset = g.yOffset, bound1 = g.yBound1, bound2 = g.yBound2;
    // Received headers may put the last segment far beyond the count: a share of more than
    // twice the span is no segment of this image (and would not fit).
    if (static_cast<double>(last - f) / static_cast<double>(n) > 2.0) return false;
    if (k != f) {
        const int64_t s = static_cast<int64_t>(static_cast<double>(k - f) / static_cast<double>(n) * span);
        offset += sign * s;
        bound1 += sign * s;
    }
    // In the same example two of four segments follow, so t is 201 and the second bound becomes
    // 201. The extra 1 ends the segment short of the next one's first bound, 199.
    if (k < last) {
        const int64_t t = static_cast<int64_t>(static_cast<double>(last - k) / static_cast<double>(n) * span) + 1;
        bound2 -= sign * t;
    }
    if (!FitsInt32(offset) || !FitsInt32(bound1) || !FitsInt32(bound2)) return false;
    g.yOffset = static_cast<int32_t>(offset);
    g.yBound1 = static_cast<int32_t>(bound1);
    g.yBound2 = static_cast<int32_t>(bound2);
    return true;
}

// The sizes and steps must be usable as divisors and the count positive; a NaN fails the
// comparisons. Steps may be negative, so they are only tested against 0.
bool CGOESABINavigation::IsValid() const {
    const TABIFixedGrid& g = grid_;
    return g.perspectivePointHeight > 0 && g.semiMajorAxis > 0 && g.semiMinorAxis > 0 && g.inverseFlattening > 0 &&
           g.xScale != 0 && g.yScale != 0 && g.columns > 0;
}

// Rounds to the nearest whole number of steps: bounds of -151872000 and 151872000 with a step of
// 56000 give 303744000 / 56000 = 5424. The difference is taken in 64 bits, since two 32-bit bounds
// can lie further apart than 32 bits can hold.
int64_t CGOESABINavigation::GridCount(int32_t bound1, int32_t bound2, int32_t scale) const {
    if (scale == 0) return 0;
    const double span = static_cast<double>(std::llabs(int64_t{bound2} - bound1));
    return static_cast<int64_t>(span / std::fabs(static_cast<double>(scale)) + 0.5);
}

int CGOESABINavigation::GetDisplayWidth() const {
    if (!IsValid()) return 0;
    int width = 0;
    // The divisor and the plain xScale belong to the display and are not the angle step
    // grid_.xScale. A count of 5424 with divisor 2 and scale 1 passes 2712.5 to ToPixel. A failed
    // conversion or a size not above 0 gives 0.
    const double n = static_cast<double>(GridCount(grid_.xBound1, grid_.xBound2, grid_.xScale));
    return ToPixel(n / divisor * xScale + 0.5, &width) && width > 0 ? width : 0;
}

int CGOESABINavigation::GetDisplayHeight() const {
    if (!IsValid()) return 0;
    int height = 0;
    const double n = static_cast<double>(GridCount(grid_.yBound1, grid_.yBound2, grid_.yScale));
    return ToPixel(n / divisor * yScale + 0.5, &height) && height > 0 ? height : 0;
}

// The extent in nanoradians, the unit of native columns, and not a number of pixels, for which
// GetDisplayWidth is meant. A span too large for an int gives 0.
int CGOESABINavigation::GetColumns() const {
    const int64_t span = std::llabs(int64_t{grid_.xBound2} - grid_.xBound1);
    return span <= INT_MAX ? static_cast<int>(span) : 0;
}

int CGOESABINavigation::GetLines() const {
    const int64_t span = std::llabs(int64_t{grid_.yBound2} - grid_.yBound1);
    return span <= INT_MAX ? static_cast<int>(span) : 0;
}

bool CGOESABINavigation::GetColumnRange(int* first, int* last) const {
    if (first) *first = grid_.xBound1;
    if (last) *last = grid_.xBound2;
    return true;
}

// The first bound may be the larger one, as when lines run from north to south; callers must not
// take the pair as ascending. ContainsLine sorts the two for that reason.
bool CGOESABINavigation::GetLineRange(int* first, int* last) const {
    if (first) *first = grid_.yBound1;
    if (last) *last = grid_.yBound2;
    return true;
}

bool CGOESABINavigation::ContainsColumn(int column) const {
    return column >= std::min(grid_.xBound1, grid_.xBound2) && column <= std::max(grid_.xBound1, grid_.xBound2);
}

bool CGOESABINavigation::ContainsLine(int line) const {
    return line >= std::min(grid_.yBound1, grid_.yBound2) && line <= std::max(grid_.yBound1, grid_.yBound2);
}

// The ratio of the two steps: against a grid of 112000 nanoradians this one with 56000 returns 2.
// The type check has to come first, because the cast below relies on it.
bool CGOESABINavigation::GetRelativeSampling(const CNavigation* other, double* x, double* y) const {
    if (!IsSameType(other) || grid_.xScale == 0 || grid_.yScale == 0) return false;
    const TABIFixedGrid& o = static_cast<const CGOESABINavigation*>(other)->grid_;
    if (x) *x = static_cast<double>(o.xScale) / grid_.xScale;
    if (y) *y = static_cast<double>(o.yScale) / grid_.yScale;
    return true;
}

// Native coordinates are angles and mean the same in both grids, so only the shifts differ. The
// sums are made in 64 bits, and out is written only when both parts fit.
bool CGOESABINavigation::ConvertPixelTo(int column, int line, const CNavigation* other, int out[2]) const {
    if (!IsSameType(other) || !out) return false;
    int converted[2];
    if (!ToPixel(int64_t{column} + columnShift - other->columnShift, &converted[0]) ||
        !ToPixel(int64_t{line} + lineShift - other->lineShift, &converted[1]))
        return false;
    out[0] = converted[0];
    out[1] = converted[1];
    return true;
}

bool CGOESABINavigation::DisplayToNative(int column, int line, int out[2]) const {
    int display[2];
    if (!out || !CNavigation::DisplayToNative(column, line, display)) return false;
    int native[2];
    // With a step of 56000, an offset of -151844000 and no shift, grid column 10 is the angle
    // -151284000. The product of two 32-bit numbers needs 64 bits.
    if (!ToPixel(int64_t{grid_.xScale} * display[0] + grid_.xOffset + columnShift, &native[0]) ||
        !ToPixel(int64_t{grid_.yScale} * display[1] + grid_.yOffset + lineShift, &native[1]))
        return false;
    out[0] = native[0];
    out[1] = native[1];
    return true;
}

// The reverse of DisplayToNative, with fractions kept: shift and offset come off before the
// division by the step, and the base class then applies its display mapping.
bool CGOESABINavigation::NativeToDisplay(double column, double line, double* x, double* y) const {
    if (grid_.xScale == 0 || grid_.yScale == 0) return false;
    return CNavigation::NativeToDisplay((column - columnShift - grid_.xOffset) / grid_.xScale,
                                        (line - lineShift - grid_.yOffset) / grid_.yScale, x, y);
}

bool CGOESABINavigation::NativeToDisplayInt(int column, int line, int out[2]) const {
    if (!out || grid_.xScale == 0 || grid_.yScale == 0) return false;
    int grid[2];
    // Whole-number division drops the fraction towards zero: angles 560000 to 615999 past the
    // offset all give column 10 at a step of 56000, and angles less than one step before the
    // offset give 0, not -1.
    if (!ToPixel((int64_t{column} - columnShift - grid_.xOffset) / grid_.xScale, &grid[0]) ||
        !ToPixel((int64_t{line} - lineShift - grid_.yOffset) / grid_.yScale, &grid[1]))
        return false;
    return CNavigation::NativeToDisplayInt(grid[0], grid[1], out);
}

bool CGOESABINavigation::PixelToIndex(int column, int line, int64_t* index) const {
    int display[2];
    if (!index || grid_.columns <= 0 || !NativeToDisplayInt(column, line, display)) return false;
    *index = int64_t{grid_.columns} * display[1] + display[0];
    return true;
}

bool CGOESABINavigation::IndexToPixel(int64_t index, int out[2]) const {
    // A negative index is refused because its remainder would be a negative column.
    if (!out || grid_.columns <= 0 || index < 0) return false;
    int line = 0;
    if (!ToPixel(index / grid_.columns, &line)) return false;
    return DisplayToNative(static_cast<int>(index % grid_.columns), line, out);
}

bool CGOESABINavigation::PixelToLatLon(int column, int line, double* latitude, double* longitude) const {
    if (!IsValid()) return false;
    const TABIFixedGrid& g = grid_;
    const double x = column / kNano, y = line / kNano;
    const double h = g.perspectivePointHeight + g.semiMajorAxis;
    const double req = g.semiMajorAxis, rpol = g.semiMinorAxis;
    const double ratio = req * req / (rpol * rpol);
    const double sinX = std::sin(x), cosX = std::cos(x), sinY = std::sin(y), cosY = std::cos(y);
    // The coefficients of a quadratic whose root is the distance from the satellite to the
    // ellipsoid along the line of sight. The smaller root is the near side of the earth. Looking
    // straight down, a is 1 and the root is h - req, the satellite's height.
    const double a = sinX * sinX + cosX * cosX * (cosY * cosY + ratio * sinY * sinY);
    const double b = -2.0 * h * cosX * cosY;
    const double c = h * h - req * req;
    const double rs = (-b - std::sqrt(b * b - 4.0 * a * c)) / (2.0 * a);
    // A line of sight that misses the earth makes the square root's argument negative and the
    // distance NaN, so the pixel has no position.
    if (std::isnan(rs)) return false;
    // With both outputs null the call only answers whether the pixel sees the earth.
    if (!latitude && !longitude) return true;
    // The point relative to the satellite, with sx towards the earth's centre, so h - sx is its
    // distance from the centre along that axis. The factor ratio below turns the geocentric
    // latitude into the geodetic one.
    const double sx = rs * cosX * cosY, sy = -rs * sinX, sz = rs * cosX * sinY;
    if (latitude) *latitude = kDegreesPerRadian * std::atan(ratio * sz / std::sqrt((h - sx) * (h - sx) + sy * sy));
    if (longitude) *longitude = WrapLongitude(g.longitudeOfOrigin - kDegreesPerRadian * std::atan(sy / (h - sx)));
    return true;
}

bool CGOESABINavigation::LatLonToPixel(double latitude, double longitude, double* column, double* line) const {
    if (!IsValid()) return false;
    double phi = latitude, lambda = longitude;
    if (!NormaliseLatLon(&phi, &lambda)) return false;
    const TABIFixedGrid& g = grid_;
    const double h = g.perspectivePointHeight + g.semiMajorAxis;
    const double req = g.semiMajorAxis, rpol = g.semiMinorAxis;
    const double f = 1.0 / g.inverseFlattening;
    const double e2 = 2.0 * f - f * f;
    // The geocentric latitude, and from it rc, the ellipsoid's radius at that latitude; both are
    // needed because the vector below starts at the earth's centre.
    const double cLat = std::atan(rpol * rpol / (req * req) * std::tan(phi / kDegreesPerRadian));
    const double cosCLat = std::cos(cLat);
    const double rc = rpol / std::sqrt(1.0 - e2 * cosCLat * cosCLat);
    const double dLambda = (lambda - g.longitudeOfOrigin) / kDegreesPerRadian;
    const double sx = h - rc * cosCLat * std::cos(dLambda);
    const double sy = -rc * cosCLat * std::sin(dLambda);
    const double sz = rc * std::sin(cLat);
    // On the half of the earth turned away, h - sx is negative and so is the left side, while the
    // right side cannot be; the point is refused and the outputs stay untouched.
    if (!(h * (h - sx) >= req * req / (rpol * rpol) * sz * sz + sy * sy)) return false;
    // sy is negative east of the satellite, so the sign is turned to make columns grow eastwards.
    // The angles are neither rounded nor compared with the image bounds: a visible point outside
    // the image still succeeds, and ContainsColumn and ContainsLine tell whether it is inside.
    if (column) *column = std::asin(-sy / std::sqrt(sx * sx + sy * sy + sz * sz)) * kNano;
    if (line) *line = std::atan(sz / sx) * kNano;
    return true;
}

bool CGOESABINavigation::GetViewingAngles(double latitude, double longitude, double* zenith, double* azimuth) const {
    // The shared routine works in kilometres, the grid in metres: a height of 35786023 and a
    // semi-major axis of 6378137 give 42164.16.
    const double orbitRadius = (grid_.perspectivePointHeight + grid_.semiMajorAxis) / 1000.0;
    return ComputeGeostationaryViewingAngles(latitude, longitude, grid_.latitudeOfOrigin, grid_.longitudeOfOrigin,
                                             orbitRadius, zenith, azimuth);
}

std::string CGOESABINavigation::GetProjectionName() const { return "Normalised geostationary projection"; }

}  // namespace halvarn
