// An FDHSI full-disc repeat cycle at real sizes (40 body chunks of all 16 channels and the
// trailer) through the EUMETCast MTG FCI ingester as the program runs it: from the files in
// its source folder to 16 whole-disc previews and the raw output of every product.
// HALVARN_FCI_CYCLE names a folder holding a made cycle (else one is made first, untimed);
// HALVARN_FCI_KEEP_RAW a folder to keep the raw output in.
// Counters: chunks per second, the time per
// cycle as a fraction of its 10 minutes, netCDF opens per cycle and the peak resident memory
// (MiB) of the process.
#include <benchmark/benchmark.h>
#include <netcdf.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "bench_folder.h"
#include "app/app_names.h"
#include "app/ingester_family.h"
#include "app/ingester_state.h"
#include "app/program_startup.h"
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

void BM_FDHSICycle(benchmark::State& state) {
    RegisterProgramClasses();
    Place place;
    const char* given = std::getenv("HALVARN_FCI_CYCLE");
    fs::path cycle = given ? fs::path(given) : fs::path(place.folder) / "made";
    if (!given) {
        fs::create_directories(cycle);
        if (test::WriteFDHSICycle(cycle.string(), 73).size() != 41) {
            state.SkipWithError("cannot make the cycle");
            return;
        }
    }
    double seconds = 0;
    long opens = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const fs::path run = fs::path(place.folder) / "run", raw = run / "raw";
        std::unique_ptr<CIngester> ingester = CreateIngester(18, (run / "tmp").string());
        ingester->LoadSettings(RegCurrentUser(), kRegistryRoot, true);
        const fs::path source = Configure(*ingester, run, raw);
        for (const auto& e : fs::directory_iterator(cycle)) fs::copy_file(e.path(), source / e.path().filename());
        g_opens = 0;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        ingester->Start(true, false, false);
        // The raw output copies each of the 40 body chunks once, whatever the 16 jobs name.
        while (FilesIn(raw) < 40) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        opens += g_opens;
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
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_FDHSICycle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace halvarn
