// The default overlay set traced over a full disc at the image outputs' scale 16, from two
// sub-satellite longitudes: the metafile's bytes and the traced vertices stay exactly what
// they were when the tracing was last changed on purpose (a faster tracer must draw the same;
// the geolocation's move to the CGMS numbering moved every vertex by one pixel).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "navigation/overlay_tracer.h"
#include "navigation/overlays.h"
#include "navigation/xrit_navigation.h"
#include "overlay_test_support.h"

namespace halvarn {
namespace {

constexpr int kSize = 3712;

std::unique_ptr<CXRITNavigation> FullDisc(const char* projection) {
    TXRITStructureRecord structure;
    structure.headerType = 1;
    structure.recordLength = 9;
    structure.columns = structure.lines = kSize;
    TXRITNavigationRecord record;
    record.headerType = 2;
    record.recordLength = 51;
    std::memset(record.projectionName, ' ', sizeof record.projectionName);
    std::memcpy(record.projectionName, projection, std::strlen(projection));
    record.cfac = record.lfac = -13642337;
    record.coff = record.loff = kSize / 2;
    auto navigation = std::make_unique<CXRITNavigation>();
    navigation->InitialiseFromRecords(&structure, &record, kSize, kSize);
    return navigation;
}

// FNV-1a, 64 bits.
uint64_t Digest(const uint8_t* data, size_t size) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
    return h;
}

TEST(OverlayTraceOutput, DefaultSetOverAFullDiscIsUnchanged) {
    COverlays overlays;
    ASSERT_TRUE(overlays.LoadDefaultOverlays(false));
    ASSERT_FALSE(overlays.overlays.empty());
    struct Case {
        const char* projection;
        int scale;
        size_t bytes;
        uint64_t digest;
    } cases[] = {
        {"GEOS(+000.0)", 16, 1524156, 6928406637672496839ull},
        {"GEOS(+140.7)", 16, 1271596, 14199773476275529657ull},
    };
    for (const Case& c : cases) {
        const auto navigation = FullDisc(c.projection);
        const std::vector<uint8_t> bytes = overlays.CreateMetafile(navigation.get(), c.scale);
        EXPECT_EQ(bytes.size(), c.bytes) << c.projection << " " << c.scale;
        EXPECT_EQ(Digest(bytes.data(), bytes.size()), c.digest) << c.projection << " " << c.scale;
    }

    // Every call of the tracer on the overlay files, as text.
    const auto navigation = FullDisc("GEOS(+000.0)");
    navigation->divisor /= 16;
    navigation->viewOriginColumn = navigation->viewOriginLine = -8;
    test::CCallLog log;
    size_t vertices = 0;
    for (const COverlay& o : overlays.overlays) {
        std::ifstream in(COverlays::FindOverlayFile(overlays.folder, o.name), std::ios::binary);
        const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(file.empty()) << o.name;
        COverlayTracer tracer(*navigation, log, 32, 0.1);
        tracer.TraceRecords(file.data(), file.size());
        vertices += tracer.Vertices();
    }
    EXPECT_EQ(vertices, 48347u);
    EXPECT_EQ(log.moves + log.lines, vertices);
    EXPECT_EQ(Digest(reinterpret_cast<const uint8_t*>(log.text.data()), log.text.size()), 15871564491074566102ull);
}

}  // namespace
}  // namespace halvarn
