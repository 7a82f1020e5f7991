// The tiled image at full size: a 20000 x 20000 8-bit image (400 MB) written row by row as the
// image outputs write it and tile by tile, read back row by row and tile by tile in a random
// order, beside a plain sequential write of the same bytes to the same disk. Every case
// reports the peak resident memory of the process; the random read also checks its checksum
// against one computed from the pixels directly. HALVARN_BENCH_TILED_SIDE sets another side.
// Run one case at a time (--benchmark_filter) to see each one's own peak.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "foundation/path_utils.h"
#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"
#include "tests/imaging/tiled_image_workload.h"

namespace {

using halvarn::CImageTile;
using halvarn::CTiledImage;

int32_t Side() {
    const char* side = std::getenv("HALVARN_BENCH_TILED_SIDE");
    return side ? std::max(600, std::atoi(side)) : 20000;
}

double ImageBytes() { return static_cast<double>(Side()) * Side(); }

void ReportMemory(benchmark::State& state) {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["image_MB"] = ImageBytes() / 1e6;
}

void SetRate(benchmark::State& state) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * ImageBytes()));
}

// One written image shared by the read cases.
CTiledImage& WrittenImage() {
    static std::unique_ptr<CTiledImage> image;
    if (!image) {
        image = std::make_unique<CTiledImage>();
        if (!image->Create(Side(), Side(), 8, nullptr, 0, nullptr) || !halvarn::test::WriteRows(*image, nullptr)) {
            image.reset();
            static CTiledImage empty;
            return empty;
        }
    }
    return *image;
}

// A new blank (black) image: every block written once, in order, then the header.
void BM_CreateBlank(benchmark::State& state) {
    for (auto _ : state) {
        CTiledImage image;
        if (!image.Create(Side(), Side(), 8, nullptr, 0, nullptr)) {
            state.SkipWithError("creating failed");
            return;
        }
        state.PauseTiming();  // deleting the working copy is not part of it
        image.Close();
        state.ResumeTiming();
    }
    SetRate(state);
    ReportMemory(state);
}
BENCHMARK(BM_CreateBlank)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WriteRowByRow(benchmark::State& state) {
    size_t peakTiles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        CTiledImage image;
        const bool created = image.Create(Side(), Side(), 8, nullptr, 0, nullptr);
        state.ResumeTiming();
        if (!created || !halvarn::test::WriteRows(image, &peakTiles)) {
            state.SkipWithError("writing failed");
            return;
        }
    }
    SetRate(state);
    state.counters["peak_tiles"] = static_cast<double>(peakTiles);
    ReportMemory(state);
}
BENCHMARK(BM_WriteRowByRow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_WriteTileByTile(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        CTiledImage image;
        const bool created = image.Create(Side(), Side(), 8, nullptr, 0, nullptr);
        state.ResumeTiming();
        bool ok = created;
        for (CImageTile* tile = image.GetFirstTile(true); ok && tile; tile = image.GetNextTile(true)) {
            const halvarn::TImageRect rect = tile->GetRect();
            for (int32_t y = rect.top; y < rect.bottom; ++y) {
                uint8_t* row = tile->GetBitmap().Row(y - rect.top);
                for (int32_t x = rect.left; x < rect.right; ++x) row[x - rect.left] = halvarn::test::WorkloadPixel(x, y);
            }
        }
        if (!ok || !image.FlushCache(true, true)) {
            state.SkipWithError("writing failed");
            return;
        }
    }
    SetRate(state);
    ReportMemory(state);
}
BENCHMARK(BM_WriteTileByTile)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ReadRowByRow(benchmark::State& state) {
    CTiledImage& image = WrittenImage();
    uint64_t sum = 0;
    for (auto _ : state) {
        for (int32_t y = 0; y < image.GetHeight(); ++y) {
            image.BeginTileAccess();
            for (int32_t x = 0; x < image.GetWidth();) {
                const CImageTile* tile = image.GetTile(image.GetTileIndex(x, y));
                if (!tile) {
                    state.SkipWithError("reading failed");
                    return;
                }
                const uint8_t* row = tile->GetBitmap().Row(tile->ToTileRow(y));
                for (int32_t i = x; i < tile->GetRect().right; ++i) sum += row[i - tile->GetRect().left];
                x = tile->GetRect().right;
            }
            image.EndTileAccess(false, true);
        }
        image.FlushCache(false, false);
    }
    benchmark::DoNotOptimize(sum);
    SetRate(state);
    ReportMemory(state);
}
BENCHMARK(BM_ReadRowByRow)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Outside a run, so each tile that leaves its scratch object is written back first.
void BM_ReadTilesInRandomOrder(benchmark::State& state) {
    CTiledImage& image = WrittenImage();
    std::vector<int32_t> order(static_cast<size_t>(std::max<int64_t>(image.GetFile().GetTileCount(), 0)));
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int32_t>(i);
    std::shuffle(order.begin(), order.end(), std::mt19937(27));
    uint64_t sum = 0;
    for (auto _ : state) {
        if (order.empty() || !halvarn::test::ChecksumTiles(image, order, sum)) {
            state.SkipWithError("reading failed");
            return;
        }
    }
    SetRate(state);
    ReportMemory(state);
    uint64_t reference = 0;
    for (int32_t y = 0; y < Side(); ++y) {
        for (int32_t x = 0; x < Side(); ++x) reference += halvarn::test::PixelHash(x, y, halvarn::test::WorkloadPixel(x, y));
    }
    state.counters["checksum_ok"] = sum == reference ? 1 : 0;
    if (sum != reference) state.SkipWithError("checksum differs from the plain reference");
}
BENCHMARK(BM_ReadTilesInRandomOrder)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The yardstick: the same number of bytes written in 1 MiB pieces to a file in the same folder.
void BM_PlainSequentialWrite(benchmark::State& state) {
    std::string folder;
    halvarn::GetTempFolder(folder);
    const std::string path = folder + "halvarn-bench-plain.bin";
    std::vector<uint8_t> piece(1 << 20, 0x5A);
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        double left = ImageBytes();
        bool ok = fd >= 0;
        while (ok && left > 0) {
            const size_t n = static_cast<size_t>(std::min<double>(left, static_cast<double>(piece.size())));
            ok = ::write(fd, piece.data(), n) == static_cast<ssize_t>(n);
            left -= static_cast<double>(n);
        }
        if (fd >= 0) ::close(fd);
        ::unlink(path.c_str());
        if (!ok) {
            state.SkipWithError("writing failed");
            return;
        }
    }
    SetRate(state);
    ReportMemory(state);
}
BENCHMARK(BM_PlainSequentialWrite)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
