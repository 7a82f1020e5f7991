/*
 * Paints 16 by 16 pixel pictures in code: each picture starts as a transparent pixmap, is drawn on
 * and returned by value, with no state shared between calls.
 */
#include "outputs/ui/plane_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace halvarn {

namespace {

constexpr int kSize = 16;

QPixmap Blank() {
    QPixmap pixmap(kSize, kSize);
    // A new QPixmap holds undefined pixels, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

}  // namespace

QPixmap PlaneSwatch(const QColor& colour) {
    QPixmap pixmap = Blank();
    QPainter painter(&pixmap);
    painter.setPen(QColor(64, 64, 64));
    painter.setBrush(colour);
    // The one-pixel outline runs from pixel 1 to 14 (1 + 13), which leaves a clear margin of one
    // pixel on every side.
    painter.drawRect(1, 1, kSize - 3, kSize - 3);
    return pixmap;
}

QPixmap OversampledIcon() {
    QPixmap pixmap = Blank();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(230, 150, 20));
    painter.drawEllipse(0, 0, kSize, kSize);
    // Symmetric about x = 8: the head spans 3 to 13, the shaft 6 to 10.
    QPainterPath arrow;
    arrow.moveTo(8, 2.5);
    arrow.lineTo(13, 8);
    arrow.lineTo(10, 8);
    arrow.lineTo(10, 13);
    arrow.lineTo(6, 13);
    arrow.lineTo(6, 8);
    arrow.lineTo(3, 8);
    arrow.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(arrow);
    return pixmap;
}

QPixmap NotOversampledIcon() {
    QPixmap pixmap = Blank();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(40, 150, 60));
    painter.drawEllipse(0, 0, kSize, kSize);
    painter.setPen(QPen(Qt::white, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF({QPointF(4, 8.5), QPointF(7, 11.5), QPointF(12, 5)}));
    return pixmap;
}

}  // namespace halvarn
