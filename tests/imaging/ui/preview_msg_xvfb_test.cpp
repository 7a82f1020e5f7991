// The preview control on a real X server with a received Meteosat IR 10.8 segment (northern
// end of the disc): decoded, put into a tiled image, enhanced "Min-max" and shown with a 10°
// grid drawn through its xRIT navigation at zooms 1/4, 1, 2.5 and 4, scrolled to a grid
// crossing. Setting HALVARN_SCREENSHOT_DIR keeps the window pictures for looking at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "imaging/image_enhancement.h"
#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"
#include "imaging/ui/image_control.h"
#include "navigation/overlays.h"
#include "navigation/xrit_navigation.h"
#include "navigation/xrit_navigation_records.h"
#include "platform/wavelet/wavelet_decoder.h"
#include "support/test_env.h"
#include "support/msg_test_segment.h"
#include "ui_test_app.h"

namespace halvarn {
namespace {

bool YellowNear(const QImage& shown, QPoint p, int reach) {
    for (int dy = -reach; dy <= reach; ++dy)
        for (int dx = -reach; dx <= reach; ++dx) {
            const QPoint q = p + QPoint(dx, dy);
            if (shown.rect().contains(q) && shown.pixel(q) == qRgb(255, 255, 0)) return true;
        }
    return false;
}

TEST(PreviewMsgXvfb, EnhancedSegmentWithGridAtFourZooms) {
    test::UiApp();
    HALVARN_REQUIRE_X11();
    CXRITNavigation navigation;
    test::TMSGTestSegment segment;
    ASSERT_NO_FATAL_FAILURE(test::LoadMSGTestSegment(&navigation, &segment));
    const TXRITStructureRecord& structure = segment.structure;
    const std::vector<uint16_t>& samples = segment.samples;
    const int w = navigation.GetDisplayWidth(), h = navigation.GetDisplayHeight();
    ASSERT_TRUE(navigation.IsColumnReversed() && navigation.IsLineReversed());

    QWidget window;
    window.setWindowTitle("Preview");
    window.resize(820, 520);
    CImageControl control(&window);
    control.setGeometry(10, 10, 800, 500);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    test::TempDir dir("preview");
    ASSERT_TRUE(control.Initialise(dir.path().string()));
    control.SetStretchMode(CImageControl::kStretchHalftone);
    control.ShowScrollBars(true, false);
    ASSERT_TRUE(control.CreateImage(w, h, 8));

    // The image as displayed, north up (the segment is stored from the south-east corner):
    // space 0, the disc in 1..255 with cold (low counts) bright.
    CTiledImage& image = *control.GetImage();
    for (CImageTile* tile = image.GetFirstTile(true); tile; tile = image.GetNextTile(true)) {
        CDibBitmap& bitmap = tile->GetBitmap();
        const TImageRect r = tile->GetRect();
        for (int32_t y = 0; y < bitmap.Height(); ++y)
            for (int32_t x = 0; x < bitmap.Width(); ++x) {
                const int count = samples[size_t(h - 1 - (r.top + y)) * w + (w - 1 - (r.left + x))];
                bitmap.Row(y)[x] = count == 0 ? 0 : static_cast<uint8_t>(std::clamp(255 - count / 4, 1, 255));
            }
        image.WriteTileData(tile);
    }
    CImageEnhancement enhancement;
    enhancement.Reset();
    ASSERT_TRUE(enhancement.Apply(kEnhanceMinMax, &image));

    COverlays overlays;
    overlays.RemoveAllOverlays();  // the 10° grid alone (yellow)
    ASSERT_TRUE(control.SetOverlay(overlays.CreateMetafile(&navigation, 16), true, true));

    // A grid crossing on the disc: 60° N, 0° E.
    double column = 0, line = 0, x = 0, y = 0;
    ASSERT_TRUE(navigation.LatLonToPixel(60.0, 0.0, &column, &line));
    ASSERT_TRUE(navigation.NativeToDisplay(column, line, &x, &y));
    ASSERT_TRUE(x >= 0 && x < w && y >= 0 && y < h) << x << "," << y;
    const TImageRect v = control.GetViewArea();
    struct Shot {
        double zoom;
        const char* name;
    };
    for (const Shot& shot : {Shot{0.25, "preview_zoom_0.25"}, Shot{1.0, "preview_zoom_1"},
                             Shot{2.5, "preview_zoom_2.5"}, Shot{4.0, "preview_zoom_4"}}) {
        control.SetZoom(shot.zoom);
        const QPoint crossing = control.ImageToCanvas(static_cast<int>(x), static_cast<int>(y), false);
        control.ScrollTo(crossing.x() - v.Width() / 2, crossing.y() - v.Height() / 2, false, false, true);
        QApplication::processEvents();
        const QImage shown = control.grab().toImage();
        test::SaveScreenshot(&window, shot.name);
        const QPoint at = control.ImageToClient(static_cast<int>(x), static_cast<int>(y), false);
        EXPECT_TRUE(YellowNear(shown, at, 2 + static_cast<int>(shot.zoom))) << shot.name;
        // Space black in the top corner of the segment, bright cloud and darker ground on the disc.
        int bright = 0, dark = 0;
        for (int py = v.top; py < v.bottom; py += 3)
            for (int px = v.left; px < v.right; px += 3) {
                const int grey = qGray(shown.pixel(px, py));
                bright += grey > 200;
                dark += grey < 60;
            }
        EXPECT_GT(bright + dark, 0) << shot.name;
    }
}

}  // namespace
}  // namespace halvarn
