// A 3712 x 3712 colour Tolma image job over three made full-disc products (eight 10-bit
// segments of 3712 x 464 each, filed in an xRIT tree), beside a plain read of the same 24
// segment files. Counters: the process's resident memory at the start of the job and the peak
// during it (the peak is reset before the job through /proc/self/clear_refs), and the image's
// own size (32 bits a pixel).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "made_full_disc_segments.h"
#include "outputs/tolma_image_output.h"
#include "outputs/xrit_tolma_image_output.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer.h"
#include "presentation/xrit_available_data.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

using bench::kColumns;
using bench::kSegmentsPerImage;
using bench::SegmentFile;
using bench::WriteSegment;

constexpr int64_t kTime = 1700000000;
const char* const kProducts[] = {"IR_039", "IR_108", "IR_134"};

// Segment numbers start at 1, so product 0 with segment 1 gives "IR_039-1". The writer, the copy
// step and the plain read all build their names here and so agree.
fs::path SegmentPath(const fs::path& folder, int product, int segment) {
    return folder / (std::string(kProducts[product]) + "-" + std::to_string(segment));
}

fs::path SegmentFolder() { return fs::temp_directory_path() / "halvarn-bench-tolma-segments"; }

// The made segments, once per process (removed when it ends).
const fs::path& Segments() {
    // The initialiser of a local static runs on the first call, so both benchmarks work on the
    // same 24 files and the cost of making them is paid once.
    static const fs::path folder = [] {
        const fs::path made = SegmentFolder();
        // A run that was killed never reached its exit handler, so whatever it left behind is
        // cleared first.
        fs::remove_all(made);
        // The handler can't capture anything, since atexit takes a plain function pointer, so it
        // asks SegmentFolder() for the path again. The error_code overload keeps a failed removal
        // from throwing during exit.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(SegmentFolder(), ignored);
        });
        fs::create_directories(made);
        // The last argument differs for each of the 24 files because segment numbers stay below
        // 100: product 2, segment 3 gets 203.
        for (int p = 0; p < 3; ++p)
            for (int s = 1; s <= kSegmentsPerImage; ++s)
                WriteSegment(SegmentPath(made, p, s).string(), s, uint32_t(p * 100 + s));
        return made;
    }();
    return folder;
}

// Resident memory of the process in MB: "VmRSS" now or "VmHWM", the peak.
double StatusMB(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    // The key must stand at the start of the line. The number after the colon is in kB and stod
    // stops at the unit, so "VmRSS:  2048 kB" gives 2.0.
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(line.find(':') + 1)) / 1024.0;
    return 0;
}

// Writing 5 sets the kernel's peak mark back to the current resident size. The temporary stream is
// flushed and closed at the end of the statement, so the reset has happened when the function
// returns.
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void BM_ColourJobOfThreeFullDiscs(benchmark::State& state) {
    const fs::path segments = Segments();
    const fs::path work = fs::temp_directory_path() / "halvarn-bench-tolma-work";
    const fs::path out = fs::temp_directory_path() / "halvarn-bench-tolma-out";
    RegisterTolmaImageOutputs();
    RegisterXRITTolmaImageOutputs();
    double before = 0, peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Both folders start empty in each iteration, so a colour.qzd found afterwards can't be
        // left over from the one before.
        fs::remove_all(work), fs::remove_all(out);
        fs::create_directories(work), fs::create_directories(out);
        CPresentationLayer layer;
        CXRITAvailableData tree("Bench", work.string());
        tree.SetUpdatePreviews(true);  // the products' navigations come with their previews
        for (int p = 0; p < 3; ++p) {
            for (int s = 1; s <= kSegmentsPerImage; ++s) {
                const fs::path copy = work / SegmentPath(segments, p, s).filename();
                // The tree gets copies in its own folder, which leaves the shared segments in
                // place for later iterations and for the plain read.
                fs::copy_file(SegmentPath(segments, p, s), copy);
                auto* file = new SegmentFile(kProducts[p], kTime, s);
                if (!file->Open(copy.string(), false) || !file->ReadRemainingHeaders() || !tree.AddFile(file)) {
                    state.SkipWithError("a segment was not filed");
                    return;
                }
            }
        }
        CDataOutputSettingsArray settings;
        settings.enabled = true;
        CDataOutputSettings* kind = settings.GetOrAddType(0, "")->GetOrAddOutput(CXRITTolmaImageOutput::kOutputTypeId);
        auto* job = dynamic_cast<CTolmaImageOutputJob*>(kind->AddJob(nullptr));
        job->service = "MSG4";
        job->subType = "Full disk";
        // These are the names the segments were filed under above; the job refers to its products
        // by them.
        job->products = {{0, kProducts[0]}, {1, kProducts[1]}, {2, kProducts[2]}};
        job->bitDepth = 24;
        // The output folder and job name set here decide the path that is checked after Produce,
        // out / "colour.qzd".
        job->useDefaultPath = false;
        job->path = out.string();
        job->buildAutomatically = false, job->useJobName = true, job->name = "colour";
        job->useDefaultArchive = false, job->archive.enabled = false;
        job->useDefaultOverlays = false, job->overlays.enabled = false;
        CDataOutputArray outputs;
        outputs.GetOrAddType(0)->GetOrCreateOutput(CXRITTolmaImageOutput::kOutputTypeId, &layer);
        // The resident size is read and the peak reset as the last steps before the timer resumes,
        // so the memory used while filing the segments doesn't count as the job's own peak unless
        // it is still held.
        before = StatusMB("VmRSS:");
        ResetPeakMemory();
        state.ResumeTiming();
        // A true result alone isn't enough: the image must also exist on disk. The time is the one
        // given to the segments.
        if (!outputs.Produce(&tree, "MSG4", 0, "Full disk", CTimeEx(kTime), &settings, false, true, false, false) ||
            !fs::exists(out / "colour.qzd")) {
            state.SkipWithError("the job was not produced");
            return;
        }
        state.PauseTiming();
        // Read while the tree, settings and outputs are still alive. The timer is started again
        // afterwards because the benchmark loop expects it to be running when the iteration ends.
        peak = StatusMB("VmHWM:");
        state.ResumeTiming();
    }
    // Both memory figures are overwritten in each iteration, so the counters show the last one.
    state.counters["rss_before_MB"] = before;
    state.counters["peak_rss_during_MB"] = peak;
    // With 3712 columns this is 3712 x 3712 x 4 bytes, about 55.1 MB in units of a million bytes;
    // the two memory counters divide kB by 1024 instead.
    state.counters["image_MB"] = double(kColumns) * kColumns * 4 / 1e6;
    fs::remove_all(work), fs::remove_all(out);
}
BENCHMARK(BM_ColourJobOfThreeFullDiscs)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The same 24 segment files read whole, one after the other.
void BM_PlainReadOfTheSegments(benchmark::State& state) {
    // Fetched before the loop so that making the files isn't timed when this benchmark runs first.
    const fs::path segments = Segments();
    std::vector<char> buffer;
    uint64_t bytes = 0;
    for (auto _ : state) {
        for (int p = 0; p < 3; ++p) {
            for (int s = 1; s <= kSegmentsPerImage; ++s) {
                const fs::path path = SegmentPath(segments, p, s);
                buffer.resize(fs::file_size(path));
                std::ifstream(path, std::ios::binary).read(buffer.data(), std::streamsize(buffer.size()));
                bytes += buffer.size();
                benchmark::DoNotOptimize(buffer.data());
            }
        }
    }
    // The byte count already runs over all iterations, so it isn't multiplied by their number.
    state.SetBytesProcessed(int64_t(bytes));
}
BENCHMARK(BM_PlainReadOfTheSegments)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace halvarn
