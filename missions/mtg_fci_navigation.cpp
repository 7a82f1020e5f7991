#include "missions/mtg_fci_navigation.h"

#include <netcdf.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/netcdf_file.h"
#include "foundation/netcdf_guard.h"
#include "missions/mtg_fci_netcdf.h"
#include "navigation/lat_lon.h"
#include "navigation/pixel_arithmetic.h"
#include "platform/archive_stream.h"
#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {

using navigation_detail::ToPixel;
constexpr double kDegree = 57.29577951308232;

// The first value of a variable (a longer one is never read further).
bool ReadDouble(int group, const char* name, double* value) {
    int varid = -1;
    const size_t origin[NC_MAX_VAR_DIMS] = {};
    return nc_inq_varid(group, name, &varid) == NC_NOERR && nc_get_var1_double(group, varid, origin, value) == NC_NOERR;
}

bool ReadInt(int group, const char* name, int32_t* value) {
    int varid = -1, v = 0;
    const size_t origin[NC_MAX_VAR_DIMS] = {};
    if (nc_inq_varid(group, name, &varid) != NC_NOERR || nc_get_var1_int(group, varid, origin, &v) != NC_NOERR)
        return false;
    *value = v;
    return true;
}

// A variable whose type is an enumeration over the unsigned byte.
bool IsByteEnum(int group, int varid) {
    nc_type type = 0, base = 0;
    size_t baseSize = 0, members = 0;
    char name[NC_MAX_NAME + 1] = {};
    return nc_inq_vartype(group, varid, &type) == NC_NOERR && type > NC_MAX_ATOMIC_TYPE &&
           nc_inq_enum(group, type, name, &base, &baseSize, &members) == NC_NOERR && base == NC_UBYTE && baseSize == 1;
}

bool ReadByteEnum(int group, const char* name, size_t index, uint8_t* value) {
    int varid = -1;
    size_t at[NC_MAX_VAR_DIMS] = {};
    at[0] = index;
    return nc_inq_varid(group, name, &varid) == NC_NOERR && IsByteEnum(group, varid) &&
           nc_get_var1(group, varid, at, value) == NC_NOERR;
}

// Kilometres per unit of a length given by its "units" attribute (metres unless it says km).
double KilometresPerUnit(int group, const char* variable) {
    int varid = -1;
    size_t length = 0;
    char units[32] = {};
    if (nc_inq_varid(group, variable, &varid) != NC_NOERR || nc_inq_attlen(group, varid, "units", &length) != NC_NOERR ||
        length == 0 || length >= sizeof units || nc_get_att_text(group, varid, "units", units) != NC_NOERR)
        return 0.001;
    return std::strcmp(units, "km") == 0 ? 1.0 : 0.001;
}

}  // namespace

CMTGFCINavigation::CMTGFCINavigation() : CNavigation(kTypeMTGFCI) {}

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
    kilometresPerUnit_ = grid.equatorialRadius > 100000.0 ? 0.001 : 1.0;
}

void CMTGFCINavigation::Serialize(CArchiveStream& ar) {
    CNavigation::Serialize(ar);
    Grid& g = grid_;
    if (ar.IsStoring()) {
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
    grid_ = Grid{};
    if (!CNavigation::Initialise(file, product, tree) || !product || product->m_strName.empty()) return false;
    CNetCDFLock lock;
    if (!lock.Acquire(nullptr, 0, 5)) return false;
    CNetCDFFile nc;
    if (nc.Open(file->GetCanonicalName(false, true, true)) != NC_NOERR) return false;
    const int root = nc.Id();
    MTGFCIGroups groups;
    int processor = -1;
    if (!FindMTGFCIChannelGroups(root, product->m_strName, &groups) ||
        !FindMTGFCIGroup(root, "state", "processor", &processor))
        return false;
    Grid& g = grid_;
    if (!ReadDouble(processor, "earth_equatorial_radius", &g.equatorialRadius) ||
        !ReadDouble(processor, "earth_polar_radius", &g.polarRadius) ||
        !ReadDouble(processor, "projection_origin_latitude", &g.originLatitude) ||
        !ReadDouble(processor, "projection_origin_longitude", &g.originLongitude) ||
        !ReadDouble(processor, "reference_altitude", &g.referenceAltitude))
        return false;
    kilometresPerUnit_ = KilometresPerUnit(processor, "reference_altitude");
    uint8_t ssd = 0;
    if (!ReadByteEnum(groups.channel, "ssd_index", 0, &ssd)) return false;
    int dimid = -1;
    size_t grids = 0;
    if (nc_inq_dimid(root, "number_of_reference_grids", &dimid) != NC_NOERR ||
        nc_inq_dimlen(root, dimid, &grids) != NC_NOERR)
        return false;
    size_t index = grids;
    for (size_t i = 0; i < grids; ++i) {
        uint8_t value = 0;
        if (!ReadByteEnum(processor, "reference_grid", i, &value)) return false;
        if (value == ssd) {
            index = i;
            break;
        }
    }
    if (index == grids) return false;
    const std::pair<const char*, double*> angles[] = {
        {"reference_grid_spatial_sampling_angle_ew", &g.azimuthStep},
        {"reference_grid_spatial_sampling_angle_ns", &g.elevationStep},
        {"azimuth_angle_at_reference_grid_origin", &g.originAzimuth},
        {"elevation_angle_at_reference_grid_origin", &g.originElevation},
    };
    for (const auto& [name, value] : angles) {
        int varid = -1, dims = 0;
        const size_t at[1] = {index};
        if (nc_inq_varid(processor, name, &varid) != NC_NOERR || nc_inq_varndims(processor, varid, &dims) != NC_NOERR ||
            dims != 1 || nc_get_var1_double(processor, varid, at, value) != NC_NOERR)
            return false;
    }
    return ReadInt(groups.measured, "start_position_column", &g.startColumn) &&
           ReadInt(groups.measured, "end_position_column", &g.endColumn) &&
           ReadInt(groups.measured, "start_position_row", &g.startRow) &&
           ReadInt(groups.measured, "end_position_row", &g.endRow);
}

bool CMTGFCINavigation::IsValid() const {
    const Grid& g = grid_;
    return g.equatorialRadius > 0 && g.polarRadius > 0 && g.referenceAltitude > 0 && g.azimuthStep != 0 &&
           g.elevationStep != 0 && g.startColumn < g.endColumn && g.startRow < g.endRow;
}

int CMTGFCINavigation::GetColumns() const { return grid_.endColumn - grid_.startColumn + 1; }
int CMTGFCINavigation::GetLines() const { return grid_.endRow - grid_.startRow + 1; }

bool CMTGFCINavigation::GetColumnRange(int* first, int* last) const {
    if (first) *first = grid_.startColumn;
    if (last) *last = grid_.endColumn;
    return true;
}

bool CMTGFCINavigation::GetLineRange(int* first, int* last) const {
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
    if (x) *x = fci->grid_.azimuthStep / grid_.azimuthStep;
    if (y) *y = fci->grid_.elevationStep / grid_.elevationStep;
    return true;
}

bool CMTGFCINavigation::ConvertPixelTo(int column, int line, const CNavigation* other, int out[2]) const {
    const auto* fci = dynamic_cast<const CMTGFCINavigation*>(other);
    if (!IsSameType(other) || !fci || !out) return false;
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
    if (!ToPixel(int64_t{grid_.startColumn} + relative[0] + columnShift, &native[0]) ||
        !ToPixel(int64_t{grid_.endRow} - relative[1] + lineShift, &native[1]))
        return false;
    out[0] = native[0];
    out[1] = native[1];
    return true;
}

bool CMTGFCINavigation::NativeToDisplay(double column, double line, double* x, double* y) const {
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

bool CMTGFCINavigation::PixelToIndex(int column, int line, int64_t* index) const {
    if (!ContainsColumn(column) || !ContainsLine(line)) return false;
    if (index)
        *index = (int64_t{line} - grid_.startRow) * (int64_t{grid_.endColumn} - grid_.startColumn + 1) + column -
                 grid_.startColumn;
    return true;
}

bool CMTGFCINavigation::IndexToPixel(int64_t index, int out[2]) const {
    const int64_t width = int64_t{grid_.endColumn} - grid_.startColumn + 1;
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
    const double el = (static_cast<double>(line) - lineShift - 1) * g.elevationStep + g.originElevation;
    const double az = g.originAzimuth - (static_cast<double>(column) - columnShift - 1) * g.azimuthStep;
    const double cosEl = std::cos(el), sinEl = std::sin(el), cosAz = std::cos(az), sinAz = std::sin(az);
    const double term = H * cosAz * cosEl, denominator = cosEl * cosEl + k * sinEl * sinEl;
    const double root = std::sqrt(term * term - denominator * (H * H - a * a));
    if (std::isnan(root)) return false;
    const double sn = (term - root) / denominator;
    const double s1 = H - sn * cosEl * cosAz, s2 = -sn * cosEl * sinAz, s3 = sn * sinEl;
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
    const double c = std::atan(std::tan(latitude / kDegree) * b * b / (a * a));
    const double cosC = std::cos(c);
    const double rl = b / std::sqrt(1.0 - cosC * cosC * (a * a - b * b) / (a * a));
    const double dl = longitude / kDegree - g.originLongitude / kDegree;
    const double s1 = H - rl * cosC * std::cos(dl), s2 = -rl * cosC * std::sin(dl), s3 = rl * std::sin(c);
    const double sn = std::sqrt(s1 * s1 + s2 * s2 + s3 * s3);
    const double u = s3 / sn, cosAsin = std::cos(std::asin(u));
    if (!(cosAsin * std::cos(std::atan2(s2, s1)) * H - (k * u * u + cosAsin * cosAsin) * sn >= 85.0)) return false;
    if (column) *column = (g.originAzimuth - std::atan2(s2, s1)) / g.azimuthStep + 1.0;
    if (line) *line = (std::asin(s3 / sn) - g.originElevation) / g.elevationStep + 1.0;
    return true;
}

bool CMTGFCINavigation::GetViewingAngles(double latitude, double longitude, double* zenith, double* azimuth) const {
    // The viewing angles work in kilometres; the file gives metres.
    const double orbitRadius = (grid_.referenceAltitude + grid_.equatorialRadius) * kilometresPerUnit_;
    return ComputeGeostationaryViewingAngles(latitude, longitude, grid_.originLatitude, grid_.originLongitude,
                                             orbitRadius, zenith, azimuth);
}

std::string CMTGFCINavigation::GetProjectionName() const { return "Normalised geostationary projection"; }

}  // namespace halvarn
