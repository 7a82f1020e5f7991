// An FDHSI full-disc repeat cycle at real sizes (40 body chunks of all 16 channels and the
// trailer) through the EUMETCast MTG FCI ingester as the program runs it: from the files in
// its source folder to 16 whole-disc previews and the raw output of every product.
// HALVARN_FCI_CYCLE names a folder holding a made cycle (else one is made first, untimed; an
// empty or missing folder gets the cycle made and kept there); HALVARN_FCI_KEEP_RAW a folder to
// keep the raw output in. HALVARN_FCI_COUNTS names a
// big-endian 16-bit image (.raw16, HALVARN_FCI_COUNTS_COLUMNS wide, 3712 by default) whose counts, times
// four, are tiled over every channel's disc in place of the made ramps.
// Counters: chunks per second, the time per cycle as a fraction of its 10 minutes, netCDF opens
// per cycle (the program's and its reader processes', one each), the CPU seconds per cycle of
// the process and its readers, and the peak resident memory (MiB) of the process (a reader's
// own is measured apart: its getrusage peak starts from the program's at the spawn).
#include <benchmark/benchmark.h>
#include <netcdf.h>
#include <sys/resource.h>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "bench_folder.h"
#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
#include "foundation/netcdf_reader.h"
#include "forge/mtg_fci_files.h"
#include "missions/mtg_fci_file.h"
#include "outputs/binary_output.h"
#include "pipeline/ingester.h"
#include "presentation/output_settings.h"
#include "presentation/presentation_layer_settings.h"
#include "session/session_layer_settings.h"
#include "transport/transport_layer_settings.h"

namespace {

std::atomic<long> g_opens{0};

}  // namespace

// Every nc_open of the program's libraries passes here (linked with --wrap=nc_open).
extern "C" int __real_nc_open(const char* path, int mode, int* ncid);
extern "C" int __wrap_nc_open(const char* path, int mode, int* ncid) {
    ++g_opens;
    return __real_nc_open(path, mode, ncid);
}

namespace halvarn {
namespace {

namespace fs = std::filesystem;

struct Place {
    bench::BenchFolder made{"halvarn-fci-bench"};
    std::string folder = made.Path().string();
    Place() {
        setenv("HALVARN_REGISTRY", (folder + "/registry").c_str(), 1);
        setenv("HOME", folder.c_str(), 1);
        setenv("XDG_DATA_HOME", (folder + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    }
};

size_t FilesIn(const fs::path& folder) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        n += it->is_regular_file();
    return n;
}

fs::path Configure(CIngester& ingester, const fs::path& place, const fs::path& raw) {
    std::unique_ptr<CLayerSettings> t = ingester.GetTransportLayer()->NewSettings();
    auto* transport = dynamic_cast<CTransportLayerSettings*>(t.get());
    ingester.GetTransportLayerSettings(transport, false, nullptr);
    const fs::path source = transport->sourcePath;
    fs::create_directories(source);
    std::unique_ptr<CLayerSettings> s = ingester.GetSessionLayer()->NewSettings();
    auto* session = dynamic_cast<CSessionLayerSettings*>(s.get());
    ingester.GetSessionLayer()->GetSettingsIfChanged(session, false);
    session->outputArchive.enabled = true;
    for (auto& [type, entry] : session->outputArchive.entries) {
        entry.enabled = true;
        entry.path = (place / "archive" / type).string();
    }
    ingester.SetSessionLayerSettings(session);
    std::unique_ptr<CLayerSettings> p = ingester.GetPresentationLayer()->NewSettings();
    auto* presentation = dynamic_cast<CPresentationLayerSettings*>(p.get());
    ingester.GetPresentationLayerSettings(presentation, false, nullptr);
    CDataOutputSettings* output = presentation->outputs.FindType(0)->FindOutput(4030);
    presentation->outputs.enabled = true;
    output->enabled = true;
    for (int n = 0; n < 16; ++n) {
        auto* job = static_cast<CBinaryOutputJob*>(output->AddJob(nullptr));
        job->name = MTGFCIChannelName(n);
        job->service = "FCI L1c";
        job->subType = "Full disc";
        job->products = {{0, MTGFCIChannelName(n)}};
        job->appendExtension = false;
        job->useDefaultPath = false;
        job->path = raw.string();
    }
    fs::create_directories(raw);
    ingester.SetPresentationLayerSettings(presentation);
    return source;
}

// The counts of a real image tiled over the disc (scaled from 10 to 12 bits).
std::function<uint16_t(int, int32_t, int32_t, uint16_t)> TiledCounts() {
    const char* path = std::getenv("HALVARN_FCI_COUNTS");
    if (!path) return {};
    const char* wide = std::getenv("HALVARN_FCI_COUNTS_COLUMNS");
    const size_t columns = wide ? std::strtoul(wide, nullptr, 10) : 3712;
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<uint16_t> counts(bytes.size() / 2);  // big-endian words
    for (size_t i = 0; i < counts.size(); ++i)
        counts[i] = static_cast<uint16_t>(uint8_t(bytes[2 * i]) << 8 | uint8_t(bytes[2 * i + 1]));
    auto shared = std::make_shared<std::vector<uint16_t>>(std::move(counts));
    const size_t lines = columns ? shared->size() / columns : 0;
    if (lines == 0) return {};
    return [shared, columns, lines](int, int32_t row, int32_t column, uint16_t limit) {
        const uint32_t value = 4u * (*shared)[(size_t(row) % lines) * columns + size_t(column) % columns];
        return static_cast<uint16_t>(std::min<uint32_t>(value, limit));
    };
}

double CPUSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_FDHSICycle(benchmark::State& state) {
    RegisterProgramClasses();
    Place place;
    const char* given = std::getenv("HALVARN_FCI_CYCLE");
    fs::path cycle = given ? fs::path(given) : fs::path(place.folder) / "made";
    std::error_code ec;
    if (!given || fs::is_empty(cycle, ec) || !fs::exists(cycle)) {
        fs::create_directories(cycle);
        if (test::WriteFDHSICycle(cycle.string(), 73, "20240101120007", TiledCounts()).size() != 41) {
            state.SkipWithError("cannot make the cycle");
            return;
        }
    }
    double seconds = 0, cpu = 0;
    long opens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path run = fs::path(place.folder) / "run", raw = run / "raw";
        std::unique_ptr<CIngester> ingester = CreateIngester(18, (run / "tmp").string());
        ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
        const fs::path source = Configure(*ingester, run, raw);
        for (const auto& e : fs::directory_iterator(cycle)) fs::copy_file(e.path(), source / e.path().filename());
        g_opens = 0;
        const uint64_t runs = NetCDFReaderRuns();
        const double cpuBefore = CPUSeconds(RUSAGE_SELF) + CPUSeconds(RUSAGE_CHILDREN);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        ingester->Start(true, false, false);
        // The raw output copies each of the 40 body chunks once, whatever the 16 jobs name.
        while (FilesIn(raw) < 40) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        opens += g_opens + static_cast<long>(NetCDFReaderRuns() - runs);
        cpu += CPUSeconds(RUSAGE_SELF) + CPUSeconds(RUSAGE_CHILDREN) - cpuBefore;
        state.PauseTiming();
        StopIngesterBounded(*ingester, 120000);
        ingester.reset();
        // HALVARN_FCI_KEEP_RAW names a folder that receives the raw output for a look.
        if (const char* keep = std::getenv("HALVARN_FCI_KEEP_RAW")) {
            std::error_code ec;
            fs::remove_all(keep, ec);
            fs::rename(raw, keep, ec);
        }
        fs::remove_all(run);
        state.ResumeTiming();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cycles = static_cast<double>(state.iterations());
    state.counters["chunks_per_s"] = 41.0 * cycles / seconds;
    state.counters["cycle_fraction_of_10min"] = seconds / cycles / 600.0;
    state.counters["nc_opens_per_cycle"] = static_cast<double>(opens) / cycles;
    state.counters["cpu_s_per_cycle"] = cpu / cycles;
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FDHSICycle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace halvarn
