// A made MSG full disc (eight 10-bit IR_108 segments of 3712 x 464 pixels, the real segment's
// decoded samples) exported through the xRIT GeoTIFF exporter onto an orthographic map of the
// disc, beside gdalwarp -r near -et 0 warping the same disc (a geos GeoTIFF) onto the same grid.
// Each run is a child process: target pixels per second and the child's peak resident memory
// (ru_maxrss; for the export it includes the parent's pages the child inherits, given apart as
// "inherited_MB"). Maps of 4000 x 4000 (raw plane only, and with calibrated and solar planes)
// and 8000 x 8000 (raw only).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_folder.h"
#include "missions/msg_available_data.h"
#include "missions/msg_test_files.h"
#include "missions/msg_xrit_file.h"
#include "navigation/map_options.h"
#include "outputs/export/exporter_settings.h"
#include "outputs/export/mission_projected_outputs.h"
#include "presentation/available_data.h"
#include "transport/xrit_writer.h"

namespace {

namespace fs = std::filesystem;
using namespace halvarn;

// Eight segments of 464 lines make 3712 lines, so the stacked segments fill a square of kSize by
// kSize exactly.
constexpr int kSize = 3712, kLines = 464;

// Shared by both benchmarks and filled by TheDisc. An empty folder means that no build got past
// making the place; a set folder with ready still false means that a later step failed.
struct Disc {
    bench::BenchFolder place;  // declared first: removed after the tree that writes into it
    fs::path folder;
    std::unique_ptr<CMSGXRITAvailableData> tree;
    std::string geotiff;
    bool ready = false;
};

// Packs the low ten bits of each value, highest bit first, with no gaps between values; unused
// bits of the last byte stay zero. For example {1023, 0} needs 20 bits, rounded up to 3 bytes: FF
// C0 00. Bits above the tenth are dropped.
std::vector<uint8_t> Pack10(const std::vector<uint16_t>& values) {
    std::vector<uint8_t> bytes((values.size() * 10 + 7) / 8, 0);
    uint64_t bit = 0;
    for (uint16_t v : values)
        for (int b = 9; b >= 0; --b, ++bit)
            if (v >> b & 1) bytes[bit / 8] |= uint8_t(0x80 >> (bit % 8));
    return bytes;
}

// Builds the disc on the first call and hands out the same object afterwards. The segments go into
// the tree for the exporter, and the same samples go into one raster for gdalwarp, so both
// programs start from equal pixels. A build that fails once folder is set is not tried again:
// later calls return the disc with ready false.
Disc& TheDisc() {
    static Disc disc;
    if (disc.ready || !disc.folder.empty()) return disc;
    RegisterMSGXRITFileClasses();
    if (!disc.place.Made()) return disc;
    disc.folder = disc.place.Path();
    std::ifstream in(fs::path(HALVARN_SHARED_DIR) / "xrit-compression/vectors/real/msg2_ir108_seg8_201001191200.expected.raw16",
                     std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A missing vector file reads as zero bytes and ends here too; the expected length is 3712 *
    // 464 * 2 = 3444736 bytes.
    if (bytes.size() != size_t(kSize) * kLines * 2) return disc;
    std::vector<uint16_t> samples(bytes.size() / 2);
    // The file holds the high byte first: 01 2C becomes 300.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint16_t(bytes[2 * i] << 8 | bytes[2 * i + 1]);
    disc.tree = std::make_unique<CMSGXRITAvailableData>((disc.folder / "tree").string());
    disc.tree->SetUpdatePreviews(true);
    fs::create_directories(disc.folder / "received");
    std::vector<uint16_t> whole(size_t(kSize) * kSize);
    // The same 464 lines serve for all eight segments, so the picture repeats in strips while its
    // size and sample count are those of a full disc.
    for (int segment = 1; segment <= 8; ++segment) {
        char number[8];
        std::snprintf(number, sizeof number, "%06d", segment);
        const std::string name = test::MSGName('H', "MSG2", "MSG2", "IR_108", number, "201001191200", "__");
        test::XritWriter w(0);
        w.ImageStructure(10, kSize, kLines, 0);
        // The line offset counts from the segment's own first line, so it drops by 464 a segment:
        // 1856 for segment 1, 1392 for segment 2, -1392 for segment 8. Without this shift the
        // segments would all claim the same part of the disc.
        w.Navigation("GEOS(+000.0)", -13642337, -13642337, 1856, 1856 - (segment - 1) * kLines);
        w.Text(4, name).TimeStamp(19000, 43200000);
        w.Record(128, test::SegmentIdentification(322, 9, uint16_t(segment), 1, 8, 0));
        w.Data(Pack10(samples));
        const fs::path path = disc.folder / "received" / name;
        w.WriteTo(path.string());
        auto* file = new CMSGXRITFile();
        if (!file->Open(path.string(), false) || !disc.tree->AddFile(file)) return disc;
        for (int k = 0; k < kLines; ++k)
            for (int j = 0; j < kSize; ++j) {
                const int line = (segment - 1) * kLines + k;
                whole[size_t(kSize - 1 - line) * kSize + (kSize - 1 - j)] = samples[size_t(k) * kSize + j];
            }
    }
    // The stream is a temporary, closed at the end of the statement, so the data is on file before
    // gdal_translate reads it. The samples are written in the machine's own byte order, which has
    // to be little-endian to agree with "byte order = 0" in the header.
    std::ofstream(disc.folder / "disc.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(whole.data()), std::streamsize(whole.size() * 2));
    std::ofstream(disc.folder / "disc.hdr") << "ENVI\nsamples = " << kSize << "\nlines = " << kSize
                                            << "\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\n"
                                               "data type = 12\ninterleave = bsq\nbyte order = 0\n";
    // Half the disc's width in metres on the geos projection: 65536 / 13642337 is about 0.0048
    // degrees a pixel, times 1856 pixels is about 8.92 degrees, or 0.1556 radians, which at the
    // height of 35785831 m gives about 5569 km.
    const double half = kSize / 2.0 * 35785831.0 * 65536.0 / 13642337.0 * M_PI / 180.0;
    disc.geotiff = (disc.folder / "disc.tif").string();
    const std::string command = "gdal_translate -q -a_srs '+proj=geos +h=35785831 +a=6378169 +b=6356583.8 +lon_0=0 "
                                "+sweep=y +units=m +no_defs' -a_ullr " +
                                std::to_string(-half) + " " + std::to_string(half) + " " + std::to_string(half) + " " +
                                std::to_string(-half) + " '" + (disc.folder / "disc.bin").string() + "' '" +
                                disc.geotiff + "'";
    // A missing gdal_translate also gives a non-zero status, which leaves ready false and makes
    // both benchmarks skip.
    disc.ready = std::system(command.c_str()) == 0;
    return disc;
}

// The side covered stays at 13000 whatever the size, so a larger map means finer pixels and not
// more ground: 3.25 a pixel at 4000, 1.625 at 8000.
CCartographicNavigation Map(int size) {
    CCartographicNavigation map;
    map.projectionCode = 14;
    map.width = map.height = size;
    map.centreColumn = map.centreLine = size / 2;
    map.pixelSize = 13000.0 / size;
    return map;
}

long PeakKB(const rusage& usage) { return usage.ru_maxrss; }

// Reads the current resident size from a line such as "VmRSS:   51200 kB": atol skips the blanks
// and stops at the unit, giving 51200. Returns 0 if the line isn't found.
long SelfRSSKB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// Hands the measured time to the benchmark, which runs on manual time. A map of 4000 x 4000 in 2 s
// reports 8 million pixels per second.
void Report(benchmark::State& state, int size, double seconds, long peakKB) {
    state.SetIterationTime(seconds);
    state.counters["pixels_per_s"] = double(size) * size / seconds;
    state.counters["peak_MB"] = peakKB / 1024.0;
}

// Our export in a child process; the parent waits for its resources.
void BM_Export(benchmark::State& state) {
    Disc& disc = TheDisc();
    if (!disc.ready) {
        state.SkipWithError("no disc (shared vectors or GDAL missing)");
        return;
    }
    const int size = int(state.range(0));
    const bool everything = state.range(1) != 0;
    state.counters["inherited_MB"] = SelfRSSKB() / 1024.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // A process's peak memory never goes down, so each run gets a process of its own;
        // otherwise a small map measured after a large one would show the large one's peak.
        const pid_t child = fork();
        if (child == 0) {
            CAvailableDataTime* set = nullptr;
            // The time asked for is the 201001191200 of the segment names. If nothing is found,
            // set stays null and the child exits with 1.
            disc.tree->FindTime("MSG2", 0, "MSG2", CTimeEx(2010, 1, 19, 12, 0, 0, 0, false).GetTime(), &set);
            CProjectedExporterSettings settings;
            settings.products = {"IR_108"};
            settings.calibrated = settings.additional = everything;
            settings.fileName = (disc.folder / "ours.tif").string();
            CCartographicNavigation map = Map(size);
            CXRITGeoTIFFExporter exporter((disc.folder / "tree").string());
            // _exit skips the static destructors. With a plain exit the child would destroy its
            // copy of the disc and remove the folder that the parent still uses.
            _exit(set && exporter.Run(set, &settings, &map, disc.tree.get(), nullptr, true) ? 0 : 1);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("export failed");
        Report(state, size, seconds, PeakKB(usage));
    }
}

// gdalwarp onto the same grid: the target is made from our export's georeferencing first.
void BM_Gdalwarp(benchmark::State& state) {
    Disc& disc = TheDisc();
    if (!disc.ready) {
        state.SkipWithError("no disc (shared vectors or GDAL missing)");
        return;
    }
    // Used for the reported rate alone; the warp's real grid comes from ours.tif, so this must
    // equal the size of the export run before.
    const int size = int(state.range(0));
    const std::string ours = (disc.folder / "ours.tif").string();
    const std::string target = (disc.folder / "warp.tif").string();
    for (auto _ : state) {
        state.PauseTiming();
        // Makes a fresh target with the size and georeferencing of ours.tif. This isn't part of
        // the result, since the reported time is taken from the clock started below.
        std::system(("gdal_create -q -if '" + ours + "' -bands 1 -ot UInt16 '" + target + "' >/dev/null 2>&1").c_str());
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0) {
            execlp("gdalwarp", "gdalwarp", "-q", "-r", "near", "-et", "0", disc.geotiff.c_str(), target.c_str(),
                   static_cast<char*>(nullptr));
            // Reached only if gdalwarp could not be started; the parent then sees a non-zero
            // status and reports the failure.
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("gdalwarp failed");
        Report(state, size, seconds, PeakKB(usage));
    }
    (void)size;
}

}  // namespace

// Each gdalwarp run follows an export of the same size, whose file gives it the target grid.
BENCHMARK(BM_Export)->Args({4000, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Gdalwarp)->Args({4000})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Export)->Args({4000, 1})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
// Replaces ours.tif with the 8000 grid, which the warp registered next depends on.
BENCHMARK(BM_Export)->Args({8000, 0})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_Gdalwarp)->Args({8000})->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
