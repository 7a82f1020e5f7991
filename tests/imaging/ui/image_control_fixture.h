#pragma once
// A preview control in a shown window (offscreen platform), a scratch folder, and small
// fixtures: a gradient image, an overlay of two red lines, pixels of what the control shows.
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "imaging/image_tile.h"
#include "imaging/tiled_image.h"
#include "imaging/ui/image_control.h"
#include "platform/emf/emf_recorder.h"
#include "support/test_env.h"
#include "ui_test_app.h"

namespace halvarn::test {

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pixel (x, y) of an 8-bit image holds (x + 2y) mod 256.
inline void FillGradient(CTiledImage& image) {
    for (CImageTile* tile = image.GetFirstTile(true); tile; tile = image.GetNextTile(true)) {
        CDibBitmap& bitmap = tile->GetBitmap();
        const TImageRect r = tile->GetRect();
        for (int32_t y = 0; y < bitmap.Height(); ++y)
            for (int32_t x = 0; x < bitmap.Width(); ++x)
                bitmap.Row(y)[x] = static_cast<uint8_t>(r.left + x + 2 * (r.top + y));
        image.WriteTileData(tile);
    }
}

// A metafile over a width x height image (one device unit a pixel): a red line along row 10
// and one down column 30.
inline std::vector<uint8_t> LinesOverlay(int32_t width, int32_t height) {
    CEmfRecorder r({0, 0, width * 25, height * 25}, std::u16string(u"Test\0Lines\0\0", 12));
    TDrawPen pen;
    pen.colour = 0x0000FF;  // red as a COLORREF
    r.CreatePen(1, pen);
    r.SelectObject(1);
    r.MoveTo({0, 10});
    r.LineTo({width, 10});
    r.MoveTo({30, 0});
    r.LineTo({30, height});
    r.SelectObject(CDrawTarget::kStockBlackPen);
    r.DeleteObject(1);
    return r.Finish();
}

class ImageControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        UiApp();
        window_.resize(300, 240);
        control_ = new CImageControl(&window_);
        control_->setGeometry(10, 10, 240, 180);
        window_.show();
        ASSERT_TRUE(control_->Initialise(dir_.path().string()));
    }

    void Paint() { control_->grab(); }
    QRgb Pixel(int x, int y) { return control_->grab().toImage().pixel(x, y); }
    // Whether a pixel within one of (x, y) has the colour (aliased lines may fall either side).
    bool ColourNear(int x, int y, QRgb colour) {
        const QImage shown = control_->grab().toImage();
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                if (shown.pixel(x + dx, y + dy) == colour) return true;
        return false;
    }

    QApplication* app_ = UiApp();  // before any widget
    TempDir dir_{"imgctl"};
    QWidget window_;
    CImageControl* control_ = nullptr;
};

}  // namespace halvarn::test
