/*
 * Converts between display pixels, latitude and longitude, and map metres for an image laid on a
 * map projection, and writes the same projection as ENVI header text. The projection maths is left
 * to GCTP: the fields hold degrees and kilometres, and PrepareProjection turns them into its
 * parameter array of packed angles and metres. ready_ guards that prepared state; methods here
 * that change a projection field clear it, and the conversions ask Ready() first. Native pixels
 * are counted from the centre column and line, so the display conversions shift by the centre
 * around the base class's own mapping.
 */
#include "navigation/cartographic_navigation.h"

#include <cmath>
#include <cstdlib>

#include "navigation/pixel_arithmetic.h"
#include "platform/archive_stream.h"
#include "platform/format.h"

namespace halvarn {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
// A quarter of a great circle on a sphere of 6370 km: the false-northing search goes no further.
constexpr double kSearchBound = 10005.97260168349;

// One supported projection: GCTP's code, a display name and the number ENVI uses for it. The codes
// have gaps, so rows are found by search, and PrepareProjection refuses a code without a row. A
// new row also needs a branch in GetENVIProjectionInfo and a place in the Uses lists.
struct ProjectionInfo {
    int code;
    const char* name;
    int enviType;
};

constexpr ProjectionInfo kProjections[] = {
    {3, "Albers Conical Equal Area", 9},
    {4, "Lambert Conformal Conic", 4},
    {5, "Mercator", 20},
    {6, "Polar Stereographic", 31},
    {7, "Polyconic", 10},
    {10, "Stereographic", 35},
    {11, "Lambert Azimuthal Equal Area", 36},
    {12, "Azimuthal Equidistant", 12},
    {13, "Gnomonic", 13},
    {14, "Orthographic", 14},
    {16, "Sinusiodal (Sanson-Flamsteed)", 16},
    {17, "Equirectangular", 17},
    {18, "Miller Cylindrical", 18},
    {19, "Van der Grinten", 19},
    {21, "Robinson", 21},
    {25, "Mollweide", 25},
    {27, "Hammer", 27},
    {28, "Wagner IV", 28},
    {29, "Wagner VII", 29},
};

// Rows are found by position, so their order is fixed: row 12 is WGS 84, the default of
// ResetValues. The row count also sets the range IsKnownSpheroid accepts, here 0 to 30.
struct SpheroidInfo {
    const char* name;
    const char* enviDatum;
};

// Indexed by GCTP's spheroid code.
constexpr SpheroidInfo kSpheroids[] = {
    {"Clarke 1866", "Clarke 1866"},
    {"Clarke 1880", "Clarke 1880"},
    {"Bessel", "Bessel 1841"},
    {"International 1967", "New International"},
    {"International 1909", "International"},
    {"WGS 72", "WGS 72"},
    {"Everest", "Everest"},
    {"WGS 66", "WGS 66"},
    {"GRS 1980", "GRS 80"},
    {"Airy", "Airy"},
    {"Modified Everest", "Modified Everest"},
    {"Modified Airy", "Modified Airy"},
    {"WGS 84", "WGS 84"},
    {"Southeast Asia", "Southeast Asia"},
    {"Australian National", "Australian National"},
    {"Krassovsky", "Krassovsky"},
    {"Hough", "Hough"},
    {"Mercury 1960", "Mercury"},
    {"Modified Mercury 1968", ""},
    {"Sphere Radius 6370997m", ""},
    {"Bessel 1841 (Namibia)", ""},
    {"Everest (Sabah & Sarawak)", ""},
    {"Everest (India 1956)", ""},
    {"Everest (Malaysia 1969)", ""},
    {"Everest (Malaysia & Singapore 1948)", ""},
    {"Everest (Pakistan)", ""},
    {"Hayford", ""},
    {"Helmert 1906", "Helmert 1906"},
    {"Indonesian 1974", ""},
    {"South American 1969", "South American 1969"},
    {"WGS 60", "WGS 60"},
};

const ProjectionInfo* FindProjection(int code) {
    for (const ProjectionInfo& info : kProjections)
        if (info.code == code) return &info;
    return nullptr;
}

bool OneOf(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code) return true;
    return false;
}

}  // namespace

std::string GetMapProjectionName(int code) {
    const ProjectionInfo* info = FindProjection(code);
    return info ? info->name : "Unknown";
}

std::string GetSpheroidName(int code) { return IsKnownSpheroid(code) ? kSpheroids[code].name : "Unknown"; }
bool IsKnownMapProjection(int code) { return FindProjection(code) != nullptr; }
bool IsKnownSpheroid(int code) { return code >= 0 && code < static_cast<int>(std::size(kSpheroids)); }
bool UsesLatitude(int code) { return OneOf(code, {3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 17, 19}); }
bool UsesLongitude(int) { return true; }
bool UsesSpheroid(int code) { return code >= 3 && code <= 7; }
bool UsesFalseEasting(int code) { return OneOf(code, {5, 6, 16, 17, 18, 19, 21, 25, 27, 28, 29}); }
bool UsesFalseNorthing(int code) { return UsesFalseEasting(code); }
bool UsesStandardParallel1(int code) { return code == 3 || code == 4; }
bool UsesStandardParallel2(int code) { return code == 3 || code == 4; }

// GCTP takes angles as DDDMMMSSS.SS. 45.5125 splits into 45 degrees, 30 minutes and 45 seconds and
// gives 45030045. trunc rounds toward zero, so all parts keep the sign: -12.5 gives -12030000.
double DegreesToPackedDMS(double degrees) {
    const double d = std::trunc(degrees);
    const double f = (degrees - d) * 60.0;
    const double m = std::trunc(f);
    const double s = (f - m) * 60.0;
    return d * 1000000.0 + m * 1000.0 + s;
}

CCartographicNavigation::CCartographicNavigation() : CNavigation(kTypeCartographic) {
    centreColumn = centreLine = 0;
    ResetValues(false);
}

CCartographicNavigation::CCartographicNavigation(const CCartographicNavigation& other)
    : CNavigation(kTypeCartographic) {
    CopyFrom(other);
}

CCartographicNavigation& CCartographicNavigation::operator=(const CCartographicNavigation& other) {
    CopyFrom(other);
    return *this;
}

CCartographicNavigation::~CCartographicNavigation() = default;

// The base is reset only on request: the constructor passes false because the base part has just
// been built. The defaults are a Mercator map on WGS 84, 1000 by 1000 pixels of 5 km, centred on
// 500, 500.
void CCartographicNavigation::ResetValues(bool includeBase) {
    if (includeBase) CNavigation::Reset();
    projectionCode = 5;
    standardParallel1 = standardParallel2 = 0;
    latitude = longitude = 0;
    falseEasting = falseNorthing = 0;
    spheroidCode = 12;
    width = height = 1000;
    pixelSize = 5.0;
    centreColumn = centreLine = 500;
    for (double& p : parameters_) p = 0;
    projection_.Clear();
    ready_ = false;
}

void CCartographicNavigation::Reset() { ResetValues(true); }

// Another kind of navigation gives only the base part. The GCTP parameters and the prepared
// projection are not copied but built again from the fields, which is why ready_ is cleared.
void CCartographicNavigation::CopyFrom(const CNavigation& other) {
    CNavigation::CopyFrom(other);
    const auto* source = dynamic_cast<const CCartographicNavigation*>(&other);
    if (!source || source == this) return;
    projectionCode = source->projectionCode;
    standardParallel1 = source->standardParallel1;
    standardParallel2 = source->standardParallel2;
    latitude = source->latitude;
    longitude = source->longitude;
    falseEasting = source->falseEasting;
    falseNorthing = source->falseNorthing;
    spheroidCode = source->spheroidCode;
    width = source->width;
    height = source->height;
    pixelSize = source->pixelSize;
    centreColumn = source->centreColumn;
    centreLine = source->centreLine;
    ready_ = false;
}

void CCartographicNavigation::Serialize(CArchiveStream& ar) {
    CNavigation::Serialize(ar);
    if (ar.IsStoring()) {
        // Longitude is stored before latitude, and five reserved doubles follow the pixel size;
        // reading must keep to both or every later value shifts.
        ar << kFormatVersion << projectionCode << standardParallel1 << standardParallel2 << longitude << latitude
           << falseEasting << falseNorthing << spheroidCode << width << height << pixelSize;
        for (int i = 0; i < 5; ++i) ar << 0.0;
        ar << centreColumn << centreLine;
        return;
    }
    ready_ = false;
    int32_t version = 0;
    ar >> version >> projectionCode >> standardParallel1 >> standardParallel2 >> longitude >> latitude >>
        falseEasting >> falseNorthing >> spheroidCode >> width >> height >> pixelSize;
    double reserved = 0;
    for (int i = 0; i < 5; ++i) ar >> reserved;
    // Older files keep degrees west.
    if (version < 3) longitude = -longitude;
    // Files below version 2 hold no centre, so the middle of the image is taken (width 1001 gives
    // 500) and the display offsets are zeroed.
    if (version >= 2) {
        ar >> centreColumn >> centreLine;
    } else {
        columnOffset = lineOffset = 0;
        centreColumn = width / 2;
        centreLine = height / 2;
    }
}

int CCartographicNavigation::GetColumns() const { return width; }
int CCartographicNavigation::GetLines() const { return height; }

// The base class undoes the display mapping, then the centre is subtracted: with centre 500, base
// column 520 becomes 20. The difference is taken in 64 bits so that extreme values cannot overflow
// an int before ToPixel narrows it.
bool CCartographicNavigation::DisplayToNative(int column, int line, int out[2]) const {
    int native[2];
    if (!out || !CNavigation::DisplayToNative(column, line, native)) return false;
    return navigation_detail::ToPixel(int64_t{native[0]} - centreColumn, &out[0]) &&
           navigation_detail::ToPixel(int64_t{native[1]} - centreLine, &out[1]);
}

bool CCartographicNavigation::NativeToDisplay(double column, double line, double* x, double* y) const {
    return CNavigation::NativeToDisplay(centreColumn + column, centreLine + line, x, y);
}

bool CCartographicNavigation::NativeToDisplayInt(int column, int line, int out[2]) const {
    int display[2];
    if (!navigation_detail::ToPixel(int64_t{column} + centreColumn, &display[0]) ||
        !navigation_detail::ToPixel(int64_t{line} + centreLine, &display[1]))
        return false;
    return CNavigation::NativeToDisplayInt(display[0], display[1], out);
}

// Slots 2 to 7 carry the standard parallels, longitude and latitude as packed angles and the false
// origin in metres; the rest start at 0. ready_ and projection_ are cleared before the code tests,
// so a failure leaves no earlier projection in use.
bool CCartographicNavigation::PrepareProjection() const {
    ready_ = false;
    for (double& p : parameters_) p = 0;
    parameters_[2] = DegreesToPackedDMS(standardParallel1);
    parameters_[3] = DegreesToPackedDMS(standardParallel2);
    parameters_[4] = DegreesToPackedDMS(longitude);
    parameters_[5] = DegreesToPackedDMS(latitude);
    parameters_[6] = falseEasting * 1000.0;
    parameters_[7] = falseNorthing * 1000.0;
    projection_.Clear();
    // GCTP prepares codes outside the tables, or answers for them with another earth.
    if (!IsKnownMapProjection(projectionCode) || !IsKnownSpheroid(spheroidCode)) return false;
    ready_ = projection_.Prepare(projectionCode, spheroidCode, parameters_);
    return ready_;
}

bool CCartographicNavigation::PixelToLatLon(int column, int line, double* lat, double* lon) const {
    if (!lat || !lon || !Ready()) return false;
    const double metres = pixelSize * 1000.0;
    double lonRadians = 0, latRadians = 0;
    if (!projection_.Inverse(column * metres, -line * metres, &lonRadians, &latRadians)) return false;
    double east = lonRadians * kDegreesPerRadian;
    if (east > 180.0) east -= 360.0;
    else if (east < -180.0) east += 360.0;
    *lat = latRadians * kDegreesPerRadian;
    *lon = east;
    return true;
}

bool CCartographicNavigation::LatLonToPixel(double lat, double lon, double* column, double* line) const {
    if (!column || !line) return false;
    if (lon > 180.0) lon -= 360.0;
    else if (lon < -180.0) lon += 360.0;
    // Longitude has been wrapped by one turn only: 190 becomes -170, but 600 becomes 240 and is
    // refused. The negated range test refuses a NaN too.
    if (!(lat >= -90.0 && lat <= 90.0 && lon >= -180.0 && lon <= 180.0)) return false;
    if (!Ready()) return false;
    double x = 0, y = 0;
    if (!projection_.Forward(lon / kDegreesPerRadian, lat / kDegreesPerRadian, &x, &y)) return false;
    const double metres = pixelSize * 1000.0;
    *column = x / metres;
    *line = -y / metres;
    return true;
}

// Forward already includes the false easting and northing from the parameters, so they are taken
// off here when the caller wants coordinates from the true origin.
bool CCartographicNavigation::LatLonToMap(double lat, double lon, double* x, double* y, bool withFalseOrigin) const {
    if (!x || !y || !Ready()) return false;
    double px = 0, py = 0;
    if (!projection_.Forward(lon / kDegreesPerRadian, lat / kDegreesPerRadian, &px, &py)) return false;
    if (!withFalseOrigin) {
        px -= falseEasting * 1000.0;
        py -= falseNorthing * 1000.0;
    }
    *x = px;
    *y = py;
    return true;
}

// flag is 1 when the projection works on a sphere; radius is then the figure GetENVIProjectionInfo
// writes instead of the two axes. e2 may be null; for Mercator on WGS 84 it is about 0.00669.
bool CCartographicNavigation::GetSpheroid(double* a, double* b, double* radius, int* flag, double* e2) const {
    if (!a || !b || !radius || !flag) return false;
    if (!IsKnownMapProjection(projectionCode) || !IsKnownSpheroid(spheroidCode)) return false;
    Ready();
    CGctpProjection::SpheroidAxes(spheroidCode, a, b, radius);
    // The earth the projection works with: the spheroid for the codes that use one, else
    // GCTP's sphere.
    const bool sphere = !halvarn::UsesSpheroid(projectionCode);
    *flag = sphere ? 1 : 0;
    if (e2) *e2 = sphere ? 0.0 : 1.0 - (*b / *a) * (*b / *a);
    return true;
}

// Works outward from the map position of the middle pixel. The edges are pixel centres: 1000
// columns of 5 km reach 2500 km left of the middle column 500 and 2495 km right of it, to column
// 999. Each output may be null.
bool CCartographicNavigation::GetMapExtent(double* left, double* top, double* right, double* bottom, double* centreX,
                                           double* centreY, int* centreCol, int* centreLn, bool withFalseOrigin) const {
    const int w = width, h = height, halfW = w / 2, halfH = h / 2;
    double lat = 0, lon = 0;
    if (!DisplayToLatLon(halfW, halfH, &lat, &lon)) return false;
    double x = 0, y = 0;
    if (!LatLonToMap(lat, lon, &x, &y, withFalseOrigin)) x = y = 0;
    const double p = pixelSize * 1000.0;
    if (left) *left = x - p * halfW;
    if (top) *top = y + p * halfH;
    if (right) *right = x + p * (w - halfW - 1);
    if (bottom) *bottom = y - p * (h - halfH - 1);
    if (centreX) *centreX = x;
    if (centreY) *centreY = y;
    if (centreCol) *centreCol = halfW;
    if (centreLn) *centreLn = halfH;
    return true;
}

// Finds by trial, in steps of 10 km, the false northing that brings the image centre to the field
// latitude. The projections that use no false northing keep 0. For Mercator on WGS 84 at 1 degree
// north the search ends at -120 km, the first step beyond the roughly 111 km to that latitude.
void CCartographicNavigation::CentreOnLatitude() {
    falseNorthing = 0;
    ready_ = false;
    if (OneOf(projectionCode, {3, 4, 7, 10, 11, 12, 13, 14})) return;
    const bool polar = projectionCode == 6;
    // A negative false northing moves the centre of a non-polar map north. Polar maps start at the
    // pole and step away from it, the others start at the equator and step poleward, hence
    // opposite signs for the same hemisphere.
    const double step = (latitude >= 0) == polar ? 10.0 : -10.0;
    double candidate = 0;
    for (;;) {
        falseNorthing = candidate;
        // falseNorthing goes into the GCTP parameters, so each trial needs a new preparation.
        ready_ = false;
        double shown = 0, ignored = 0;
        if (!DisplayToLatLon(centreColumn, centreLine, &shown, &ignored)) break;
        if (polar ? std::fabs(latitude) >= std::fabs(shown) : std::fabs(shown) >= std::fabs(latitude)) break;
        // Both directions are bounded: a search whose test never holds still ends.
        if (std::fabs(candidate) >= kSearchBound) break;
        candidate += step;
    }
    ready_ = false;
}

std::string CCartographicNavigation::GetDescription() const {
    return StrFormat("%s (%s)", GetProjectionCodeName().c_str(), GetSpheroidName().c_str());
}

std::string CCartographicNavigation::GetProjectionCodeName() const { return GetMapProjectionName(projectionCode); }
std::string CCartographicNavigation::GetSpheroidName() const { return halvarn::GetSpheroidName(spheroidCode); }

int CCartographicNavigation::GetENVIProjectionType() const {
    const ProjectionInfo* info = FindProjection(projectionCode);
    return info ? info->enviType : -1;
}

std::string CCartographicNavigation::GetENVIDatumName() const {
    return IsKnownSpheroid(spheroidCode) ? kSpheroids[spheroidCode].enviDatum : "";
}

std::string CCartographicNavigation::GetProjectionName() const {
    return StrFormat("%s projection", GetDescription().c_str());
}

// The fields depend on the projection: codes 3 to 7 give both axes, and 16, 18, 21, 25, 27, 28 and
// 29 leave out the latitude because they use none. A projection or spheroid outside the tables
// gives an empty text.
std::string CCartographicNavigation::GetENVIProjectionInfo() const {
    double a = 0, b = 0, r = 0;
    int flag = 0;
    if (!GetSpheroid(&a, &b, &r, &flag)) return {};
    const int t = GetENVIProjectionType();
    const double e = falseEasting * 1000.0, n = falseNorthing * 1000.0;
    const std::string datum = GetENVIDatumName(), name = GetProjectionCodeName();
    std::string text;
    if (OneOf(projectionCode, {3, 4}))
        text = StrFormat("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %s, %s", t, a, b, latitude, longitude,
                         e, n, standardParallel1, standardParallel2, datum.c_str(), name.c_str());
    else if (OneOf(projectionCode, {5, 6, 7}))
        text = StrFormat("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %s, %s", t, a, b, latitude, longitude, e, n,
                         datum.c_str(), name.c_str());
    else if (OneOf(projectionCode, {10, 11}))
        text = StrFormat("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %s, %s", t, r, latitude, longitude, e, n,
                         standardParallel1, standardParallel2, datum.c_str(), name.c_str());
    else if (projectionCode == 12)
        // ENVI's azimuthal equidistant line carries two axes before the origin (a sphere's twice),
        // as GDAL's ENVI reader takes it; with one radius the origin was read a place late.
        text = StrFormat("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %s", t, r, r, latitude, longitude, e, n,
                         name.c_str());
    else if (OneOf(projectionCode, {13, 14, 17, 19}))
        text = StrFormat("%d, %.8f, %.8f, %.8f, %.8f, %.8f, %s", t, r, latitude, longitude, e, n, name.c_str());
    else if (OneOf(projectionCode, {16, 18, 21, 25, 27, 28, 29}))
        text = StrFormat("%d, %.8f, %.8f, %.8f, %.8f, %s", t, r, longitude, e, n, name.c_str());
    if (!text.empty()) text += ", units=Meters";
    return text;
}

// Ties pixel width / 2, height / 2 to map position 0, 0. The defaults give Mercator, 500, 500,
// then two zeros, two pixel sizes of 5000 m and WGS 84. Lines end in CR LF.
std::string CCartographicNavigation::GetENVIMapInfo() const {
    const double p = pixelSize * 1000.0;
    const std::string mapInfo = StrFormat("%s, %d, %d, %.8f, %.8f, %.8f, %.8f, %s, units=Meters",
                                          GetProjectionCodeName().c_str(), width / 2, height / 2, 0.0, 0.0, p, p,
                                          GetENVIDatumName().c_str());
    const std::string pixel = StrFormat("%.8f, %.8f, units=Meters", p, p);
    return StrFormat("map info = { %s }\r\nprojection info = { %s }\r\npixel size = { %s }\r\n", mapInfo.c_str(),
                     GetENVIProjectionInfo().c_str(), pixel.c_str());
}

std::string CCartographicNavigation::GetENVIProjectionDefinition() const {
    return StrFormat("; Projection definition for ENVI map projections file (map_proj.txt)\r\n%s\r\n",
                     GetENVIProjectionInfo().c_str());
}

// The namespace prefix is needed in these members, as in GetSpheroidName: inside the class the
// member hides the free function of the same name.
bool CCartographicNavigation::UsesLatitude() const { return halvarn::UsesLatitude(projectionCode); }
bool CCartographicNavigation::UsesSpheroid() const { return halvarn::UsesSpheroid(projectionCode); }
bool CCartographicNavigation::UsesFalseEasting() const { return halvarn::UsesFalseEasting(projectionCode); }
bool CCartographicNavigation::UsesFalseNorthing() const { return halvarn::UsesFalseNorthing(projectionCode); }
bool CCartographicNavigation::UsesStandardParallel1() const { return halvarn::UsesStandardParallel1(projectionCode); }
bool CCartographicNavigation::UsesStandardParallel2() const { return halvarn::UsesStandardParallel2(projectionCode); }

}  // namespace halvarn
