// The default overlays and a 10° grid over a real Meteosat IR 10.8 segment (northern end of
// the full disc), drawn through its xRIT navigation. Setting HALVARN_OVERLAY_PNG to a path
// keeps the picture for looking at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <QImage>
#include <QPainter>

#include "navigation/overlays.h"
#include "navigation/painter_draw_target.h"
#include "navigation/xrit_navigation.h"
#include "navigation/xrit_navigation_records.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "support/test_env.h"
#include "support/xrit_header_bytes.h"

namespace halvarn {
namespace {

TEST(OverlayMsg, DefaultOverlaysOverAReceivedSegment) {
    const auto path = test::SharedDir() / "testdata" / "msg" / "H-000-MSG2__-MSG2________-IR_108___-000008___-201001191200-C_";
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << path;
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto structureBytes = test::XritRecord(file, 1);
    const auto navigationBytes = test::XritRecord(file, 2);
    TXRITStructureRecord structure;
    TXRITNavigationRecord record;
    ASSERT_TRUE(ParseXRITStructureRecord(structureBytes.data(), structureBytes.size(), &structure));
    ASSERT_TRUE(ParseXRITNavigationRecord(navigationBytes.data(), navigationBytes.size(), &record));
    CXRITNavigation navigation;
    ASSERT_TRUE(navigation.InitialiseFromRecords(&structure, &record, structure.columns, structure.lines));

    const size_t headerLength = test::BigEndian(file, 4, 4);
    const uint64_t dataBits = uint64_t{test::BigEndian(file, 8, 4)} << 32 | test::BigEndian(file, 12, 4);
    std::vector<uint16_t> samples;
    ASSERT_EQ(DecodeWaveletSamples(file.data() + headerLength, dataBits, structure.bitsPerPixel, structure.columns,
                                   structure.lines, samples),
              WaveletResult::kOk);

    // The image as displayed, north up: the segment is stored from the south-east corner.
    // Cold (low counts) shows white.
    const int w = navigation.GetDisplayWidth(), h = navigation.GetDisplayHeight();
    ASSERT_EQ(w, structure.columns);
    ASSERT_EQ(h, structure.lines);
    ASSERT_TRUE(navigation.IsColumnReversed() && navigation.IsLineReversed());
    // Stretched between the 2nd and 98th percentile of the counts on the disc.
    std::vector<uint16_t> sorted;
    for (uint16_t v : samples)
        if (v > 0) sorted.push_back(v);
    ASSERT_FALSE(sorted.empty());
    std::sort(sorted.begin(), sorted.end());
    const int low = sorted[sorted.size() / 50], high = sorted[sorted.size() - 1 - sorted.size() / 50];
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int count = samples[size_t(h - 1 - y) * w + (w - 1 - x)];
            const int grey = std::clamp((high - count) * 255 / std::max(1, high - low), 0, 255);
            image.setPixel(x, y, qRgb(grey, grey, grey));
        }

    COverlays overlays;
    overlays.LoadDefaultOverlays(false);
    ASSERT_FALSE(overlays.folder.empty()) << "no share/halvarn in the build tree";
    const std::vector<uint8_t> metafile = overlays.CreateMetafile(&navigation, 16);
    ASSERT_FALSE(metafile.empty());
    QImage drawn = image.copy();
    {
        QPainter painter(&drawn);
        ASSERT_TRUE(PlayOverlayMetafile(metafile, painter, drawn.rect()));
    }
    // Green shorelines: the segment shows Europe and North Africa, so many of them.
    int green = 0, yellow = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            green += drawn.pixel(x, y) == qRgb(0, 255, 0);
            yellow += drawn.pixel(x, y) == qRgb(255, 255, 0);
        }
    EXPECT_GT(green, 5000);
    EXPECT_GT(yellow, 2000);
    if (const char* keep = std::getenv("HALVARN_OVERLAY_PNG")) drawn.save(keep);
}

}  // namespace
}  // namespace halvarn
