#pragma once
// Latitude and longitude in degrees as the navigations take them from callers.

namespace halvarn::navigation_detail {

// Into [-180, 180] for a longitude at most one turn outside it.
inline double WrapLongitude(double longitude) {
    if (longitude > 180.0) return longitude - 360.0;
    if (longitude < -180.0) return longitude + 360.0;
    return longitude;
}

// Latitudes beyond the poles go over them; false for a point that is then still no point.
[[gnu::always_inline]] inline bool NormaliseLatLon(double* phi, double* lambda) {
    if (*phi > 90.0) {
        *lambda += 180.0;
        *phi = 180.0 - *phi;
    } else if (*phi < -90.0) {
        *lambda -= 180.0;
        *phi = -180.0 - *phi;
    }
    *lambda = WrapLongitude(*lambda);
    return *phi >= -90.0 && *phi <= 90.0 && *lambda >= -180.0 && *lambda <= 180.0;
}

}  // namespace halvarn::navigation_detail
