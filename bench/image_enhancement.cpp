// The image enhancement at full size: Apply on a 20000 x 20000 8-bit image (histogram scan,
// new palette) and on a 10000 x 10000 32-bit image (histogram scan and mapping walk), each
// beside plain passes over the same tiles: one that reads every tile and writes it back on the
// same workers as Apply's walks (the fair yardstick), one that only reads them so, and the
// single-threaded walk through the tile cache; and Apply's two walks at 32 bits apart. Twenty
// rounds each (two for the slow single-threaded pass) keep the machine's noise down. Rates are
// over the image's bytes by wall-clock time (bytes_per_second) and by the CPU time of the whole
// process, every worker counted (cpu_MB_per_s: the machine's other load moves it less); every
// case reports the peak resident memory, which the tile cache bounds.
// HALVARN_BENCH_ENHANCE_SIDE8 and HALVARN_BENCH_ENHANCE_SIDE32 set other sides.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "imaging/image_enhancement.h"
#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"

namespace {

using halvarn::CImageEnhancement;
using halvarn::CImageTile;
using halvarn::CTiledImage;

int32_t Side(int32_t bitsPerPixel) {
    const char* side = std::getenv(bitsPerPixel == 8 ? "HALVARN_BENCH_ENHANCE_SIDE8" : "HALVARN_BENCH_ENHANCE_SIDE32");
    return side ? std::max(600, std::atoi(side)) : (bitsPerPixel == 8 ? 20000 : 10000);
}

double ImageBytes(int32_t bitsPerPixel) {
    const double side = Side(bitsPerPixel);
    return side * side * (bitsPerPixel / 8);
}

// One image per depth, its tiles filled with a varying pattern.
CTiledImage& Image(int32_t bitsPerPixel) {
    static std::unique_ptr<CTiledImage> images[2];
    std::unique_ptr<CTiledImage>& image = images[bitsPerPixel == 8 ? 0 : 1];
    if (!image) {
        image = std::make_unique<CTiledImage>();
        const int32_t side = Side(bitsPerPixel);
        if (image->Create(side, side, bitsPerPixel, nullptr, 0, nullptr)) {
            for (CImageTile* tile = image->GetFirstTile(true); tile; tile = image->GetNextTile(true)) {
                auto& bitmap = tile->GetBitmap();
                const int32_t rowBytes = bitmap.Width() * bitsPerPixel / 8;
                for (int32_t y = 0; y < bitmap.Height(); ++y) {
                    uint8_t* row = bitmap.Row(y);
                    for (int32_t b = 0; b < rowBytes; ++b) row[b] = static_cast<uint8_t>(b * 7 + y * 3);
                }
                image->WriteTileData(tile);
            }
        }
    }
    return *image;
}

double ProcessCpuSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void Report(benchmark::State& state, int32_t bitsPerPixel, double cpuSeconds) {
    if (cpuSeconds > 0)
        state.counters["cpu_MB_per_s"] =
            static_cast<double>(state.iterations()) * ImageBytes(bitsPerPixel) / 1e6 / cpuSeconds;
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["image_MB"] = ImageBytes(bitsPerPixel) / 1e6;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ImageBytes(bitsPerPixel)));
}

void BM_Apply(benchmark::State& state) {
    const int32_t bitsPerPixel = static_cast<int32_t>(state.range(0));
    CTiledImage& image = Image(bitsPerPixel);
    if (image.GetWidth() == 0) return state.SkipWithError("the image could not be made");
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        CImageEnhancement enhancement;
        enhancement.Reset();
        // Linear keeps the pixels, so every round works on the same image.
        if (!enhancement.Apply(halvarn::kEnhanceLinear, &image)) return state.SkipWithError("Apply failed");
    }
    Report(state, bitsPerPixel, ProcessCpuSeconds() - cpuStart);
}

bool Touch(const CImageTile& tile) {
    benchmark::DoNotOptimize(tile.GetBitmap().Buffer()[0]);
    return true;
}

// Every tile read by the tile walk on as many workers as Apply's walks, and written back when
// the second argument is 1 (the fair yardstick for Apply at 32 bits, whose mapping pass is
// such a walk after a read-only histogram walk).
void BM_PlainTileWalk(benchmark::State& state) {
    const int32_t bitsPerPixel = static_cast<int32_t>(state.range(0));
    const bool writeBack = state.range(1) != 0;
    CTiledImage& image = Image(bitsPerPixel);
    if (image.GetWidth() == 0) return state.SkipWithError("the image could not be made");
    const int32_t threads = CTiledImage::GetTileWalkThreads();
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        const bool ok =
            writeBack ? image.UpdateEachTile(threads, [](CImageTile& tile, int32_t) { return Touch(tile); })
                      : image.ReadEachTile(threads, [](const CImageTile& tile, int32_t) { return Touch(tile); });
        if (!ok) return state.SkipWithError("walk failed");
    }
    Report(state, bitsPerPixel, ProcessCpuSeconds() - cpuStart);
}

// One thread through the tile cache: each tile's slot writes the tile it held back before it
// reads the next, so this pass writes every tile twice.
void BM_PlainTilePass(benchmark::State& state) {
    const int32_t bitsPerPixel = static_cast<int32_t>(state.range(0));
    CTiledImage& image = Image(bitsPerPixel);
    if (image.GetWidth() == 0) return state.SkipWithError("the image could not be made");
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        for (CImageTile* tile = image.GetFirstTile(true); tile; tile = image.GetNextTile(true)) {
            benchmark::DoNotOptimize(tile->GetBitmap().Buffer()[0]);
            if (!image.WriteTileData(tile)) return state.SkipWithError("write failed");
        }
    }
    Report(state, bitsPerPixel, ProcessCpuSeconds() - cpuStart);
}

// Apply's two walks at 32 bits apart: the histogram scan, and the mapping walk.
void BM_HistogramScan(benchmark::State& state) {
    CTiledImage& image = Image(32);
    if (image.GetWidth() == 0) return state.SkipWithError("the image could not be made");
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        CImageEnhancement enhancement;
        enhancement.Reset();
        if (!enhancement.ComputeHistograms(image)) return state.SkipWithError("ComputeHistograms failed");
    }
    Report(state, 32, ProcessCpuSeconds() - cpuStart);
}

void BM_MappingWalk(benchmark::State& state) {
    CTiledImage& image = Image(32);
    if (image.GetWidth() == 0) return state.SkipWithError("the image could not be made");
    CImageEnhancement enhancement;
    enhancement.Reset();
    if (!enhancement.Apply(halvarn::kEnhanceLinear, &image)) return state.SkipWithError("Apply failed");
    const double cpuStart = ProcessCpuSeconds();
    for (auto _ : state) {
        if (!enhancement.MakeViewImage(image)) return state.SkipWithError("MakeViewImage failed");
    }
    Report(state, 32, ProcessCpuSeconds() - cpuStart);
}

BENCHMARK(BM_Apply)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_PlainTileWalk)
    ->ArgsProduct({{8, 32}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->UseRealTime();
BENCHMARK(BM_PlainTilePass)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_HistogramScan)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_MappingWalk)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

}  // namespace
