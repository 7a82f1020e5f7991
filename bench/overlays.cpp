// The default overlays and grids at scale 16 (the image outputs' metafile) over a 3712-pixel
// full disc, and the tracing of the overlay files against the navigation's LatLonToView over
// the same stored points. One core.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "navigation/overlay_tracer.h"
#include "navigation/overlays.h"
#include "navigation/xrit_navigation.h"
#include "platform/emf/emf_player.h"

namespace {

using namespace halvarn;

constexpr int kSize = 3712;
constexpr int kScale = 16;

// The records alone set up this navigation; no earth model is set on top of them. The centre lies
// at 3712 / 2 = 1856 in both directions.
std::unique_ptr<CXRITNavigation> FullDisc() {
    TXRITStructureRecord structure;
    structure.headerType = 1;
    structure.recordLength = 9;
    structure.columns = structure.lines = kSize;
    TXRITNavigationRecord record;
    record.headerType = 2;
    record.recordLength = 51;
    std::memset(record.projectionName, ' ', sizeof record.projectionName);
    std::memcpy(record.projectionName, "GEOS(+000.0)", 12);
    record.cfac = record.lfac = -13642337;
    record.coff = record.loff = kSize / 2;
    auto navigation = std::make_unique<CXRITNavigation>();
    navigation->InitialiseFromRecords(&structure, &record, kSize, kSize);
    return navigation;
}

// Drops every drawing call, so a trace through it costs only the reading of the records, the
// projection and the tracer's own work.
class CNullTarget : public CDrawTarget {
public:
    void SetClipRect(const TDrawRect&) override {}
    void RemoveClip() override {}
    void SetMapMode(uint32_t) override {}
    void SetBackgroundMode(uint32_t) override {}
    void CreatePen(uint32_t, const TDrawPen&) override {}
    void SelectObject(uint32_t) override {}
    void DeleteObject(uint32_t) override {}
    void MoveTo(TDrawPoint) override {}
    void LineTo(TDrawPoint) override {}
    void BeginPath() override {}
    void EndPath() override {}
    void StrokePath() override {}
};

// Loads the files whole, in the order of the default overlays, so that no disk access falls into
// the timed loops. A file that cannot be opened stays in the list as an empty vector.
std::vector<std::vector<uint8_t>> DefaultFiles() {
    COverlays overlays;
    overlays.LoadDefaultOverlays(false);
    std::vector<std::vector<uint8_t>> files;
    for (const COverlay& o : overlays.overlays) {
        std::ifstream in(COverlays::FindOverlayFile(overlays.folder, o.name), std::ios::binary);
        files.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return files;
}

// Hands over the navigation at full size with the scale beside it; AtScale is for the benchmarks
// that bypass CreateMetafile.
void BM_OverlayMetafileFullDisc(benchmark::State& state) {
    const auto navigation = FullDisc();
    COverlays overlays;
    overlays.LoadDefaultOverlays(false);
    std::vector<uint8_t> bytes;
    for (auto _ : state) bytes = overlays.CreateMetafile(navigation.get(), kScale);
    // Parsed after the timing, only to count the records of the last metafile made.
    CEmfPicture picture;
    picture.Parse(bytes.data(), bytes.size());
    state.counters["file bytes"] = static_cast<double>(bytes.size());
    state.counters["records"] = static_cast<double>(picture.RecordCount());
}
BENCHMARK(BM_OverlayMetafileFullDisc)->Unit(benchmark::kMillisecond);

// The navigation as Draw sets it for scale 16.
void AtScale(CNavigation& navigation) {
    // Divides what is there, so call it once on a fresh navigation: a second call would divide by
    // 256 in all. The origin becomes -8 in both directions.
    navigation.divisor /= kScale;
    navigation.viewOriginColumn = navigation.viewOriginLine = -(kScale / 2);
}

void BM_TraceDefaultFiles(benchmark::State& state) {
    const auto navigation = FullDisc();
    AtScale(*navigation);
    const auto files = DefaultFiles();
    CNullTarget target;
    size_t vertices = 0, projections = 0;
    for (auto _ : state) {
        vertices = projections = 0;
        for (const auto& file : files) {
            // Each file gets a new tracer, so its vertex and projection counts can simply be added
            // up for the pass.
            COverlayTracer tracer(*navigation, target, 2 * kScale, 0.1);
            tracer.TraceRecords(file.data(), file.size());
            vertices += tracer.Vertices();
            projections += tracer.Projections();
        }
    }
    state.counters["vertices"] = static_cast<double>(vertices);
    state.counters["projections"] = static_cast<double>(projections);
}
BENCHMARK(BM_TraceDefaultFiles)->Unit(benchmark::kMillisecond);

// Takes the points out of the records before the timing starts, so the loop measures LatLonToView
// alone, one call per stored point.
void BM_LatLonToViewOverTheSamePoints(benchmark::State& state) {
    const auto navigation = FullDisc();
    AtScale(*navigation);
    std::vector<std::pair<float, float>> points;
    for (const auto& file : DefaultFiles()) {
        // A record is an 8-byte header with a 16-bit point count at byte 6, then 8 bytes per
        // point: a count of 3 makes 8 + 24 = 32 bytes. The position never passes the file's end,
        // so the unsigned subtraction cannot wrap.
        for (size_t at = 0; file.size() - at >= 8;) {
            int16_t count;
            std::memcpy(&count, file.data() + at + 6, 2);
            at += 8;
            // A record without points is just its header. This also keeps a negative count from
            // turning into a huge size_t below.
            if (count <= 0) continue;
            // A record cut short ends the file's reading, and none of its points are taken.
            if (file.size() - at < size_t(count) * 8) break;
            for (int i = 0; i < count; ++i, at += 8) {
                float p[2];
                // Two floats in the machine's byte order, latitude first; memcpy because the
                // offset promises no alignment.
                std::memcpy(p, file.data() + at, 8);
                points.emplace_back(p[0], p[1]);
            }
        }
    }
    size_t visible = 0;
    for (auto _ : state) {
        visible = 0;
        for (auto [lat, lon] : points) {
            double x, y;
            // The view coordinates are dropped; the sum of the results feeds the counter and gives
            // the calls a use.
            visible += navigation->LatLonToView(lat, lon, &x, &y);
        }
    }
    state.counters["points"] = static_cast<double>(points.size());
    state.counters["visible"] = static_cast<double>(visible);
}
BENCHMARK(BM_LatLonToViewOverTheSamePoints)->Unit(benchmark::kMillisecond);

}  // namespace
