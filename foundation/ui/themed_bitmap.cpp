/*
 * Builds check-box images in memory, using the widget style when a theme is in force and
 * hand-drawn boxes otherwise. The constructor decides whether there is an image at all; without
 * one, copying and drawing return false and change nothing. Drawing marks the image as selected,
 * and that mark stays until Deselect or destruction.
 */
#include "foundation/ui/themed_bitmap.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <qdrawutil.h>

namespace halvarn {

CThemedBitmap::CThemedBitmap(QWidget* owner, const char* themeClass, int width, int height) : owner_(owner) {
    // A missing owner, an empty size or a false answer from OpenTheme leaves image_ null, which
    // HasBitmap reports.
    if (!owner || width <= 0 || height <= 0) return;
    if (!OpenTheme(owner, themeClass, false)) return;
    image_ = QImage(width, height, QImage::Format_ARGB32);
    if (!image_.isNull()) image_.fill(0x00FFFFFFu);
}

CThemedBitmap::~CThemedBitmap() {
    Deselect();
    CloseTheme();
}

bool CThemedBitmap::CopyOpaquePixels(const QImage& source, uint32_t keyColour) {
    if (image_.isNull() || source.isNull() || source.depth() != 32) return false;
    const QImage src = source.convertToFormat(QImage::Format_ARGB32);
    // The key has red in the low byte while QRgb has blue there, so 0x000000FF (red) becomes
    // 0x00FF0000. Alpha is masked off here and in the comparison, so a pixel matches the key
    // whatever its alpha.
    const QRgb key = qRgb(keyColour & 0xFF, (keyColour >> 8) & 0xFF, (keyColour >> 16) & 0xFF) & 0x00FFFFFFu;
    const int w = std::min(src.width(), image_.width());
    const int h = std::min(src.height(), image_.height());
    for (int y = 0; y < h; ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(src.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(image_.scanLine(y));
        for (int x = 0; x < w; ++x) {
            if ((in[x] & 0x00FFFFFFu) != key) out[x] = in[x] | 0xFF000000u;
        }
    }
    return true;
}

bool CThemedBitmap::DrawCheckBox(int state, const QRect* rect) {
    if (!rect || !Select()) return false;
    QPainter painter(&image_);
    painter.setClipRect(*rect);
    if (OpenTheme(owner_, "Button", true) && IsThemed()) {
        QStyleOptionButton option;
        option.initFrom(owner_);
        option.rect = *rect;
        option.state = QStyle::State_Enabled;
        // A state other than checked or mixed draws as unchecked.
        option.state |= state == kCheckChecked ? QStyle::State_On
                        : state == kCheckMixed ? QStyle::State_NoChange
                                               : QStyle::State_Off;
        owner_->style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter, owner_);
    } else {
        // The flat classic box: a one-pixel frame, a check mark when checked (grey when mixed).
        const QPalette pal = owner_->palette();
        painter.fillRect(*rect, state == kCheckMixed ? pal.button() : pal.base());
        qDrawPlainRect(&painter, *rect, pal.color(QPalette::Dark), 1);
        if (state == kCheckChecked || state == kCheckMixed) {
            painter.setPen(QPen(state == kCheckMixed ? pal.color(QPalette::Dark) : pal.color(QPalette::Text), 2));
            // For a 13 x 13 box at (0, 0) r runs from 3 to 9 both ways, and the mark goes (3, 6),
            // (5, 9), (9, 3).
            const QRect r = rect->adjusted(3, 3, -3, -3);
            painter.drawPolyline(QPolygon({QPoint(r.left(), r.center().y()), QPoint(r.left() + r.width() / 3, r.bottom()),
                                           QPoint(r.right(), r.top())}));
        }
    }
    return true;
}

bool CThemedBitmap::Select() {
    if (selected_) return true;
    if (image_.isNull()) return false;
    selected_ = true;
    return true;
}

bool CThemedBitmap::Deselect() {
    selected_ = false;
    return true;
}

}  // namespace halvarn
