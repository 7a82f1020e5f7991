// Pass prediction: when the satellite rises above and sets below a minimum elevation.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "orbits/sgp4_model.h"

namespace halvarn {
namespace {

// Searches forward in 0.3 minute steps for an instant inside a daily window with the satellite
// high enough, then walks back to the rise and forward to the set in fine steps. Each PropagateTo
// call overwrites the model's elevation, azimuth and sub-point, so values needed later are copied
// out before the time moves on.
constexpr double kDegrees = 180.0 / 3.14159265358979323846;

// The start minute is included and the end is not. A start later than the end wraps over midnight:
// with 1320 to 120, time 2940 on the third day folds to minute 60 and passes, while 600 fails.
bool InWindow(const int16_t* windows, double minutes) {
    const double minute = std::fmod(minutes, 1440.0);
    for (int w = 0; w < 2; ++w) {
        const int start = windows[2 * w], end = windows[2 * w + 1];
        if (start == end) continue;  // off
        if (start < end ? (minute >= start && minute < end) : (minute >= start || minute < end)) return true;
    }
    return false;
}

}  // namespace

int CSGP4Model::PredictPasses(const TStationRecord* station, TOrbitalElements* elements, TPropagationRecord* time,
                              int days, const TPassOptions& options, TPredictedPass* passes, int maxPasses) {
    if (!station || !elements || !time || !passes) return -1;
    if (days < 1 || days > 7) days = 1;
    maxPasses = std::clamp(maxPasses, 0, 100);
    int16_t windows[4];
    std::memcpy(windows, elements->passWindows, sizeof windows);
    TPropagationRecord start = *time;
    start.timeOfDay = 0;
    // PropagateTo takes only minutes, so this call must succeed first to set the station, elements
    // and day it works from.
    if (Propagate(station, elements, &start) != 0) return -1;
    const double minElevation = options.minElevation / kDegrees;
    constexpr double kSecond = 1.0 / 60.0;
    const double end = days * 1440.0;
    int count = 0;
    auto elevationAt = [&](double t) {
        PropagateTo(t);
        return elevation_;
    };
    for (double t = 0; t < end && count < maxPasses; t += 0.3) {
        // The negated comparison also skips a NaN elevation.
        if (!InWindow(windows, t) || !(elevationAt(t) >= minElevation)) continue;
        // Back to the rise, in whole seconds.
        double rise = t;
        // If the window opens mid-pass, the rise found here can lie before the window; the walk
        // stops after an hour.
        for (int i = 0; i < 3600 && elevationAt(rise - kSecond) >= minElevation; ++i) rise -= kSecond;
        // The walk's last test left the model one second before the rise.
        PropagateTo(rise);
        const double riseAzimuth = azimuth_ * kDegrees;
        const double riseLatitude = subLatitude_ * kDegrees;
        double top = elevation_, topTime = rise, afterTop = azimuth_;
        double inBand = 0, set = rise;
        bool bandEntered = false, culminated = false;
        for (int i = 0; i < 36000 * 4; ++i) {
            // Close to the zenith azimuth swings quickly, so steps shrink to a tenth of a second.
            const double step = elevation_ * kDegrees > 87 ? kSecond / 10 : kSecond;
            const double latitude = subLatitude_ * kDegrees;
            if (latitude >= options.latitudeMin && latitude <= options.latitudeMax) {
                bandEntered = true;
                inBand += step;
            }
            set += step;
            PropagateTo(set);
            if (std::isnan(elevation_)) break;
            if (elevation_ > top) {
                top = elevation_;
                topTime = set;
                culminated = false;
            } else if (!culminated) {
                // Keeps the azimuth of the first sample after the latest maximum; a new maximum
                // rearms it.
                afterTop = azimuth_;
                culminated = true;
            }
            if (elevation_ < minElevation) break;
        }
        PropagateTo(set);
        const double setLatitude = subLatitude_ * kDegrees;
        TPredictedPass pass{};
        pass.rise = rise;
        pass.set = set;
        pass.riseAzimuth = riseAzimuth;
        pass.topElevation = top * kDegrees;
        pass.topTime = topTime;
        pass.flags = 8;
        if (riseLatitude > setLatitude) pass.flags |= 1;
        const double azimuthAfter = afterTop * kDegrees;
        if (azimuthAfter > 10 && azimuthAfter < 169) pass.flags |= 2;
        if (pass.topElevation >= 89) pass.flags |= 4;
        const bool known = std::isfinite(rise) && std::isfinite(set) && set > rise;
        const bool longEnough = (set - rise) * 10 >= options.minDuration;
        bool allowed = true;
        // Overhead passes skip the side options.
        if (!(pass.flags & 4)) allowed = (pass.flags & 2) ? options.eastern : options.western;
        const bool banded = (bandEntered ? inBand : set - rise) * 60 >= 60;
        if (known && longEnough && allowed && banded) passes[count++] = pass;
        // Resumes well after the set, so one pass is not reported twice.
        t = set + 80.0;  // 4800 s to the next search
    }
    return count;
}

}  // namespace halvarn
