/*
 * Converts distances and temperatures between the caller's unit and one internal unit, so
 * comparisons and archives need only value_ and the kind. The base class stores numbers as given
 * and ignores the unit; the derived classes convert on the way in and out, distances through a
 * factor table and temperatures through a switch. The unit used on input is not remembered: 5
 * miles is kept as 8.04672. A distance can also be computed from two coordinate pairs, which
 * replaces value_.
 */
#include "foundation/measurement.h"

#include <cmath>
#include <numbers>

#include "platform/archive_stream.h"

namespace halvarn {

void CMeasurement::SetValue(double value, int) { value_ = value; }
double CMeasurement::GetValue(int) const { return value_; }
std::string CMeasurement::GetUnitName(int, bool) const { return {}; }

// Unit 0 is the internal unit of both derived classes, so GetValue(0) returns the other object's
// value_ unconverted. The match is exact, with no tolerance for rounding.
bool CMeasurement::IsEqual(const CMeasurement& o) const {
    return o.GetKind() == GetKind() && value_ == o.GetValue(0);
}
bool CMeasurement::IsNotEqual(const CMeasurement& o) const {
    return o.GetKind() != GetKind() || value_ != o.GetValue(0);
}
bool CMeasurement::IsGreater(const CMeasurement& o) const {
    return o.GetKind() == GetKind() && value_ > o.GetValue(0);
}
bool CMeasurement::IsGreaterOrEqual(const CMeasurement& o) const {
    return o.GetKind() == GetKind() && value_ >= o.GetValue(0);
}
bool CMeasurement::IsLess(const CMeasurement& o) const {
    return o.GetKind() == GetKind() && value_ < o.GetValue(0);
}
bool CMeasurement::IsLessOrEqual(const CMeasurement& o) const {
    return o.GetKind() == GetKind() && value_ <= o.GetValue(0);
}

// The value travels in the internal unit, so no unit number is stored. Both branches must keep the
// same field order.
void CMeasurement::Serialize(CArchiveStream& ar) {
    if (ar.IsStoring()) {
        ar << int32_t(1) << kind_ << value_;
    } else {
        int32_t version = 0;
        ar >> version >> kind_ >> value_;
    }
}

namespace {

struct DistanceUnit {
    double kilometres;
    const char* name;
    const char* abbreviation;
};

// Indexed by CDistance::Unit, so the rows must stay in the order of that enum.
const DistanceUnit kDistanceUnits[] = {
    {1, "kilometres", "km"},
    {1.609344, "miles", "mi"},
    {1.852, "nautical miles", "nm"},
    {0.001, "metres", "m"},
    {0.0003048, "feet", "ft"},
    {0.001828804, "fathoms", "f"},
    {1e-9, "micrometres", "\xC2\xB5m"},
    {1e-12, "nanometres", "nm"},
};

const DistanceUnit* FindDistanceUnit(int unit) {
    if (unit < 0 || unit >= int(std::size(kDistanceUnits))) return nullptr;
    return &kDistanceUnits[unit];
}

}  // namespace

// An unknown unit stores the number as if it were kilometres, while GetValue answers 0 for one. 10
// feet is stored as 0.003048.
void CDistance::SetValue(double value, int unit) {
    const DistanceUnit* u = FindDistanceUnit(unit);
    value_ = u ? value * u->kilometres : value;
}

double CDistance::GetValue(int unit) const {
    const DistanceUnit* u = FindDistanceUnit(unit);
    return u ? value_ / u->kilometres : 0;
}

std::string CDistance::GetUnitName(int unit, bool abbreviated) const {
    const DistanceUnit* u = FindDistanceUnit(unit);
    if (!u) return {};
    return abbreviated ? u->abbreviation : u->name;
}

bool CDistance::SetGeodesicDistance(double lat1, double lon1, double lat2, double lon2) {
    constexpr double kA = 6378206.4;                   // Clarke 1866 semi-major axis, m
    constexpr double kOneMinusF = 0.9966099246960712;  // ratio of the axes
    constexpr double kF4 = 0.0008475188259821909;      // f / 4
    constexpr double kF64 = 1.795720400985578e-7;      // f^2 / 64
    constexpr double kRad = std::numbers::pi / 180;

    // Cleared first, so that each early return below leaves 0 rather than the previous distance.
    value_ = 0;
    // The range tests are negated as a whole so that a NaN coordinate fails them too.
    if (!(lat1 >= -90 && lat1 <= 90 && lat2 >= -90 && lat2 <= 90)) return false;
    if (!(lon1 >= -360 && lon1 <= 360 && lon2 >= -360 && lon2 <= 360)) return false;
    // Longitudes that differ by whole turns (0 and 360) are the same meridian.
    double dLon = std::remainder(lon2 - lon1, 360.0);
    if (std::fabs(lat2 - lat1) < 1e-4 && std::fabs(dLon) < 1e-4) return false;

    // Reduced latitudes: they carry the flattening, so the steps up to d are plain spherical
    // trigonometry.
    const double beta1 = std::atan(kOneMinusF * std::tan(lat1 * kRad));
    const double beta2 = std::atan(kOneMinusF * std::tan(lat2 * kRad));
    const double m = (beta1 + beta2) / 2, n = (beta2 - beta1) / 2;
    const double dL = dLon * kRad;

    const double sinM = std::sin(m), cosM = std::cos(m), sinN = std::sin(n), cosN = std::cos(n);
    const double sinHalfL = std::sin(dL / 2);
    // k is the haversine, the squared sine of half the central angle d. Two points on the equator
    // 90 degrees apart give sinM = sinN = 0 and k = 0.5, hence d = 90 degrees.
    const double k = (cosN * cosN - sinM * sinM) * sinHalfL * sinHalfL + sinN * sinN;
    // k = 0: one point (both at a pole); k = 1: antipodal. Neither has a distance here.
    if (!(k > 1e-15 && k < 1 - 1e-12)) return false;
    const double d = 2 * std::atan2(std::sqrt(k), std::sqrt(1 - k));  // acos(1 - 2k), stably
    const double sinD = std::sin(d);
    const double t = d / sinD;

    // The bounds on k above keep both divisors, and sinD, away from zero.
    const double u = 2 * (sinM * cosN) * (sinM * cosN) / (1 - k);
    const double v = 2 * (sinN * cosM) * (sinN * cosM) / k;
    const double x = u + v, y = u - v;
    const double dd = 4 * t * t, e = -2 * std::cos(d), a = -dd * e;

    // The leading term is kA * d, as t * sinD is d; the kF4 and kF64 terms correct it for the
    // flattening.
    const double metres =
        kA * sinD *
        (t - kF4 * (t * x - y) + kF64 * (x * (a + (t - (a + e) / 2) * x) + y * (e * y - 2 * dd) + dd * x * y));
    if (!std::isfinite(metres)) return false;
    value_ = metres / 1000;
    return true;
}

void CTemperature::SetValue(double value, int unit) {
    switch (unit) {
    // 212 becomes 180 * 5 / 9 = 100.
    case kFahrenheit: value_ = (value - 32) * 5 / 9; break;
    case kKelvin: value_ = value - 273.15; break;
    default: value_ = value; break;  // Celsius, and an unknown unit as given
    }
}

double CTemperature::GetValue(int unit) const {
    switch (unit) {
    case kCelsius: return value_;
    case kFahrenheit: return value_ * 9 / 5 + 32;
    case kKelvin: return value_ + 273.15;
    default: return 0;
    }
}

std::string CTemperature::GetUnitName(int unit, bool abbreviated) const {
    switch (unit) {
    // The literal is split because a C straight after \xB0 would be read as another hex digit.
    case kCelsius: return abbreviated ? "\xC2\xB0" "C" : "degrees Celsius";
    case kFahrenheit: return abbreviated ? "\xC2\xB0" "F" : "degrees Farenheit";
    case kKelvin: return abbreviated ? "K" : "Kelvin";
    default: return {};
    }
}

}  // namespace halvarn
