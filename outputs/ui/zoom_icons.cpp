/*
 * Draws a magnifier on a transparent pixmap at three sizes and gathers them in one icon, so that
 * Qt can choose the size that suits the button.
 */
#include "outputs/ui/zoom_icons.h"

#include <QPainter>
#include <QPixmap>

namespace halvarn {

QIcon MakeZoomIcon(bool zoomIn) {
    QIcon icon;
    for (int size : {16, 24, 32}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // The shapes are laid out on a grid of 16 units and scaled: at size 24 a unit is 1.5, so
        // the lens starts at 2.25 and is 13.5 pixels wide.
        const double unit = size / 16.0;
        // The lens, then the handle towards the bottom right.
        painter.setPen(QPen(QColor(40, 40, 40), 1.5 * unit));
        painter.setBrush(QColor(220, 235, 250));
        painter.drawEllipse(QRectF(1.5 * unit, 1.5 * unit, 9 * unit, 9 * unit));
        painter.setPen(QPen(QColor(40, 40, 40), 2.5 * unit, Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(9.5 * unit, 9.5 * unit), QPointF(14 * unit, 14 * unit));
        painter.setPen(QPen(QColor(20, 20, 20), 1.5 * unit, Qt::SolidLine, Qt::FlatCap));
        painter.drawLine(QPointF(3.8 * unit, 6 * unit), QPointF(8.2 * unit, 6 * unit));
        if (zoomIn) painter.drawLine(QPointF(6 * unit, 3.8 * unit), QPointF(6 * unit, 8.2 * unit));
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace halvarn
