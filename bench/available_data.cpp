// Filing into the available-data tree: 100,000 segments (10,000 products of 10 segments).
//   BM_FileSegments/0: a tree that keeps everything (10,000 products held at the end)
//   BM_FileSegments/1: the presentation layers' tree (previous times kept, outdated products
//                      removed), 500 product names over 20 data times
// Counters: segments per second, products held at the end, and the change of the heap while
// filing per segment (the file objects were made before; the layer tree deletes the removed ones),
// and the heap of one file object.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "presentation/available_data.h"
#include "transport/acquired_file.h"

namespace halvarn {
namespace {

constexpr int kProducts = 10000;
constexpr int kSegments = 10;

class BenchFile : public CAcquiredFile {
public:
    BenchFile(const std::string* name, int64_t time, int32_t segment) : name_(name), time_(time), segment_(segment) {}
    std::string GetCanonicalName(bool, bool, bool) override { return {}; }
    std::string GetSourceName(bool) override { return "MSG4"; }
    int32_t GetTypeCode(bool) override { return 0; }
    std::string GetSubtypeName(bool) override { return "Full disk"; }
    int64_t GetTime(bool) override { return time_; }
    int32_t GetSegmentNumber(bool) override { return segment_; }
    int32_t GetFirstSegmentNumber(bool) override { return 1; }
    int32_t GetLastSegmentNumber(bool) override { return kSegments; }
    int32_t GetSegmentCount(bool) override { return kSegments; }
    bool GetFirstProductName(std::string* out, bool) override {
        *out = *name_;
        return true;
    }
    bool GetNextProductName(std::string*, bool) override { return false; }

private:
    const std::string* name_;
    int64_t time_;
    int32_t segment_;
};

size_t HeapInUse() { return mallinfo2().uordblks; }

void BM_FileSegments(benchmark::State& state) {
    const bool layerTree = state.range(0) == 1;
    const int names = layerTree ? 500 : 1000;
    const int times = kProducts / names;
    std::vector<std::string> productNames;
    for (int i = 0; i < names; ++i) productNames.push_back("CH_" + std::to_string(i));
    double heapPerSegment = 0;
    double fileBytes = 0;
    size_t held = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The file objects are made outside the timing; the tree takes them over.
        std::vector<BenchFile*> files;
        files.reserve(kProducts * kSegments);
        const size_t bare = HeapInUse();
        for (int t = 0; t < times; ++t)
            for (int n = 0; n < names; ++n)
                for (int s = 1; s <= kSegments; ++s)
                    files.push_back(new BenchFile(&productNames[n], 1700000000 + 900 * t, s));
        const size_t before = HeapInUse();
        fileBytes = static_cast<double>(before - bare) / (kProducts * kSegments);
        state.ResumeTiming();
        {
            CAvailableData tree("Bench", true);
            tree.SetRemoveOutdated(layerTree);
            for (BenchFile* file : files) tree.AddFile(file);
            state.PauseTiming();
            heapPerSegment = (static_cast<double>(HeapInUse()) - static_cast<double>(before)) / (kProducts * kSegments);
            held = 0;
            for (const auto& [source, service] : tree.Services())
                for (const auto& [code, type] : service.m_types)
                    for (const auto& [name, sub] : type.m_subTypes)
                        for (const auto& [time, node] : sub.m_times) held += node.m_products.size();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kProducts * kSegments);
    state.counters["segments/s"] = benchmark::Counter(static_cast<double>(kProducts * kSegments),
                                                      benchmark::Counter::kIsIterationInvariantRate);
    state.counters["products held"] = static_cast<double>(held);
    state.counters["heap B/segment"] = heapPerSegment;
    state.counters["file object B"] = fileBytes;
}
BENCHMARK(BM_FileSegments)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace halvarn
