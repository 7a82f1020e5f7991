/*
 * Converts between raster positions and latitude and longitude for an image whose georeference is
 * held as stored tags and keys. SetKeys and loading through Serialize both end in Derive, which
 * turns the keys into the projection constants in derived_; the two conversions read those
 * constants together with the tie point and pixel scale in keys_, so a change to keys_ has to be
 * followed by Derive. Projected images go through easting and northing in two stages, the map
 * projection and then ModelToRaster, or RasterToModel and then the inverse projection. Geographic
 * images work directly in degrees from the first tie point.
 */
#include "navigation/geotiff_navigation.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>

#include "platform/archive_stream.h"

namespace halvarn {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr double kWGS84A = 6378137.0;
constexpr double kWGS84E = 0.081819191;
// The conformal-sphere radius used when no ellipsoid is known (e is then 0).
constexpr double kFallbackRadius2 = 40738151722506.98;
constexpr int kMaxIterations = 100;
// A tie point pair is stored as six doubles, 48 bytes, so 100 bytes left in a stream can hold at
// most two pairs.
constexpr size_t kStoredPointSize = 6 * sizeof(double);

}  // namespace

// The angle marker goes into every slot first and the distances and scales are then overwritten,
// so the order matters. For scales and the unit size, 0 means not set.
TGeoTIFFKeys::TGeoTIFFKeys() {
    for (double& p : parameters) p = kUnsetAngle;
    parameters[kLinearUnitSize] = 0.0;
    for (int p : {kFalseEasting, kFalseNorthing, kFalseOriginEasting, kFalseOriginNorthing, kCenterEasting,
                  kCenterNorthing})
        parameters[p] = kUnsetDistance;
    parameters[kScaleAtNatOrigin] = parameters[kScaleAtCenter] = 0.0;
}

CGeoTIFFNavigation::CGeoTIFFNavigation() : CNavigation(kTypeGeoTIFF) {}

// The derived constants are copied along with the keys, so they need no new derivation. Another
// kind of navigation passes on only its base part and leaves the keys here as they were.
void CGeoTIFFNavigation::CopyFrom(const CNavigation& other) {
    CNavigation::CopyFrom(other);
    if (const auto* geotiff = dynamic_cast<const CGeoTIFFNavigation*>(&other)) {
        keys_ = geotiff->keys_;
        derived_ = geotiff->derived_;
    }
}

void CGeoTIFFNavigation::Reset() {
    CNavigation::Reset();
    keys_ = TGeoTIFFKeys();
    derived_ = Derived();
}

void CGeoTIFFNavigation::SetKeys(const TGeoTIFFKeys& keys) {
    keys_ = keys;
    Derive();
}

void CGeoTIFFNavigation::Serialize(CArchiveStream& ar) {
    CNavigation::Serialize(ar);
    TGeoTIFFKeys& k = keys_;
    if (ar.IsStoring()) {
        // The two lists are stored as pairs, so only as many points as the shorter list has are
        // written. With three raster and two model points the count is 2.
        const int32_t count = static_cast<int32_t>(std::min(k.rasterPoints.size(), k.modelPoints.size()));
        ar << kVersion << k.width << k.height << k.pixelScale[0] << k.pixelScale[1] << k.pixelScale[2] << count;
        for (int32_t i = 0; i < count; ++i) {
            const TGeoTIFFPoint &r = k.rasterPoints[i], &m = k.modelPoints[i];
            ar << r.x << r.y << r.z << m.x << m.y << m.z;
        }
        ar << k.modelType << k.rasterType << k.geographicType << k.geodeticDatum << k.primeMeridian
           << k.primeMeridianLongitude << k.linearUnits << k.linearUnitSize << k.angularUnits << k.angularUnitSize
           << k.ellipsoid << k.semiMajorAxis << k.semiMinorAxis << k.inverseFlattening << k.azimuthUnits
           << k.projectedCSType << k.projection << k.coordinateTransformation << k.projectedLinearUnits;
        for (double p : k.parameters) ar << p;
        return;
    }
    // Loading reads the fields in exactly the order in which they are stored above; a field added
    // to one side has to be added to the other at the same place.
    int32_t version = 0, count = 0;
    ar >> version >> k.width >> k.height >> k.pixelScale[0] >> k.pixelScale[1] >> k.pixelScale[2] >> count;
    // The count comes from the stream: it cannot claim more points than the stream still holds.
    if (count < 0 || static_cast<size_t>(count) > ar.Remaining() / kStoredPointSize)
        throw CArchiveException(CArchiveException::kBadFormat, "GeoTIFF navigation: bad number of tie points");
    k.rasterPoints.clear();
    k.modelPoints.clear();
    for (int32_t i = 0; i < count; ++i) {
        TGeoTIFFPoint r, m;
        ar >> r.x >> r.y >> r.z >> m.x >> m.y >> m.z;
        // When memory runs out on the second push, the raster list is one longer than the model
        // list; cutting it back keeps the lists paired. The pair is dropped but its six values
        // have been read, so the stream stays in step for the next one.
        try {
            k.rasterPoints.push_back(r);
            k.modelPoints.push_back(m);
        } catch (const std::bad_alloc&) {
            k.rasterPoints.resize(k.modelPoints.size());
        }
    }
    ar >> k.modelType >> k.rasterType >> k.geographicType >> k.geodeticDatum >> k.primeMeridian >>
        k.primeMeridianLongitude >> k.linearUnits >> k.linearUnitSize >> k.angularUnits >> k.angularUnitSize >>
        k.ellipsoid >> k.semiMajorAxis >> k.semiMinorAxis >> k.inverseFlattening >> k.azimuthUnits >>
        k.projectedCSType >> k.projection >> k.coordinateTransformation >> k.projectedLinearUnits;
    for (double& p : k.parameters) ar >> p;
    // The derived constants are not stored, so they are worked out again from the loaded keys.
    Derive();
}

double CGeoTIFFNavigation::AngleKey(int parameter) const {
    const double value = keys_.parameters[parameter];
    // The marker is compared before the units are applied, since dividing it would turn it into an
    // ordinary angle of about -17 radians.
    if (value == TGeoTIFFKeys::kUnsetAngle) return 0.0;
    if (keys_.angularUnits == kDegree) return value / kDegreesPerRadian;
    if (keys_.angularUnits == kRadian) return value;
    return 0.0;
}

double CGeoTIFFNavigation::DistanceKey(int parameter) const {
    const double value = keys_.parameters[parameter];
    return value == TGeoTIFFKeys::kUnsetDistance ? 0.0 : value;
}

// An unset scale is 0 and would shrink the whole map to a point, so anything not above 0 counts as
// 1. Only the oblique stereographic formulas use it.
double CGeoTIFFNavigation::ScaleAtOrigin() const {
    const double k0 = keys_.parameters[TGeoTIFFKeys::kScaleAtNatOrigin];
    return k0 > 0.0 ? k0 : 1.0;
}

// Starts from zeroed constants so that nothing of earlier keys survives. Only WGS 84 sets an
// ellipsoid; otherwise a and e stay 0, which makes Mercator conversions fail, while the oblique
// stereographic ones go on with a sphere of fixed radius.
void CGeoTIFFNavigation::Derive() {
    derived_ = Derived();
    Derived& d = derived_;
    if (keys_.geographicType == kWGS84) {
        d.a = kWGS84A;
        d.e = kWGS84E;
    }
    const double e = d.e, e2 = e * e;
    if (keys_.coordinateTransformation == kMercator) {
        const double parallel = keys_.parameters[TGeoTIFFKeys::kStdParallel1];
        if (parallel == TGeoTIFFKeys::kUnsetAngle) {
            d.k = 1.0;
        } else {
            const double phi1 = parallel / kDegreesPerRadian;
            // The scale that makes the map true along the standard parallel. A parallel of 60
            // degrees on WGS 84 gives 0.5 / 0.99749, about 0.5013.
            d.k = std::cos(phi1) / std::sqrt(1.0 - e2 * std::sin(phi1) * std::sin(phi1));
        }
        d.mercatorLambda0 = AngleKey(TGeoTIFFKeys::kNatOriginLong);
    } else if (keys_.coordinateTransformation == kObliqueStereographic) {
        const double phi0 = AngleKey(TGeoTIFFKeys::kNatOriginLat);
        d.lambda0 = AngleKey(TGeoTIFFKeys::kNatOriginLong);
        const double sin0 = std::sin(phi0), cos0 = std::cos(phi0);
        if (d.a > 0.0) {
            // The conformal sphere of the origin's latitude: R = sqrt(rho0 nu0).
            const double w = 1.0 - e2 * sin0 * sin0;
            // The radii of curvature at the origin, along the meridian and across it; their
            // geometric mean is the radius of the sphere that fits the ellipsoid best there.
            const double rho0 = d.a * (1.0 - e2) / std::pow(w, 1.5);
            const double nu0 = d.a / std::sqrt(w);
            d.radius = std::sqrt(rho0 * nu0);
        } else {
            d.radius = std::sqrt(kFallbackRadius2);
        }
        // n and c fit the ellipsoid's latitudes and longitudes to the sphere, and chi0 is the
        // origin's latitude on it. On a sphere e is 0, so n is 1, sinChi equals sin0, c comes out
        // as 1 and chi0 is the origin's own latitude. LatLonToPixel repeats the w1 expression with
        // c as a factor, so the two have to stay alike.
        d.n = std::sqrt(1.0 + e2 * std::pow(cos0, 4) / (1.0 - e2));
        const double w1 = std::pow((1.0 + sin0) / (1.0 - sin0) * std::pow((1.0 - e * sin0) / (1.0 + e * sin0), e), d.n);
        const double sinChi = (w1 - 1.0) / (w1 + 1.0);
        d.c = (d.n + sin0) * (1.0 - sinChi) / ((d.n - sin0) * (1.0 + sinChi));
        d.chi0 = std::asin((d.c * w1 - 1.0) / (d.c * w1 + 1.0));
    }
}

// A first tie point at 0, 0, 0 is treated like a missing one. Only the projected conversions ask
// this; the geographic ones need just a tie point, whatever its values.
bool CGeoTIFFNavigation::HasModelOrigin() const {
    if (keys_.modelPoints.empty()) return false;
    const TGeoTIFFPoint& p = keys_.modelPoints.front();
    return p.x != 0.0 || p.y != 0.0 || p.z != 0.0;
}

void CGeoTIFFNavigation::RasterToModel(double column, double line, double* easting, double* northing) const {
    if (HasModelOrigin()) {
        *easting = keys_.modelPoints.front().x + column * keys_.pixelScale[0];
        *northing = keys_.modelPoints.front().y - line * keys_.pixelScale[1];
        return;
    }
    *easting = column * keys_.pixelScale[0];
    *northing = (keys_.coordinateTransformation == kMercator ? line : -line) * keys_.pixelScale[1];
}

void CGeoTIFFNavigation::ModelToRaster(double easting, double northing, double* column, double* line) const {
    if (HasModelOrigin()) {
        *column = (easting - keys_.modelPoints.front().x) / keys_.pixelScale[0];
        *line = (keys_.modelPoints.front().y - northing) / keys_.pixelScale[1];
        return;
    }
    *column = easting / keys_.pixelScale[0];
    *line = (keys_.coordinateTransformation == kMercator ? northing : -northing) / keys_.pixelScale[1];
}

int CGeoTIFFNavigation::GetColumns() const { return keys_.width; }
int CGeoTIFFNavigation::GetLines() const { return keys_.height; }

// An image of width 0 gives the range 0 to -1, which is empty and agrees with ContainsColumn
// refusing every column. Either pointer may be null.
bool CGeoTIFFNavigation::GetColumnRange(int* first, int* last) const {
    if (first) *first = 0;
    if (last) *last = keys_.width - 1;
    return true;
}

bool CGeoTIFFNavigation::GetLineRange(int* first, int* last) const {
    if (first) *first = 0;
    if (last) *last = keys_.height - 1;
    return true;
}

bool CGeoTIFFNavigation::ContainsColumn(int column) const { return column >= 0 && column < keys_.width; }
bool CGeoTIFFNavigation::ContainsLine(int line) const { return line >= 0 && line < keys_.height; }

bool CGeoTIFFNavigation::LatLonToPixel(double latitude, double longitude, double* column, double* line) const {
    // Brings eastern longitudes past 180 back into range: 190 becomes 370, then 10, then -170, and
    // 180 itself becomes -180. The test below is written so that a NaN fails it, and it returns
    // before the outputs are touched, whereas later failures set them to 0.
    const double lambda = std::fmod(longitude + 180.0, 360.0) - 180.0;
    if (!(latitude >= -90.0 && latitude <= 90.0 && lambda >= -180.0 && lambda <= 180.0)) return false;
    const Derived& d = derived_;
    double c = 0.0, l = 0.0;
    const auto fail = [&] {
        if (column) *column = 0.0;
        if (line) *line = 0.0;
        return false;
    };
    if (keys_.modelType == kModelGeographic) {
        if (keys_.modelPoints.empty()) return fail();
        c = (lambda - keys_.modelPoints.front().x) / keys_.pixelScale[0];
        l = (keys_.modelPoints.front().y - latitude) / keys_.pixelScale[1];
    } else if (keys_.modelType == kModelProjected) {
        const double phi = latitude / kDegreesPerRadian, lam = lambda / kDegreesPerRadian;
        const double e = d.e, sinPhi = std::sin(phi);
        const double fe = DistanceKey(TGeoTIFFKeys::kFalseEasting), fn = DistanceKey(TGeoTIFFKeys::kFalseNorthing);
        double easting = 0.0, northing = 0.0;
        if (keys_.coordinateTransformation == kMercator) {
            // Without a known ellipsoid there is no Mercator to speak of.
            if (!(d.a > 0.0)) return fail();
            const double t =
                std::tan(kPi / 4 + phi / 2) * std::pow((1.0 - e * sinPhi) / (1.0 + e * sinPhi), e / 2);
            // At the south pole the tangent can reach 0, whose logarithm would put the northing at
            // minus infinity.
            if (t == 0.0) return fail();
            easting = fe + d.a * d.k * (lam - d.mercatorLambda0);
            northing = fn + d.a * d.k * std::log(t);
        } else if (keys_.coordinateTransformation == kObliqueStereographic) {
            const double k0 = ScaleAtOrigin();
            // First from the ellipsoid to the sphere, giving latitude chi and longitude big, then
            // the stereographic projection of the sphere. The divisor b is 1 plus the cosine of
            // the angular distance from the origin, so it is 2 at the origin and shrinks to 0 at
            // the opposite point.
            const double w = d.c * std::pow((1.0 + sinPhi) / (1.0 - sinPhi) *
                                                std::pow((1.0 - e * sinPhi) / (1.0 + e * sinPhi), e),
                                            d.n);
            const double chi = std::asin((w - 1.0) / (w + 1.0));
            const double big = d.n * (lam - d.lambda0) + d.lambda0;
            const double b =
                1.0 + std::sin(chi) * std::sin(d.chi0) + std::cos(chi) * std::cos(d.chi0) * std::cos(big - d.lambda0);
            easting = fe + 2.0 * d.radius * k0 * std::cos(chi) * std::sin(big - d.lambda0) / b;
            northing = fn + 2.0 * d.radius * k0 *
                                (std::sin(chi) * std::cos(d.chi0) -
                                 std::cos(chi) * std::sin(d.chi0) * std::cos(big - d.lambda0)) /
                                b;
        } else {
            return fail();
        }
        ModelToRaster(easting, northing, &c, &l);
    } else {
        return fail();
    }
    // Here the tie point refers to a pixel's centre, while positions are whole at its upper-left
    // corner. A result of 3.0 is the centre of pixel 3 and becomes 3.5, which still floors to 3.
    // PixelToLatLon takes the same half off again.
    if (keys_.rasterType == kPixelIsPoint) {
        c += 0.5;
        l += 0.5;
    }
    // The position is handed out even when it lies outside the image; only the return value says
    // whether it is inside. The upper limits are excluded, and a NaN fails the comparison.
    if (column) *column = c;
    if (line) *line = l;
    return c >= 0.0 && c < keys_.width && l >= 0.0 && l < keys_.height;
}

bool CGeoTIFFNavigation::LatLonToPixelInt(double latitude, double longitude, int out[2]) const {
    return LatLonToPixelAt(latitude, longitude, 0.0, out);
}

// The pixel need not lie inside the image: no range is checked, and the result belongs to the
// pixel's upper-left corner.
bool CGeoTIFFNavigation::PixelToLatLon(int column, int line, double* latitude, double* longitude) const {
    double c = column, l = line;
    if (keys_.rasterType == kPixelIsPoint) {
        c -= 0.5;
        l -= 0.5;
    }
    const auto fail = [&] {
        if (latitude) *latitude = 0.0;
        if (longitude) *longitude = 0.0;
        return false;
    };
    const Derived& d = derived_;
    double phi = 0.0, lambda = 0.0;  // degrees
    if (keys_.modelType == kModelGeographic) {
        if (keys_.modelPoints.empty()) return fail();
        phi = keys_.modelPoints.front().y - l * keys_.pixelScale[1];
        lambda = keys_.modelPoints.front().x + c * keys_.pixelScale[0];
    } else if (keys_.modelType == kModelProjected) {
        double easting = 0.0, northing = 0.0;
        RasterToModel(c, l, &easting, &northing);
        const double fe = DistanceKey(TGeoTIFFKeys::kFalseEasting), fn = DistanceKey(TGeoTIFFKeys::kFalseNorthing);
        const double e = d.e, e2 = e * e, e4 = e2 * e2, e6 = e4 * e2, e8 = e4 * e4;
        if (keys_.coordinateTransformation == kMercator) {
            if (!(d.a > 0.0) || d.k == 0.0) return fail();
            const double t = std::exp((fn - northing) / (d.a * d.k));
            // The conformal latitude, from which the series below gets the geodetic one without
            // iterating. At the false northing t is 1, so chi and the latitude are both 0. On a
            // sphere the corrections vanish and p is chi.
            const double chi = kPi / 2 - 2.0 * std::atan(t);
            const double p = chi + (e2 / 2 + 5 * e4 / 24 + e6 / 12 + 13 * e8 / 360) * std::sin(2 * chi) +
                             (7 * e4 / 48 + 29 * e6 / 240 + 811 * e8 / 11520) * std::sin(4 * chi) +
                             (7 * e6 / 120 + 81 * e8 / 1120) * std::sin(6 * chi) +
                             (4279 * e8 / 161280) * std::sin(8 * chi);
            phi = p * kDegreesPerRadian;
            lambda = ((easting - fe) / (d.a * d.k) + d.mercatorLambda0) * kDegreesPerRadian;
        } else if (keys_.coordinateTransformation == kObliqueStereographic) {
            const double k0 = ScaleAtOrigin();
            const double x = easting - fe, y = northing - fn;
            // Solves the stereographic projection on the sphere in closed form. For a northern
            // origin, x and y of 0 give i and j of 0, so chi is chi0 and the longitude is lambda0.
            const double g = 2.0 * d.radius * k0 * std::tan(kPi / 4 - d.chi0 / 2);
            const double h = 4.0 * d.radius * k0 * std::tan(d.chi0) + g;
            const double i = std::atan2(x, h + y);
            const double j = std::atan2(x, g - y) - i;
            const double chi = d.chi0 + 2.0 * std::atan((y - x * std::tan(j / 2)) / (2.0 * d.radius * k0));
            const double big = j + 2.0 * i + d.lambda0;
            const double lam = (big - d.lambda0) / d.n + d.lambda0;
            // Undoes c and n to get the isometric latitude on the ellipsoid, which has no closed
            // formula for the latitude itself. The spherical answer is the first guess, and Newton
            // steps correct it.
            const double psi = 0.5 * std::log((1.0 + std::sin(chi)) / (d.c * (1.0 - std::sin(chi)))) / d.n;
            double p = 2.0 * std::atan(std::exp(psi)) - kPi / 2;
            for (int n = 0; n < kMaxIterations; ++n) {
                const double s = std::sin(p);
                const double isometric = std::log(std::tan(p / 2 + kPi / 4) * std::pow((1.0 - e * s) / (1.0 + e * s), e / 2));
                const double next = p - (isometric - psi) * std::cos(p) * (1.0 - e2 * s * s) / (1.0 - e2);
                // A step of 1e-10 radians is less than a millimetre on the ground. A value that is
                // no longer finite ends the loop early and is turned down after the branches.
                const bool done = std::fabs(next - p) <= 1e-10;
                p = next;
                if (done || !std::isfinite(p)) break;
            }
            phi = p * kDegreesPerRadian;
            lambda = lam * kDegreesPerRadian;
        } else {
            return fail();
        }
    } else {
        return fail();
    }
    if (!std::isfinite(phi) || !std::isfinite(lambda)) return fail();
    if (latitude) *latitude = phi;
    if (longitude) *longitude = lambda;
    return true;
}

// Has a name for just those combinations that the two conversions handle, and an empty string for
// the rest.
std::string CGeoTIFFNavigation::GetProjectionName() const {
    if (keys_.modelType == kModelGeographic) return "Geographic projection";
    if (keys_.modelType == kModelProjected && keys_.coordinateTransformation == kMercator) return "Mercator projection";
    if (keys_.modelType == kModelProjected && keys_.coordinateTransformation == kObliqueStereographic)
        return "Oblique stereographic projection";
    return {};
}

}  // namespace halvarn
