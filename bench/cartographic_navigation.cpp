// Projecting latitude and longitude to pixels through the cartographic navigation: GCTP
// behind the process-wide lock, for one object (prepared once), for two objects of different
// projections used alternately (each projection keeps its own GCTP state: prepared once) and
// for two of one projection with different parameters (GCTP prepared again at every call),
// beside GCTP's Mercator called directly.
#include <benchmark/benchmark.h>

#include "navigation/cartographic_navigation.h"
#include "navigation/gctp_api.h"

namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr int kPoints = 4096;

double Latitude(int i) { return -70.0 + (i % 141); }
double Longitude(int i) { return -170.0 + (i * 7 % 341); }

void LatLonToPixelOneObject(benchmark::State& state) {
    halvarn::CCartographicNavigation nav;
    double c = 0, l = 0;
    int i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(nav.LatLonToPixel(Latitude(i), Longitude(i), &c, &l));
        benchmark::DoNotOptimize(c);
        i = (i + 1) % kPoints;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LatLonToPixelOneObject);

void LatLonToPixelTwoAlternating(benchmark::State& state) {
    halvarn::CCartographicNavigation mercator, stereo;
    stereo.projectionCode = 10;
    stereo.latitude = 50;
    double c = 0, l = 0;
    int i = 0;
    for (auto _ : state) {
        const halvarn::CCartographicNavigation& nav = (i & 1) ? stereo : mercator;
        benchmark::DoNotOptimize(nav.LatLonToPixel(Latitude(i) / 2 + 30, Longitude(i) / 4, &c, &l));
        benchmark::DoNotOptimize(c);
        i = (i + 1) % kPoints;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LatLonToPixelTwoAlternating);

void LatLonToPixelTwoOfOneProjection(benchmark::State& state) {
    halvarn::CCartographicNavigation mercator, shifted;
    shifted.longitude = 20;
    shifted.latitude = 45;
    double c = 0, l = 0;
    int i = 0;
    for (auto _ : state) {
        const halvarn::CCartographicNavigation& nav = (i & 1) ? shifted : mercator;
        benchmark::DoNotOptimize(nav.LatLonToPixel(Latitude(i), Longitude(i), &c, &l));
        benchmark::DoNotOptimize(c);
        i = (i + 1) % kPoints;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LatLonToPixelTwoOfOneProjection);

// The same work without the navigation: range check, GCTP's Mercator forward, scale to pixels.
void GctpDirect(benchmark::State& state) {
    double parameters[15] = {};
    long flag = 0;
    halvarn::gctp::Transform forward[halvarn::gctp::kTransformSlots] = {};
    for_init(5, 0, parameters, 12, nullptr, nullptr, &flag, forward);
    if (flag != 0 || !forward[5]) {
        state.SkipWithError("GCTP refused Mercator");
        return;
    }
    const double metres = 5.0 * 1000.0;
    double c = 0, l = 0;
    int i = 0;
    for (auto _ : state) {
        const double lat = Latitude(i), lon = Longitude(i);
        double x = 0, y = 0;
        if (lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180 &&
            forward[5](lon / kDegreesPerRadian, lat / kDegreesPerRadian, &x, &y) == 0) {
            c = x / metres;
            l = -y / metres;
        }
        benchmark::DoNotOptimize(c);
        benchmark::DoNotOptimize(l);
        i = (i + 1) % kPoints;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(GctpDirect);

}  // namespace
