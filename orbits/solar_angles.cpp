/*
 * Turns the date and minute into a fractional-year angle, sums two trigonometric series over it
 * (equation of time in minutes, declination in radians) and solves the spherical triangle for the
 * zenith angle and azimuth.
 */
#include "orbits/solar_angles.h"

#include <algorithm>
#include <cmath>

namespace halvarn {

void CalculateSolarAngles(double latitude, double longitude, int dayOfYear, int minuteOfDay, double* zenith,
                          double* azimuth) {
    constexpr double kPi = 3.14159265358979323846;
    constexpr double kRad = kPi / 180.0;
    double gamma = 0.01721420632103996 * (dayOfYear - 1 + (minuteOfDay / 60.0 - 12.0) / 24.0);
    // The step is 2 pi / 365, so 12:00 on day 366 gives 2 pi; later minutes of that day are held
    // there.
    gamma = std::min(gamma, 2 * kPi);
    const double eqtime = 229.18 * (0.000075 + 0.001868 * std::cos(gamma) - 0.032077 * std::sin(gamma) -
                                    0.014615 * std::cos(2 * gamma) - 0.040849 * std::sin(2 * gamma));
    const double decl = 0.006918 - 0.399912 * std::cos(gamma) + 0.070257 * std::sin(gamma) -
                        0.006758 * std::cos(2 * gamma) + 0.000907 * std::sin(2 * gamma) -
                        0.002697 * std::cos(3 * gamma) + 0.00148 * std::sin(3 * gamma);
    if (longitude < 0) longitude += 360;
    // Four minutes a degree: longitude 270 at minute 720 gives, without eqtime, 1800 / 4 - 180 =
    // 270 degrees. No wrap is needed, as only the sine and cosine are used.
    const double trueSolarTime = 4 * longitude + eqtime + minuteOfDay;
    const double hourAngle = (trueSolarTime / 4 - 180) * kRad;
    const double lat = latitude * kRad;
    // Rounding can push the cosines just outside -1..1.
    const double cosZenith =
        std::clamp(std::sin(lat) * std::sin(decl) + std::cos(lat) * std::cos(decl) * std::cos(hourAngle), -1.0, 1.0);
    const double z = std::acos(cosZenith);
    if (zenith) *zenith = z / kRad;
    if (!azimuth) return;
    const double denominator = std::sin(z) * std::cos(lat);
    // Written as a negation so that a NaN denominator also ends here.
    if (!(std::fabs(denominator) > 1e-12)) {
        *azimuth = 180.0;
        return;
    }
    // acos + pi covers 180..360, the afternoon side; a negative hour angle mirrors it, 240
    // becoming 120.
    const double a =
        std::acos(std::clamp((std::sin(lat) * std::cos(z) - std::sin(decl)) / denominator, -1.0, 1.0)) + kPi;
    *azimuth = (std::sin(hourAngle) < 0 ? 2 * kPi - a : a) / kRad;
}

}  // namespace halvarn
