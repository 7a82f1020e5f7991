// 1,000 real-size wavelet-compressed HRIT segments (made from the real Meteosat-9 segments,
// each under its own data time) dropped into an EUMETCast HRIT source folder and run on one
// thread through the transport layer's folder scan, the MSG session layer (wavelet
// decompression) and the MSG tree, which draws each segment into its product's preview.
// Counters: segments per second (of the process's time, and of the wall clock's, which counts
// the waits for the disk too), the process's peak resident memory (MiB) and the heap still in
// use at the end per filed segment (bytes).
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/eumetcast_xrit_transport_layers.h"
#include "foundation/time_ex.h"
#include "missions/msg_available_data.h"
#include "missions/msg_session_layer.h"
#include "missions/msg_xrit_file.h"
#include "layers/layer_clock.h"
#include "platform/file_helpers.h"
#include "session/presentation_layer_job.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

constexpr int kSegments = 1000;

// Files the jobs handed up into the tree (stands for the presentation layer's filing).
class FilingLayer : public CLayer {
public:
    explicit FilingLayer(CAvailableData* tree) : m_tree(tree) { m_strName = "Output"; }
    ~FilingLayer() override { StopWorker(); }
    size_t FileAll() {
        size_t filed = 0;
        CLayerJob* job = nullptr;
        while (DequeueJob(&job)) {
            std::unique_ptr<CLayerJob> owned(job);
            auto* up = dynamic_cast<CPresentationLayerJob*>(job);
            if (up && up->m_pFile && m_tree->AddFile(up->m_pFile)) {
                up->m_pFile = nullptr;
                ++filed;
            }
        }
        return filed;
    }

private:
    CAvailableData* m_tree;
};

struct Clock : CLayerClock {
    int64_t now = 0;
    int64_t UtcMilliseconds() const override { return now; }
    int32_t LocalBiasSeconds(int64_t) const override { return 0; }
    int64_t SteadyMilliseconds() const override { return now; }
};

std::vector<std::vector<uint8_t>> RealSegments(std::vector<std::string>* names) {
    std::vector<std::vector<uint8_t>> segments;
    for (const auto& e : fs::directory_iterator(fs::path(HALVARN_SHARED_DIR) / "testdata/msg")) {
        const std::string name = e.path().filename().string();
        if (name.substr(name.size() - 2) != "C_") continue;
        std::ifstream in(e.path(), std::ios::binary);
        segments.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        names->push_back(name);
    }
    return segments;
}

// Writes segment i: a real segment whose annotation carries a time of its own.
void WriteSegment(const fs::path& folder, const std::vector<uint8_t>& bytes, const std::string& name, int i) {
    std::string renamed = name;
    const int64_t t = UTCSecondsFromDate(2026, 1, 1, 0, 0, 0) + int64_t{i} * 900;
    CTimeEx time(t);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%s", time.FormatUTC("%Y%m%d%H%M").c_str());
    renamed.replace(46, 12, stamp);
    std::vector<uint8_t> copy = bytes;
    const std::string text(copy.begin(), copy.begin() + std::min<size_t>(copy.size(), 8192));
    const size_t at = text.find(name);
    if (at != std::string::npos) std::copy(renamed.begin(), renamed.end(), copy.begin() + static_cast<long>(at));
    std::ofstream(folder / renamed, std::ios::binary)
        .write(reinterpret_cast<const char*>(copy.data()), static_cast<std::streamsize>(copy.size()));
}

void BM_HRITSegmentsToTree(benchmark::State& state) {
    RegisterMSGXRITFileClasses();
    std::vector<std::string> names;
    const std::vector<std::vector<uint8_t>> real = RealSegments(&names);
    if (real.empty()) {
        state.SkipWithError("no real segments");
        return;
    }
    Clock clock;
    SetLayerClock(&clock);
    size_t filed = 0;
    double heapPerSegment = 0;
    double wallSeconds = 0;  // a backlog's rate is the wall clock's: waits for the disk count too
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path root = fs::temp_directory_path() / ("bench_msg_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "Acquired");
        for (int i = 0; i < kSegments; ++i)
            WriteSegment(root / "Acquired", real[static_cast<size_t>(i) % real.size()],
                         names[static_cast<size_t>(i) % real.size()], i);
        clock.now = (UTCSecondsFromDate(2026, 6, 1, 0, 0, 0)) * 1000;
        for (const auto& e : fs::directory_iterator(root / "Acquired"))
            SetFileModificationTime(e.path().string(), clock.now / 1000 - 600);
        {
            fs::create_directories(root / "tree");
            CMSGXRITAvailableData tree((root / "tree").string());
            tree.SetUpdatePreviews(true);
            FilingLayer output(&tree);
            CMSGXRITSessionLayer session((root / "work").string());
            CEUMETCastHRITTransportLayer transport((root / "work").string());
            transport.SetNextLayer(&session);
            session.SetNextLayer(&output);
            CEUMETCastXRITTransportLayerSettings transportSettings;
            transportSettings.sourcePath = (root / "Acquired").string();
            transportSettings.archive.enabled = false;
            transport.ApplySettings(&transportSettings);
            transport.Initialise();
            CMSGXRITSessionLayerSettings sessionSettings;
            sessionSettings.outputArchive.enabled = false;
            session.ApplySettings(&sessionSettings);
            session.Initialise();
            const size_t heapBefore = mallinfo2().uordblks;
            state.ResumeTiming();

            // As the running layer does: a scan, then the ready files taken as the chain makes
            // room, looked at every 50 ms, with a scan every 2 s; until every segment is filed.
            clock.now += CTransportLayer::kScanSeconds * 1000;
            const auto started = std::chrono::steady_clock::now();
            size_t run = 0;
            for (int turn = 0; run < size_t{kSegments} && turn < 100 * kSegments; ++turn) {
                transport.LoopTurn();
                while (session.GetQueueLength() > 0) {
                    session.LoopTurn();
                    run += output.FileAll();
                }
                clock.now += 50;
            }
            filed += run;
            wallSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

            state.PauseTiming();
            heapPerSegment = filed ? static_cast<double>(mallinfo2().uordblks - heapBefore) / static_cast<double>(filed)
                                   : 0;
        }
        fs::remove_all(root);
        state.ResumeTiming();
    }
    SetLayerClock(nullptr);
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["segments_per_s"] = benchmark::Counter(static_cast<double>(filed), benchmark::Counter::kIsRate);
    state.counters["wall_segments_per_s"] = wallSeconds > 0 ? static_cast<double>(filed) / wallSeconds : 0;
    state.counters["filed"] = static_cast<double>(filed) / static_cast<double>(state.iterations());
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    state.counters["heap_per_segment_B"] = heapPerSegment;
}

BENCHMARK(BM_HRITSegmentsToTree)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace halvarn
