// Lightning database throughput: AddFlashes of a million flashes into an indexed file, beside
// sqlite3's own bulk path for the same rows (".import" of a CSV into a temporary table and one
// INSERT ... SELECT in one transaction), and the GLM reader on the real file. Both database
// rates are over wall-clock time, the file's syncs included.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <unistd.h>

#include "outputs/lightning_database.h"
#include "outputs/lightning_readers.h"

namespace halvarn {
namespace {

namespace fs = std::filesystem;

constexpr int kFlashes = 1'000'000;

// The benchmark's files, removed when the program ends.
struct CFolder {
    // The process id in the name keeps two runs at the same time out of each other's files.
    CFolder() : path(fs::temp_directory_path() / ("bench_lightning_" + std::to_string(::getpid()))) {
        fs::create_directories(path);
    }
    ~CFolder() {
        // The overload that fills an error code doesn't throw on a file system error, which would
        // end the program if it left a destructor.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

fs::path Folder() {
    // Built at the first call and destroyed at normal exit, so all the benchmarks share one
    // folder.
    static const CFolder folder;
    return folder.path;
}

TLightningFlashList MakeFlashes() {
    TLightningFlashList flashes(kFlashes);
    // The fixed start value gives the same flashes in every run, which keeps rates comparable.
    uint64_t state = 1;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        // The shift keeps the top 53 bits, as many as a double holds exactly; divided by 2^53 they
        // give a value from 0 up to but not including 1.
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < kFlashes; ++i) {
        TLightningFlash& f = flashes[i];
        f.dataSetId = 1;
        // Fifty flashes share each second, so the million span 20,000 seconds in rising order:
        // flash 49 still has the start time, flash 50 is one second later.
        f.time = CTimeEx(1700000000 + i / 50);
        f.timeFraction = next();
        f.duration = next();
        f.latitude = next() * 160 - 80;
        f.longitude = next() * 360 - 180;
    }
    return flashes;
}

const TLightningFlashList& Flashes() {
    // Both database benchmarks take this one list before their timed loops, so making it costs
    // neither of them time.
    static const TLightningFlashList flashes = MakeFlashes();
    return flashes;
}

void BM_AddFlashes(benchmark::State& state) {
    const TLightningFlashList& flashes = Flashes();
    const fs::path file = Folder() / "add.db";
    for (auto _ : state) {
        // Deleting the old file and opening a new one stay off the clock; Close stays on it, so
        // work left until closing still counts.
        state.PauseTiming();
        fs::remove(file);
        CLightningDatabase db;
        if (!db.Open(file.string(), false, true)) state.SkipWithError("cannot open");
        state.ResumeTiming();
        if (!db.AddFlashes(&flashes)) state.SkipWithError(db.GetErrorText().c_str());
        db.Close();
    }
    state.SetItemsProcessed(state.iterations() * kFlashes);
}
BENCHMARK(BM_AddFlashes)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_Sqlite3Import(benchmark::State& state) {
    const TLightningFlashList& flashes = Flashes();
    const fs::path csv = Folder() / "flashes.csv";
    {
        std::FILE* out = std::fopen(csv.c_str(), "w");
        for (const TLightningFlash& f : flashes) {
            // Four decimals round the values, so a fraction of 0.99996 arrives as 1.0000: the rows
            // match those of AddFlashes in number and order, not to the last bit.
            std::fprintf(out, "%lld,%lld,%.4f,%.4f,%.4f,%.4f\n", static_cast<long long>(f.dataSetId),
                         static_cast<long long>(f.time.GetTime()), f.timeFraction, f.duration, f.latitude, f.longitude);
        }
        std::fclose(out);
    }
    const fs::path script = Folder() / "import.sql";
    {
        // The block closes the stream, so the script is completely written before the shell reads
        // it.
        std::ofstream sql(script);
        for (const char* statement : CLightningDatabase::kSchema) sql << statement << ";\n";
        // The table must exist before the import: sqlite3 then takes the CSV's first line as data,
        // not as column names, and the declared types turn the text into numbers.
        sql << "CREATE TEMP TABLE import (a INTEGER, b INTEGER, c REAL, d REAL, e REAL, f REAL);\n"
            << ".import --csv --schema temp '" << csv.string() << "' import\n"
            << "BEGIN;\nINSERT INTO LightningFlashes (LightningDataSetID, Time, TimeFraction, Duration, Latitude, "
               "Longitude) SELECT * FROM temp.import;\nCOMMIT;\n";
    }
    const fs::path file = Folder() / "import.db";
    const std::string command = "sqlite3 '" + file.string() + "' < '" + script.string() + "'";
    for (auto _ : state) {
        fs::remove(file);
        // The clock covers the whole sqlite3 run: process start, schema, CSV parsing and insert.
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) state.SkipWithError("sqlite3 failed");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * kFlashes);
}
BENCHMARK(BM_Sqlite3Import)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_ReadGLMFile(benchmark::State& state) {
    const std::string path = std::string(HALVARN_SHARED_DIR) +
                             "/testdata/glm/OR_GLM-L2-LCFA_G16_s20181830433000_e20181830433200_c20181830433231.nc";
    CGLMFlashReader reader;
    TLightningDataSet set;
    TLightningFlashList flashes;
    for (auto _ : state) {
        if (!reader.Read(path, 16, "GLM", &set, &flashes)) state.SkipWithError(reader.GetError().c_str());
        benchmark::DoNotOptimize(flashes.data());
    }
    // The size after the last read stands for every round, which holds as long as each read leaves
    // just one file's flashes in the list.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(flashes.size()));
}
BENCHMARK(BM_ReadGLMFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace halvarn
