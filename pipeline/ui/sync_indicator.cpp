/*
 * Draws a round light and keeps the shown state in a dynamic property of the label, so repeated
 * calls with the same state skip the redrawing.
 */
#include "pipeline/ui/sync_indicator.h"

#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVariant>

namespace halvarn {

namespace {

QPixmap Light(const QColor& colour) {
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(colour.darker(160), 1));
    painter.setBrush(colour);
    // With its one-pixel outline the circle spans 1 to 15, inside the 16-pixel picture.
    painter.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    return pixmap;
}

}  // namespace

bool SetSyncIndicator(QLabel* indicator, bool synchronised) {
    if (!indicator) return false;
    const QVariant shown = indicator->property("halvarnSynchronised");
    // The property is invalid before the first call, so even an initial false draws the red light.
    if (shown.isValid() && shown.toBool() == synchronised) return false;
    indicator->setProperty("halvarnSynchronised", synchronised);
    indicator->setPixmap(Light(synchronised ? QColor(40, 170, 60) : QColor(200, 40, 40)));
    indicator->setToolTip(synchronised ? "Frame synchronised" : "Not frame synchronised");
    return true;
}

}  // namespace halvarn
