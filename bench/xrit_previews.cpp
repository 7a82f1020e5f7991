// Previews of full-disc xRIT image segments: 1,000 segments of 3712 x 464 pixels, 10 bits
// packed, filed into an xRIT tree that updates its previews (eight segments per image, 125
// images, each an 800-pixel PNG preview). Counters: segments per second and the peak
// resident memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>
#include <vector>

#include "made_full_disc_segments.h"
#include "presentation/xrit_available_data.h"

namespace halvarn {
namespace {

using bench::kSegmentsPerImage;
using bench::SegmentFile;
using bench::WriteSegment;
constexpr int kSegments = 1000;

void BM_SegmentPreviews(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "halvarn-bench-previews";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (int s = 1; s <= kSegmentsPerImage; ++s) WriteSegment((folder / ("segment" + std::to_string(s))).string(), s, uint32_t(s));
    for (auto _ : state) {
        CXRITAvailableData tree("Bench", folder.string());
        tree.SetUpdatePreviews(true);
        for (int i = 0; i < kSegments; ++i) {
            const int segment = i % kSegmentsPerImage + 1;
            auto* file = new SegmentFile("IR_108", 1700000000 + i / kSegmentsPerImage * 900, segment);
            if (!file->Open((folder / ("segment" + std::to_string(segment))).string(), false) ||
                !file->ReadRemainingHeaders() || !tree.AddFile(file)) {
                delete file;
                state.SkipWithError("a segment was not filed");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * kSegments);
    state.counters["segments/s"] = benchmark::Counter(double(kSegments) * state.iterations(), benchmark::Counter::kIsRate);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak RSS MiB"] = double(usage.ru_maxrss) / 1024.0;
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SegmentPreviews)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace halvarn
