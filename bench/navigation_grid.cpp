// Full-disc latitude and longitude grids per second: every pixel of a 3712 x 3712 SEVIRI-like
// disc through the xRIT navigation, against PROJ's proj_trans_generic on the same grid (the
// "geos" projection with the same earth model; PROJ answers in radians, so it is handed the
// plane coordinates of a row and converts a row at a time). One core, one grid an iteration.
#include <benchmark/benchmark.h>

#include <proj.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "navigation/xrit_navigation.h"

namespace {

constexpr int kSize = 3712;
constexpr int32_t kFactor = -13642337;  // CFAC and LFAC of the 3 km channels
// Metres above the ellipsoid, not from the earth's centre: 35785831 + 6378169 = 42164000 m, which
// FullDisc hands on as 42164 km.
constexpr double kHeight = 35785831.0;
constexpr double kDeg = 57.29577951308232;

std::unique_ptr<halvarn::CXRITNavigation> FullDisc() {
    halvarn::TXRITStructureRecord structure;
    structure.headerType = 1;
    structure.recordLength = 9;
    structure.columns = structure.lines = kSize;
    halvarn::TXRITNavigationRecord record;
    record.headerType = 2;
    record.recordLength = 51;
    // The name has exactly 12 characters and is copied without a terminator, so the rest of the
    // field must be spaces already.
    std::memset(record.projectionName, ' ', sizeof record.projectionName);
    std::memcpy(record.projectionName, "GEOS(+000.0)", 12);
    record.cfac = record.lfac = kFactor;
    record.coff = record.loff = kSize / 2;
    auto navigation = std::make_unique<halvarn::CXRITNavigation>();
    navigation->InitialiseFromRecords(&structure, &record, kSize, kSize);
    // Kilometres here, metres in the PROJ string below; the two earth models must change together
    // or the grids no longer compare.
    navigation->SetEarthModel(6378.169, 6356.5838, (kHeight + 6378169.0) / 1000.0);
    return navigation;
}

void SetGridCounters(benchmark::State& state, long located) {
    // An iteration-invariant rate is multiplied by the iteration count, so 1 stands for the one
    // grid each iteration makes; located stays a plain count.
    state.counters["grids/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["pixels/s"] =
        benchmark::Counter(double{kSize} * kSize, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["located"] = static_cast<double>(located);
}

void BM_XRITNavigationGrid(benchmark::State& state) {
    const auto navigation = FullDisc();
    std::vector<double> latitude(kSize), longitude(kSize);
    long located = 0;
    for (auto _ : state) {
        // Reset for each grid, so the counter shows one grid's pixels and not the sum over
        // iterations.
        located = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                int native[2];
                navigation->DisplayToNative(x, y, native);
                located += navigation->PixelToLatLon(native[0], native[1], &latitude[x], &longitude[x]);
            }
            benchmark::DoNotOptimize(latitude.data());
            benchmark::DoNotOptimize(longitude.data());
        }
    }
    SetGridCounters(state, located);
}
BENCHMARK(BM_XRITNavigationGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PROJTransGenericGrid(benchmark::State& state) {
    PJ_CONTEXT* context = proj_context_create();
    PJ* geos = proj_create(context, "+proj=geos +h=35785831 +a=6378169 +b=6356583.8 +lon_0=0 +sweep=y");
    if (!geos) {
        state.SkipWithError("PROJ could not create the projection");
        return;
    }
    const auto navigation = FullDisc();
    std::vector<double> x(kSize), y(kSize);
    // Pixels per degree: -13642337 / 65536 is about -208.17, which makes one pixel about 3000.4 m
    // on the projection plane.
    const double factor = kFactor / 65536.0;
    long located = 0;
    for (auto _ : state) {
        located = 0;
        for (int row = 0; row < kSize; ++row) {
            int native[2];
            // Asked for column 0 only; the loop below adds the column itself, which holds as long
            // as native columns rise by one per display column.
            navigation->DisplayToNative(0, row, native);
            const double planeY = kHeight * (native[1] / factor) / kDeg;
            for (int column = 0; column < kSize; ++column) {
                // The minus cancels the negative factor, so x grows with the native column while
                // planeY falls as the native line grows.
                x[column] = kHeight * (-(native[0] + column) / factor) / kDeg;
                y[column] = planeY;
            }
            // Works in place: x comes back as longitude and y as latitude, so both arrays have to
            // be refilled for every row.
            proj_trans_generic(geos, PJ_INV, x.data(), sizeof(double), kSize, y.data(), sizeof(double), kSize,
                               nullptr, 0, 0, nullptr, 0, 0);
            // PROJ marks a point it cannot invert, such as one off the disc, with HUGE_VAL.
            for (int column = 0; column < kSize; ++column) located += x[column] != HUGE_VAL;
            benchmark::DoNotOptimize(x.data());
            benchmark::DoNotOptimize(y.data());
        }
    }
    SetGridCounters(state, located);
    // The projection belongs to the context, so it goes first.
    proj_destroy(geos);
    proj_context_destroy(context);
}
BENCHMARK(BM_PROJTransGenericGrid)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
