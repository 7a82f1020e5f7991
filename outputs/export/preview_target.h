#pragma once
// Where a projected preview is drawn: the window's image control in the dialogs, a plain
// tiled image in tests. The engine knows no window, so the exporter and its source draw
// through this.
#include <cstdint>

namespace halvarn {

class CTiledImage;

class CExportPreviewTarget {
public:
    virtual ~CExportPreviewTarget() = default;
    // A new blank image of that size and depth, replacing any earlier one; null when it
    // cannot be made. The target keeps it.
    virtual CTiledImage* CreateImage(int32_t width, int32_t height, int32_t bitsPerPixel) = 0;
    // Drawing stops while the image is filled and restarts (with a redraw) afterwards.
    virtual void SuspendDrawing() {}
    virtual void ResumeDrawing() {}
    virtual void ScrollToOrigin() {}
};

}  // namespace halvarn
