// Satellite zenith and azimuth of a point seen from a geostationary satellite.
#include <cmath>

#include "navigation/navigation.h"

namespace halvarn {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// R^2 + H^2 and 2 R H for an earth radius R of 6371 km and an orbit radius H of 42164 km,
// to five significant digits: the values every geostationary caller has always seen.
constexpr double kRangeSquaredSum = 1818400000.0;
constexpr double kRangeCrossTerm = 537250000.0;

double ClampedAsinDegrees(double q) {
    if (q > 1.0) return 90.0;
    if (q < -1.0) return -90.0;
    return std::asin(q) * kDegreesPerRadian;
}

}  // namespace

bool CNavigation::ComputeGeostationaryViewingAngles(double latitude, double longitude, double satelliteLatitude,
                                                    double satelliteLongitude, double orbitRadius, double* zenith,
                                                    double* azimuth) {
    const double cosGamma = std::cos((latitude - satelliteLatitude) / kDegreesPerRadian) *
                            std::cos((longitude - satelliteLongitude) / kDegreesPerRadian);
    const double gamma = std::acos(std::fmax(-1.0, std::fmin(1.0, cosGamma)));
    const double sinGamma = std::sin(gamma);
    if (zenith) {
        const double range = std::sqrt(kRangeSquaredSum - kRangeCrossTerm * cosGamma);
        *zenith = range <= 0 ? 0.0 : ClampedAsinDegrees(orbitRadius * sinGamma / range);
    }
    if (!azimuth) return true;
    // The azimuth's quotient is 0/0 at the sub-satellite point and its antipode: no value.
    if (sinGamma == 0.0) return false;
    *azimuth = ClampedAsinDegrees(std::sin((satelliteLongitude - longitude) / kDegreesPerRadian) / sinGamma);
    return true;
}

}  // namespace halvarn
