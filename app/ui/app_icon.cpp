/*
 * Paints the program's icon in code, once for each of four pixel sizes, and returns the pictures
 * together as one QIcon.
 */
#include "app/ui/app_icon.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace halvarn {

namespace {

// A receiving dish on a blue disc, at one size.
QPixmap DrawIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // All coordinates below are on a 64 by 64 grid: at size 16 the factor is 0.25 and the disc 60
    // units wide becomes 15 pixels.
    painter.scale(size / 64.0, size / 64.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1f, 0x5f, 0xa8));
    painter.drawEllipse(QRectF(2, 2, 60, 60));
    // The dish, its feed arm and the mast.
    painter.setBrush(Qt::white);
    QPainterPath dish;
    dish.moveTo(14, 22);
    dish.quadTo(18, 46, 42, 50);
    dish.closeSubpath();
    painter.drawPath(dish);
    painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(28, 36), QPointF(44, 20));
    painter.drawLine(QPointF(30, 44), QPointF(30, 56));
    painter.drawLine(QPointF(22, 56), QPointF(38, 56));
    // The signal arriving.
    painter.setPen(QPen(QColor(0xff, 0xc8, 0x3c), 3, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, so 90 * 16 is a quarter circle, here the
    // upper right one. Both rectangles are centred on (46, 16), which keeps the arcs concentric.
    painter.drawArc(QRectF(38, 8, 16, 16), 0 * 16, 90 * 16);
    painter.drawArc(QRectF(32, 2, 28, 28), 0 * 16, 90 * 16);
    return pixmap;
}

}  // namespace

QIcon GetApplicationIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) icon.addPixmap(DrawIcon(size));
    return icon;
}

}  // namespace halvarn
