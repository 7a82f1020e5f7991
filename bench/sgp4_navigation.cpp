// The SGP4 navigation of a 2048-pixel, 5440-line polar pass: every pixel located, a
// 1000 x 1000 grid of positions inside it inverted, and PROJ's geocentric-to-geodetic conversion of as
// many points for scale. Counters give points per second.
#include <benchmark/benchmark.h>
#include <proj.h>

#include <cmath>
#include <memory>
#include <vector>

#include "navigation/sgp4_navigation.h"

namespace {

using namespace halvarn;

// The epoch is day 177.786 of 2006, the evening of 26 June; the pass built below starts at 10:00
// on 27 June, about 15 hours later.
constexpr char kLine1[] = "1 28057U 03049A   06177.78615833  .00000060  00000-0  35940-4 0  1836";
constexpr char kLine2[] = "2 28057  98.4283 247.6961 0000884  88.1964 271.9322 14.35478080140550";

// Builds the navigation that both SGP4 benchmarks use, from the decoded orbit, the image's
// dimensions and a time for each line.
std::unique_ptr<CSGP4Navigation> Pass() {
    TOrbitalElements e{};
    CSGP4Model::DecodeElementLines(kLine1, kLine2, &e);
    e.pixels = 2048;
    e.lines = 5440;
    e.halfSwath = 55.37f;
    e.scanRate = 6;
    e.passDirection = 5;
    std::vector<int32_t> times(e.lines);
    for (int i = 0; i < e.lines; ++i) times[i] = 36000000 + static_cast<int32_t>(std::lround(i * 1000.0 / 6));
    auto nav = std::make_unique<CSGP4Navigation>();
    nav->BuildFromElements(e, TAttitudeCorrection{}, 2, 2006, 6, 27, times.data());
    nav->SetMode(1);
    return nav;
}

void BM_SGP4Locate(benchmark::State& state) {
    auto nav = Pass();
    long points = 0;
    for (auto _ : state) {
        double lat = 0, lon = 0;
        for (int line = 0; line < 5440; ++line) {
            for (int column = 0; column < 2048; ++column) {
                nav->PixelToLatLon(column, line, &lat, &lon);
                // Keeps the compiler from dropping the calls, whose results are not used
                // otherwise.
                benchmark::DoNotOptimize(lat);
            }
        }
        // 11141120 points a pass over the image.
        points += 5440L * 2048;
    }
    state.counters["points_per_s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SGP4Locate)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SGP4LatLonToLinePixel(benchmark::State& state) {
    auto nav = Pass();
    // A 1000 x 1000 grid of positions inside the pass, from pixels spread over the image.
    std::vector<double> lats, lons;
    for (int i = 0; i < 1000; ++i) {
        for (int j = 0; j < 1000; ++j) {
            double lat = 0, lon = 0;
            // Integer steps that reach both edges: columns run from 0 to 2047 and lines from 1 to
            // 5438, which leaves out the image's first and last line. Multiplying before dividing
            // matters, as 2047 / 999 alone would be cut to 2 and end at column 1998.
            nav->PixelToLatLon(j * 2047 / 999, 1 + i * 5437 / 999, &lat, &lon);
            lats.push_back(lat);
            lons.push_back(lon);
        }
    }
    long points = 0, found = 0;
    for (auto _ : state) {
        // Reset for each iteration, so the counter shows the last one's sum over the million
        // positions, while points adds up over all iterations for the rate.
        found = 0;
        for (size_t k = 0; k < lats.size(); ++k) {
            double c, l;
            // The column and line found are not compared with the pixels the grid came from; just
            // the return values are summed.
            found += nav->LatLonToPixel(lats[k], lons[k], &c, &l);
        }
        points += static_cast<long>(lats.size());
    }
    state.counters["points_per_s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
    state.counters["found"] = static_cast<double>(found);
}
BENCHMARK(BM_SGP4LatLonToLinePixel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PROJGeocentricToGeodetic(benchmark::State& state) {
    PJ_CONTEXT* context = proj_context_create();
    // The conversion's forward direction goes from geodetic to geocentric, hence PJ_INV in the
    // call below.
    PJ* cart = proj_create(context, "+proj=cart +ellps=WGS84");
    if (!cart) {
        state.SkipWithError("PROJ could not create the conversion");
        return;
    }
    constexpr int kRow = 1000;
    std::vector<double> x(kRow), y(kRow), z(kRow);
    long points = 0;
    for (auto _ : state) {
        for (int row = 0; row < 1000; ++row) {
            for (int i = 0; i < kRow; ++i) {
                // The angle runs from 0 to just under 1 radian over the million points. The arrays
                // are refilled for every row because the call overwrites them with its results, so
                // the measured time includes these sines and cosines.
                const double a = (row * kRow + i) * 1e-6;
                x[i] = 6378137.0 * std::cos(a);
                y[i] = 6378137.0 * std::sin(a);
                z[i] = 1000.0 * i;
            }
            proj_trans_generic(cart, PJ_INV, x.data(), sizeof(double), kRow, y.data(), sizeof(double), kRow, z.data(),
                               sizeof(double), kRow, nullptr, 0, 0);
            benchmark::DoNotOptimize(x.data());
        }
        points += 1000L * kRow;
    }
    state.counters["points_per_s"] = benchmark::Counter(static_cast<double>(points), benchmark::Counter::kIsRate);
    // The conversion belongs to the context and has to go first.
    proj_destroy(cart);
    proj_context_destroy(context);
}
BENCHMARK(BM_PROJGeocentricToGeodetic)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
