// Overlays drawn onto a QPainter directly and through a metafile played back.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "navigation/overlays.h"
#include "navigation/painter_draw_target.h"
#include "overlay_test_support.h"
#include "support/test_env.h"

namespace halvarn {
namespace {

using test::CPlateCarree;

// Grids (minor dashed), a medium solid line, a thick dotted one and a thin dashed one.
COverlays SampleOverlays(const std::string& folder) {
    // One line across the map, shared by the three overlays below, which find it by the name
    // "Lines" in the folder.
    test::WriteQol(folder + "/Lines.qol", {{0, -1, {{10, -120}, {40, -60}, {-20, 30}, {60, 150}}}});
    COverlays o;
    o.minorGridsEnabled = true;
    o.folder = folder;
    // The solid line has to stay first: the scale 16 test cuts the list down to this one.
    o.AddOverlay(true, "Lines", 0x0000FF, COverlay::kSolid, COverlay::kMedium);
    o.AddOverlay(true, "Lines", 0x00FF00, COverlay::kDot, COverlay::kThick);
    o.AddOverlay(true, "Lines", 0xFF00FF, COverlay::kDash, COverlay::kThin);
    return o;
}

QImage Blank(const CNavigation& nav) {
    QImage image(nav.GetDisplayWidth(), nav.GetDisplayHeight(), QImage::Format_RGB32);
    // A new QImage has undefined pixels, and Unmatched takes black as unlit.
    image.fill(Qt::black);
    return image;
}

QImage DrawDirectly(const COverlays& o, CNavigation& nav) {
    QImage image = Blank(nav);
    QPainter painter(&image);
    CPainterDrawTarget target(painter);
    EXPECT_TRUE(o.Draw(&target, &nav, 1));
    return image;
}

// The metafile is recorded at scale times the display size, and playing it into the image's
// rectangle brings it back to size.
QImage DrawThroughMetafile(const COverlays& o, CNavigation& nav, int scale) {
    QImage image = Blank(nav);
    const std::vector<uint8_t> bytes = o.CreateMetafile(&nav, scale);
    EXPECT_FALSE(bytes.empty());
    QPainter painter(&image);
    EXPECT_TRUE(PlayOverlayMetafile(bytes, painter, image.rect()));
    return image;
}

// Lit pixels of a that have no lit pixel within distance pixels in b.
int Unmatched(const QImage& a, const QImage& b, int distance) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) == qRgb(0, 0, 0)) continue;
            bool found = false;
            for (int dy = -distance; dy <= distance && !found; ++dy)
                for (int dx = -distance; dx <= distance && !found; ++dx) {
                    const int u = x + dx, v = y + dy;
                    // Neighbours outside b count as unlit. With distance 0 only the pixel at the
                    // same place is looked at.
                    found = u >= 0 && v >= 0 && u < b.width() && v < b.height() && b.pixel(u, v) != qRgb(0, 0, 0);
                }
            if (!found) ++count;
        }
    return count;
}

TEST(OverlayPainter, MetafilePlayedAtTheSameScaleGivesIdenticalPixels) {
    test::TempDir dir;
    const COverlays o = SampleOverlays(dir.path().string());
    CPlateCarree nav(2);
    const QImage direct = DrawDirectly(o, nav);
    const QImage played = DrawThroughMetafile(o, nav, 1);
    // Against a blank image this counts every lit pixel. Without it, two empty pictures would pass
    // as identical.
    EXPECT_GT(Unmatched(direct, Blank(nav), 0), 1000);  // something was drawn
    // Compares colours as well; the count below only compares which pixels are lit.
    EXPECT_TRUE(direct == played);
    EXPECT_EQ(Unmatched(direct, played, 0), 0);
}

TEST(OverlayPainter, ScaleSixteenMetafileMatchesTheScaleOneDrawingWithinOnePixel) {
    test::TempDir dir;
    COverlays o = SampleOverlays(dir.path().string());
    o.minorGridsEnabled = false;  // dashes may start at another phase: compare the solid lines
    o.overlays.resize(1);
    CPlateCarree nav(2);
    const QImage direct = DrawDirectly(o, nav);
    const QImage played = DrawThroughMetafile(o, nav, 16);
    // Unmatched works one way only, so both are needed: the first call finds lines missing from
    // the played picture, the second finds lines that were added. One pixel is allowed for
    // rounding when coordinates are scaled by 16 and back.
    EXPECT_EQ(Unmatched(direct, played, 1), 0);
    EXPECT_EQ(Unmatched(played, direct, 1), 0);
}

TEST(OverlayPainter, ARefusedMetafileDrawsNothing) {
    CPlateCarree nav(1);
    QImage image = Blank(nav);
    QPainter painter(&image);
    std::vector<uint8_t> junk(200, 0x41);
    // Both forms are tried, the bytes in memory and a file path.
    EXPECT_FALSE(PlayOverlayMetafile(junk, painter, image.rect()));
    EXPECT_FALSE(PlayOverlayMetafile(std::string("/nonexistent.nmf"), painter, image.rect()));
    // Painting is ended before the pixels are read.
    painter.end();
    EXPECT_EQ(Unmatched(image, Blank(nav), 0), 0);
}

}  // namespace
}  // namespace halvarn
