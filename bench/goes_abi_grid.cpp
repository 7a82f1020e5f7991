// Full-disc ABI latitude and longitude grids per second: every pixel of the 5424 x 5424 GOES-16
// full disc (2 km fixed grid) through the ABI fixed-grid navigation, against PROJ's
// proj_trans_generic on the same grid ("geos" with x sweep and the same earth model; PROJ is
// handed a row of plane coordinates at a time). One core, one grid an iteration.
#include <benchmark/benchmark.h>

#include <proj.h>

#include <cmath>
#include <vector>

#include "navigation/goes_abi_navigation.h"

namespace {

constexpr int kSize = 5424;
constexpr double kHeight = 35786023.0;

// Scales and offsets are in billionths of a radian and give pixel centres. Column 0 lies at
// -151844000 and column 5423 at -151844000 + 5423 * 56000 = 151844000. The bounds lie about half a
// pixel (28000) further out. Rows run from the top down, hence the negative yScale.
halvarn::TABIFixedGrid FullDisc() {
    halvarn::TABIFixedGrid g;
    g.perspectivePointHeight = kHeight;
    g.semiMajorAxis = 6378137.0;
    g.semiMinorAxis = 6356752.31414;
    g.inverseFlattening = 298.2572221;
    g.longitudeOfOrigin = -75.0;
    g.xBound1 = -151871994, g.xBound2 = 151871994;
    g.yBound1 = 151871994, g.yBound2 = -151871994;
    g.xScale = 56000, g.xOffset = -151844000;
    g.yScale = -56000, g.yOffset = 151844000;
    g.columns = kSize;
    return g;
}

void SetGridCounters(benchmark::State& state, long located) {
    state.counters["grids/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    // The library multiplies by the iterations, so the value is that of one grid: 5424 * 5424 =
    // 29,419,776 pixels.
    state.counters["pixels/s"] =
        benchmark::Counter(double{kSize} * kSize, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["located"] = static_cast<double>(located);
}

void BM_ABINavigationGrid(benchmark::State& state) {
    halvarn::CGOESABINavigation navigation;
    navigation.SetGrid(FullDisc());
    std::vector<double> latitude(kSize), longitude(kSize);
    long located = 0;
    for (auto _ : state) {
        // Restarted for each grid, so the counter shows one grid's total however many iterations
        // run.
        located = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                int native[2];
                navigation.DisplayToNative(x, y, native);
                // The two vectors hold a single row and are overwritten by the next one.
                located += navigation.PixelToLatLon(native[0], native[1], &latitude[x], &longitude[x]);
            }
            benchmark::DoNotOptimize(latitude.data());
            benchmark::DoNotOptimize(longitude.data());
        }
    }
    SetGridCounters(state, located);
}
BENCHMARK(BM_ABINavigationGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PROJTransGenericGrid(benchmark::State& state) {
    PJ_CONTEXT* context = proj_context_create();
    // These figures repeat those of FullDisc() by hand; change both together, or the two
    // benchmarks no longer work on the same grid.
    PJ* geos = proj_create(context, "+proj=geos +sweep=x +h=35786023 +a=6378137 +b=6356752.31414 +lon_0=-75");
    if (!geos) {
        state.SkipWithError("PROJ could not create the projection");
        return;
    }
    const halvarn::TABIFixedGrid g = FullDisc();
    std::vector<double> x(kSize), y(kSize);
    long located = 0;
    for (auto _ : state) {
        located = 0;
        for (int row = 0; row < kSize; ++row) {
            // PROJ's geos plane is the scan angle times the satellite height, in metres: row 0
            // gives 0.151844 * 35786023, about 5433893 m.
            const double planeY = (g.yOffset + static_cast<double>(g.yScale) * row) / 1e9 * kHeight;
            for (int column = 0; column < kSize; ++column) {
                x[column] = (g.xOffset + static_cast<double>(g.xScale) * column) / 1e9 * kHeight;
                // The transform works in place and leaves longitude and latitude in x and y, so
                // both have to be filled again for every row.
                y[column] = planeY;
            }
            proj_trans_generic(geos, PJ_INV, x.data(), sizeof(double), kSize, y.data(), sizeof(double), kSize,
                               nullptr, 0, 0, nullptr, 0, 0);
            // PROJ marks a point it cannot transform, such as one beyond the Earth's edge, with
            // HUGE_VAL.
            for (int column = 0; column < kSize; ++column) located += x[column] != HUGE_VAL;
            benchmark::DoNotOptimize(x.data());
            benchmark::DoNotOptimize(y.data());
        }
    }
    SetGridCounters(state, located);
    // The projection belongs to the context and has to go first.
    proj_destroy(geos);
    proj_context_destroy(context);
}
BENCHMARK(BM_PROJTransGenericGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
