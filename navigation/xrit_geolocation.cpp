// CXRITNavigation: pixels to latitude and longitude and back, viewing angles, ENVI header.
#include <cmath>
#include <typeinfo>

#include "navigation/lat_lon.h"
#include "navigation/xrit_navigation.h"
#include "platform/format.h"

namespace halvarn {
namespace {

using navigation_detail::NormaliseLatLon;
using navigation_detail::WrapLongitude;

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kPi = 3.14159265358979323846;
constexpr double kScale = 1.0 / 65536.0;  // CFAC and LFAC count pixels per 2^16 degrees
// The first stored pixel is native (COFF, LOFF) and CGMS column and line 1, so native c is CGMS
// column COFF - c + 1 and its scan angle is (1 - c) / CFAC: native 1 is the sub-satellite column.
constexpr double kNativeAtCentre = 1.0;
// Points closer to the limb than this (km, about 0.8 degrees) are not located: their pixels
// would be smeared over the edge of the disc.
constexpr double kLimbMargin = 85.0;
// The viewing angles keep the nominal geostationary orbit whatever the stored distance.
constexpr double kGeostationaryOrbitRadius = 42164.0;

// What the geostationary projection needs of the navigation, the same for every point.
struct TGeostationary {
    // The kilometre fields must share one unit, as they are added and subtracted directly when a
    // point is placed.
    double a, b, h;      // equatorial and polar radius, satellite distance (km)
    // Turns the tangent of a geodetic latitude into that of the geocentric one; inverseRatio
    // undoes it.
    double polarRatio;   // b² / a²
    // Despite the name, this is the squared eccentricity, not (a - b) / a.
    double flattening;   // (a² - b²) / a²
    double inverseRatio; // a² / b²
    // Here cfac and lfac are already in pixels per degree and keep their sign; lambda0 is in
    // degrees.
    double cfac, lfac, lambda0;
    int32_t columnShift, lineShift;
};

// Column and line of a normalised point; false behind the limb. Inlined into the one-point
// and the many-point placing alike, which keeps both as fast as the code was before.
[[gnu::always_inline]] inline bool GeostationaryToPixel(const TGeostationary& g, double phi, double lambda, double* column,
                                                      double* line) {
    const double phiRad = phi / kDegreesPerRadian;
    // The ellipsoid radius below is a function of geocentric latitude, so the geodetic input is
    // converted first.
    const double cLat = std::atan(g.polarRatio * std::tan(phiRad));
    const double cosCLat = std::cos(cLat);
    // Distance from the earth's centre to the surface: a at the equator, where the root becomes b
    // / a, and b at the poles.
    const double rl = g.b / std::sqrt(1.0 - g.flattening * cosCLat * cosCLat);
    const double dLambda = (lambda - g.lambda0) / kDegreesPerRadian;
    // r1, r2 and r3 run from the satellite to the point: r1 towards the earth's centre, r2
    // negative to the east, r3 positive to the north.
    const double r1 = g.h - rl * cosCLat * std::cos(dLambda);
    const double r2 = -rl * cosCLat * std::sin(dLambda);
    const double r3 = rl * std::sin(cLat);
    const double rn = std::sqrt(r1 * r1 + r2 * r2 + r3 * r3);
    // The numerator is the sight line projected on the surface normal: positive on the near side,
    // zero at the limb. Divided by rn it is in km and equals a right below the satellite. The
    // negated comparison also rejects NaN.
    if (!((g.h * r1 - r1 * r1 - r2 * r2 - g.inverseRatio * r3 * r3) / rn >= kLimbMargin)) return false;
    // x grows to the east and y to the south, so with positive factors the column falls eastwards
    // and the line rises northwards.
    const double x = std::atan2(-r2, r1) * kDegreesPerRadian;
    const double y = std::asin(-r3 / rn) * kDegreesPerRadian;
    *column = kNativeAtCentre - g.cfac * x - g.columnShift;
    *line = kNativeAtCentre - g.lfac * y - g.lineShift;
    return true;
}

}  // namespace


// Gathers the constants once, so that the loop over many points doesn't derive them again. Callers
// check for zero cfac and lfac themselves.
[[gnu::always_inline]] inline TGeostationary Geostationary(const CXRITNavigation& navigation) {
    const auto& nav = navigation.GetNavigationRecord();
    const double a = navigation.GetEquatorialRadius(), b = navigation.GetPolarRadius();
    return {a,
            b,
            navigation.GetSatelliteDistance(),
            b * b / (a * a),
            (a * a - b * b) / (a * a),
            a * a / (b * b),
            nav.cfac * kScale,
            nav.lfac * kScale,
            navigation.GetProjectionLongitude(),
            navigation.columnShift,
            navigation.lineShift};
}

// Gives a fractional native position. On false neither output is written, and either pointer may
// be null.
bool CXRITNavigation::LatLonToPixel(double latitude, double longitude, double* column, double* line) const {
    const auto& nav = GetNavigationRecord();
    // A zero factor would put all points on one column or line, and PixelToLatLon would have to
    // divide by it.
    if (nav.cfac == 0 || nav.lfac == 0) return false;
    double phi = latitude, lambda = longitude;
    if (!NormaliseLatLon(&phi, &lambda)) return false;
    double c = 0, l = 0;
    if (GetProjectionKind() == TXRITProjection::kGeostationary) {
        if (!GeostationaryToPixel(Geostationary(*this), phi, lambda, &c, &l)) return false;
        if (column) *column = c;
        if (line) *line = l;
        return true;
    }
    const double cfac = nav.cfac * kScale, lfac = nav.lfac * kScale;
    const double phiRad = phi / kDegreesPerRadian;
    const double lambda0 = GetProjectionLongitude();
    switch (GetProjectionKind()) {
    case TXRITProjection::kPolarStereographic: {
        const double s = GetHemisphere() == 1 ? -1.0 : 1.0;
        // Tangent of half the angle from the projection's pole: 0 at that pole, 1 at the equator.
        // The sign s mirrors southern latitudes so that both hemispheres share the formula.
        const double t = std::tan((kPi / 2 - s * phiRad) / 2);
        // Angle 0 is the meridian opposite lambda0, so lambda0 itself lies on the negative side of
        // lfac. PixelToLatLon adds the same 180 back.
        const double angle = (lambda - 180.0 - lambda0) / kDegreesPerRadian;
        c = cfac * std::sin(angle) * t;
        l = lfac * std::cos(angle) * t;
        break;
    }
    case TXRITProjection::kMercator:
        // The scaled cfac is the column distance for 180 degrees, so longitude 90 gives cfac / 2.
        // Lambda0 plays no part here.
        c = cfac * (lambda / 180.0);
        // The equator gives log(1) = 0 and the north is negative: latitude 45 gives log(0.4142) /
        // pi, about -0.2806 times lfac.
        l = lfac * std::log(std::tan((kPi / 2 - phiRad) / 2)) / kPi;
        break;
    default:
        return false;
    }
    if (column) *column = c;
    if (line) *line = l;
    return true;
}

// The arrays hold n entries each. Where a point can't be located x and y stay unwritten; where it
// is located but outside the display they are written although ok is false.
void CXRITNavigation::LatLonToViewMany(const double* latitudes, const double* longitudes, size_t n, double* x,
                                       double* y, bool* ok) const {
    const auto& nav = GetNavigationRecord();
    // A derived class may place points its own way.
    if (typeid(*this) != typeid(CXRITNavigation) || GetProjectionKind() != TXRITProjection::kGeostationary ||
        nav.cfac == 0 || nav.lfac == 0) {
        CNavigation::LatLonToViewMany(latitudes, longitudes, n, x, y, ok);
        return;
    }
    // LatLonToPixel, NativeToDisplay and LatLonToView, step for step.
    const TGeostationary g = Geostationary(*this);
    const int width = GetDisplayWidth(), height = GetDisplayHeight();
    const int64_t firstColumn = FirstColumn(), firstLine = FirstLine();
    for (size_t i = 0; i < n; ++i) {
        double phi = latitudes[i], lambda = longitudes[i], column = 0, line = 0;
        // The short circuit keeps points that fail normalisation out of the projection.
        ok[i] = NormaliseLatLon(&phi, &lambda) && GeostationaryToPixel(g, phi, lambda, &column, &line);
        if (!ok[i]) continue;
        // The sign of the factor tells which way native columns run: with a positive one they
        // count back from coff, so column coff becomes 0.
        const double c = nav.cfac > 0 ? nav.coff - column : column - static_cast<double>(firstColumn);
        const double l = nav.lfac > 0 ? nav.loff - line : line - static_cast<double>(firstLine);
        const double dx = c / divisor * xScale;
        const double dy = l / divisor * yScale;
        // Tested against the whole display, before the view offsets come off; a position equal to
        // width or height is already outside.
        ok[i] = dx >= 0 && dy >= 0 && dx < width && dy < height;
        x[i] = dx - columnOffset - viewOriginColumn;
        y[i] = dy - lineOffset - viewOriginLine;
    }
}

// Inverts LatLonToPixel for whole pixels, but without its limb margin: a pixel near the edge of
// the disc may get a position here that LatLonToPixel then refuses.
bool CXRITNavigation::PixelToLatLon(int column, int line, double* latitude, double* longitude) const {
    const auto& nav = GetNavigationRecord();
    if (nav.cfac == 0 || nav.lfac == 0) return false;
    const double cfac = nav.cfac * kScale, lfac = nav.lfac * kScale;
    const double lambda0 = GetProjectionLongitude();
    double lat = 0, lon = 0;
    switch (GetProjectionKind()) {
    case TXRITProjection::kGeostationary: {
        const double a = GetEquatorialRadius(), b = GetPolarRadius(), h = GetSatelliteDistance();
        // Solves the forward column equation for the angle; with no shift, column 1 gives x = 0.
        const double x = (kNativeAtCentre - columnShift - column) / cfac / kDegreesPerRadian;
        const double y = (kNativeAtCentre - lineShift - line) / lfac / kDegreesPerRadian;
        const double cosX = std::cos(x), sinX = std::sin(x), cosY = std::cos(y), sinY = std::sin(y);
        const double aOverB2 = a * a / (b * b);
        // The sight line meets the ellipsoid where a quadratic in the distance sn is zero; q is
        // its leading coefficient and sd2 its reduced discriminant.
        const double q = cosY * cosY + aOverB2 * sinY * sinY;
        const double hcc = h * cosX * cosY;
        const double sd2 = hcc * hcc - q * (h * h - a * a);
        if (!(sd2 >= 0.0)) return false;  // the line of sight misses the earth
        // The smaller root is the near side of the earth; adding the root would give the far side.
        // Looking straight down, q is 1 and sn is h - a.
        const double sn = (hcc - std::sqrt(sd2)) / q;
        const double s1 = h - sn * cosX * cosY;
        const double s2 = sn * sinX * cosY;
        const double s3 = -sn * sinY;
        // The a² / b² factor brings the geocentric latitude back to a geodetic one.
        lat = std::atan(aOverB2 * s3 / std::sqrt(s1 * s1 + s2 * s2)) * kDegreesPerRadian;
        lon = std::atan2(s2, s1) * kDegreesPerRadian + lambda0;
        break;
    }
    case TXRITProjection::kPolarStereographic: {
        const double s = GetHemisphere() == 1 ? -1.0 : 1.0;
        const double x = column / cfac, y = line / lfac;
        // The distance from the origin is the forward t, so twice its arctangent is the angle from
        // the pole.
        lat = s * (kPi / 2 - 2 * std::atan(std::sqrt(x * x + y * y))) * kDegreesPerRadian;
        // x comes first because the forward column used the sine. At the pole itself atan2(0, 0)
        // is 0, which yields the wrapped lambda0 + 180.
        lon = lambda0 + 180.0 + std::atan2(x, y) * kDegreesPerRadian;
        break;
    }
    case TXRITProjection::kMercator:
        lat = (kPi / 2 - 2 * std::atan(std::exp(kPi * line / lfac))) * kDegreesPerRadian;
        lon = 180.0 * column / cfac;
        break;
    default:
        return false;
    }
    // Adding lambda0, and 180 for the polar case, can take the sum outside the usual longitude
    // range.
    lon = WrapLongitude(lon);
    if (latitude) *latitude = lat;
    if (longitude) *longitude = lon;
    return true;
}

bool CXRITNavigation::GetViewingAngles(double latitude, double longitude, double* zenith, double* azimuth) const {
    // Angles of a geostationary satellite mean nothing for a map projection's image.
    if (GetProjectionKind() != TXRITProjection::kGeostationary) return false;
    // Only the projection longitude comes from the navigation, so the angles don't depend on the
    // image's scaling or on whether the point lies in the image.
    return ComputeGeostationaryViewingAngles(latitude, longitude, 0.0, GetProjectionLongitude(),
                                             kGeostationaryOrbitRadius, zenith, azimuth);
}

std::string CXRITNavigation::GetProjectionName() const {
    switch (GetProjectionKind()) {
    case TXRITProjection::kGeostationary:
        return "Normalised geostationary projection";
    case TXRITProjection::kPolarStereographic:
        return "Polar stereographic projection";
    case TXRITProjection::kMercator:
        return "Mercator projection";
    default:
        return {};
    }
}

// Returns an empty string for other projections, since the text names the geostationary one
// outright.
std::string CXRITNavigation::GetENVIMapInfo() const {
    if (GetProjectionKind() != TXRITProjection::kGeostationary) return {};
    int corner[2] = {0, 0};
    // Where native pixel 1, 1 lands on the display; the map info is shifted by it.
    NativeToDisplayInt(1, 1, corner);
    const int width = GetDisplayWidth(), height = GetDisplayHeight();
    const auto& nav = GetNavigationRecord();
    const std::string map = StrFormat(
        "Normalized Geostationary Satellite, %d, %d, %.8f, %.8f, %.8f, %.8f, WGS-84, units=Meters", 1, -1,
        -8.0 - corner[0], corner[1] + 2.0, 1.0, 1.0);
    // Radii go from km to metres, the halves of width and height are whole-number divisions (5
    // gives 2), and the factors are written unscaled and without their sign.
    const std::string projection = StrFormat(
        "%d, %.8f, %.8f, %.8f, %.8f, %.8f, %.8f, %.1f, %.1f, %.1f, %.1f, %.8f, %.8f, Normalized Geostationary "
        "Satellite, WGS-84, Geostationary, units=Meters",
        99, GetEquatorialRadius() * 1000.0, GetPolarRadius() * 1000.0, 0.0, GetProjectionLongitude(), 0.0, 0.0,
        static_cast<double>(width), static_cast<double>(height), static_cast<double>(width / 2),
        static_cast<double>(height / 2), std::fabs(static_cast<double>(nav.cfac)),
        std::fabs(static_cast<double>(nav.lfac)));
    return StrFormat("map info = {%s}\r\nprojection info = {%s}\r\n", map.c_str(), projection.c_str());
}

}  // namespace halvarn
