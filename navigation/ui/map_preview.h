#pragma once
// The map options manager's preview: a blank image of the map's size, shown dark on a grey
// background at a zoom between a minimum and a maximum, with an overlay metafile drawn over
// it. The pointer's image column and line are reported as it moves; the wheel zooms.
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

namespace halvarn {

class CMapPreview : public QWidget {
    Q_OBJECT
public:
    explicit CMapPreview(QWidget* parent = nullptr);

    // A blank image of width x height pixels; false for a size no raster can have.
    bool CreateImage(int width, int height);
    void ClearImage();
    bool HasImage() const { return width_ > 0 && height_ > 0; }
    int ImageWidth() const { return width_; }
    int ImageHeight() const { return height_; }

    // The overlay is an enhanced metafile whose frame covers the whole image.
    void SetOverlay(std::vector<uint8_t> metafile);
    void DetachOverlay() { SetOverlay({}); }
    // False when the file cannot be read or is empty (the overlay is then detached).
    bool LoadOverlay(const std::string& path);
    // Written aside and renamed; false without an overlay or when the file cannot be written.
    bool SaveOverlay(const std::string& path) const;
    const std::vector<uint8_t>& Overlay() const { return overlay_; }

    void SetMinimumZoom(double zoom) { minZoom_ = zoom; }
    void SetMaximumZoom(double zoom) { maxZoom_ = zoom; }
    double Zoom() const { return zoom_; }
    // The largest zoom (within the limits) at which the whole image fits.
    void FitToWindow();
    void ZoomIn() { SetZoom(zoom_ * 2.0); }
    void ZoomOut() { SetZoom(zoom_ / 2.0); }
    // Off: changes are not painted until it is switched on again.
    void SetRedraw(bool redraw);

signals:
    // The image pixel under the pointer.
    void pointerMoved(int column, int line);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void SetZoom(double zoom);
    QRect ImageRect() const;

    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> overlay_;
    double zoom_ = 1.0;
    double minZoom_ = 0.015625;
    double maxZoom_ = 1.0;
    bool redraw_ = true;
};

}  // namespace halvarn
