/*
 * Paints a blank image rectangle of a given size, scaled and centred, and plays an overlay
 * metafile over it. Changes to the image, overlay or zoom are stored in members and then request a
 * repaint, which the redraw switch can hold back. Painting and pointer tracking both take the
 * image's place from ImageRect, so a reported pixel matches what is drawn.
 */
#include "navigation/ui/map_preview.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>

#include "navigation/painter_draw_target.h"
#include "platform/file_helpers.h"

namespace halvarn {

namespace {
constexpr int kMaxSide = 32000;
}

CMapPreview::CMapPreview(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends move events only while a button is held, and the position would
    // not follow a plain hover.
    setMouseTracking(true);
    setMinimumSize(160, 160);
}

bool CMapPreview::CreateImage(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    width_ = width;
    height_ = height;
    if (redraw_) update();
    return true;
}

void CMapPreview::ClearImage() {
    width_ = height_ = 0;
    if (redraw_) update();
}

void CMapPreview::SetOverlay(std::vector<uint8_t> metafile) {
    overlay_ = std::move(metafile);
    if (redraw_) update();
}

bool CMapPreview::LoadOverlay(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes;
    if (in) bytes.assign(std::istreambuf_iterator<char>(in), {});
    const bool loaded = in.good() || in.eof();
    // A failed read passes on an empty overlay, so the previous lines do not stay over the image.
    SetOverlay(loaded ? std::move(bytes) : std::vector<uint8_t>());
    return loaded && !overlay_.empty();
}

bool CMapPreview::SaveOverlay(const std::string& path) const {
    if (overlay_.empty()) return false;
    return WriteFileReplacing(path, "nmf", [this](std::FILE* file) {
        return std::fwrite(overlay_.data(), 1, overlay_.size(), file) == overlay_.size();
    });
}

void CMapPreview::FitToWindow() {
    if (!HasImage()) return;
    // The smaller ratio decides: an image of 1000 x 2000 in a 500 x 400 widget gives min(0.5, 0.2)
    // = 0.2.
    SetZoom(std::min(static_cast<double>(width()) / width_, static_cast<double>(height()) / height_));
}

void CMapPreview::SetZoom(double zoom) {
    zoom_ = std::clamp(zoom, minZoom_, maxZoom_);
    if (redraw_) update();
}

void CMapPreview::SetRedraw(bool redraw) {
    redraw_ = redraw;
    if (redraw_) update();
}

QRect CMapPreview::ImageRect() const {
    const int w = std::max(1, static_cast<int>(std::lround(width_ * zoom_)));
    const int h = std::max(1, static_cast<int>(std::lround(height_ * zoom_)));
    // An image larger than the widget starts at 0, so its right and bottom parts are cut off.
    return QRect(std::max(0, (width() - w) / 2), std::max(0, (height() - h) / 2), w, h);
}

void CMapPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(64, 64, 64));
    if (!HasImage()) return;
    const QRect image = ImageRect();
    painter.fillRect(image, Qt::black);
    if (!overlay_.empty()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setClipRect(image);
        PlayOverlayMetafile(overlay_, painter, image);
    }
}

void CMapPreview::mouseMoveEvent(QMouseEvent* event) {
    QWidget::mouseMoveEvent(event);
    if (!HasImage()) return;
    const QRect image = ImageRect();
    const QPointF at = event->position() - QPointF(image.topLeft());
    // A plain cast would turn -0.4 into 0 and report column 0 for a pointer just left of the
    // image.
    const int column = static_cast<int>(std::floor(at.x() / zoom_));
    const int line = static_cast<int>(std::floor(at.y() / zoom_));
    if (column >= 0 && line >= 0 && column < width_ && line < height_) emit pointerMoved(column, line);
}

void CMapPreview::wheelEvent(QWheelEvent* event) {
    if (event->angleDelta().y() > 0) ZoomIn();
    else if (event->angleDelta().y() < 0) ZoomOut();
    event->accept();
}

}  // namespace halvarn
