#pragma once
// Solar zenith angle and azimuth (degrees) for a place and a UTC time, from the fractional-year
// series of the equation of time and the declination (about half a degree of error).

namespace halvarn {

// Longitude east positive (negative values are taken modulo 360); day of the year 1..366,
// minute of the UTC day 0..1439. Either output may be null. The azimuth runs clockwise from
// north, 0..360; where it is undefined (Sun in the zenith, a pole) it is 180.
void CalculateSolarAngles(double latitude, double longitude, int dayOfYear, int minuteOfDay, double* zenith,
                          double* azimuth);

}  // namespace halvarn
