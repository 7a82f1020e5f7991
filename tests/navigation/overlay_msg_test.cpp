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
#include "support/msg_test_segment.h"

namespace halvarn {
namespace {

TEST(OverlayMsg, DefaultOverlaysOverAReceivedSegment) {
    CXRITNavigation navigation;
    test::TMSGTestSegment segment;
    ASSERT_NO_FATAL_FAILURE(test::LoadMSGTestSegment(&navigation, &segment));
    const TXRITStructureRecord& structure = segment.structure;
    const std::vector<uint16_t>& samples = segment.samples;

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
