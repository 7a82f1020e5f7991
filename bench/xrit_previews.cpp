// Previews of full-disc xRIT image segments: 1,000 segments of 3712 x 464 pixels, 10 bits
// packed, filed into an xRIT tree that updates its previews (eight segments per image, 125
// images, each an 800-pixel PNG preview). Counters: segments per second and the peak
// resident memory of the process.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "presentation/xrit_available_data.h"
#include "transport/xrit_file.h"

namespace halvarn {
namespace {

constexpr int kColumns = 3712, kLines = 464, kSegmentsPerImage = 8, kSegments = 1000;

class SegmentFile : public CXRITFile {
public:
    SegmentFile(int64_t time, int32_t segment) : time_(time), segment_(segment) {}
    bool GetFirstProductName(std::string* out, bool) override {
        *out = "IR_108";
        return true;
    }
    bool GetNextProductName(std::string*, bool) override { return false; }
    std::string GetSourceName(bool) override { return "MSG4"; }
    std::string GetSubtypeName(bool) override { return "Full disk"; }
    int64_t GetTime(bool) override { return time_; }
    int32_t GetSegmentNumber(bool) override { return segment_; }
    int32_t GetFirstSegmentNumber(bool) override { return 1; }
    int32_t GetLastSegmentNumber(bool) override { return kSegmentsPerImage; }
    int32_t GetSegmentCount(bool) override { return kSegmentsPerImage; }
    bool IsThermalChannel(const std::string&, bool) override { return true; }
    std::string GetPreviewName(const std::string& product, bool, bool, bool) override {
        return "MSG4 " + std::to_string(time_) + " " + product + " preview";
    }

private:
    int64_t time_;
    int32_t segment_;
};

void Put(std::vector<uint8_t>& out, uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One segment file: primary, structure and navigation records, 10-bit packed samples.
void WriteSegment(const std::string& path, int segment) {
    std::vector<uint8_t> data(size_t{kColumns} * kLines * 10 / 8);
    std::mt19937 random(static_cast<uint32_t>(segment));
    for (auto& b : data) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> headers;
    Put(headers, 1, 1), Put(headers, 9, 2), Put(headers, 10, 1), Put(headers, kColumns, 2), Put(headers, kLines, 2),
        Put(headers, 0, 1);
    Put(headers, 2, 1), Put(headers, 51, 2);
    char name[32] = "GEOS(+000.0)";
    headers.insert(headers.end(), name, name + 32);
    Put(headers, static_cast<uint32_t>(-13642337), 4), Put(headers, static_cast<uint32_t>(-13642337), 4);
    Put(headers, 1856, 4), Put(headers, static_cast<uint32_t>(1856 - kLines * (segment - 1)), 4);
    std::vector<uint8_t> file;
    Put(file, 0, 1), Put(file, 16, 2), Put(file, 0, 1), Put(file, 16 + headers.size(), 4), Put(file, data.size() * 8, 8);
    file.insert(file.end(), headers.begin(), headers.end());
    file.insert(file.end(), data.begin(), data.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

void BM_SegmentPreviews(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "halvarn-bench-previews";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (int s = 1; s <= kSegmentsPerImage; ++s) WriteSegment((folder / ("segment" + std::to_string(s))).string(), s);
    for (auto _ : state) {
        CXRITAvailableData tree("Bench", folder.string());
        tree.SetUpdatePreviews(true);
        for (int i = 0; i < kSegments; ++i) {
            const int segment = i % kSegmentsPerImage + 1;
            auto* file = new SegmentFile(1700000000 + i / kSegmentsPerImage * 900, segment);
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
