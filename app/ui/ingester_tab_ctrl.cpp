#include "app/ui/ingester_tab_ctrl.h"

#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTabBar>

namespace halvarn {

namespace {

// Grey when stopped, amber in transition; while running a green dot goes round, a red one while
// an output job waits for its storage (images 6 to 9).
QIcon StateImage(int image) {
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (image <= 1) {
        painter.setBrush(image == 0 ? QColor(150, 150, 150) : QColor(230, 160, 20));
        painter.drawEllipse(4, 4, 12, 12);
    } else {
        const QPoint spots[] = {{10, 4}, {16, 10}, {10, 16}, {4, 10}};
        const bool waiting = image >= 6;
        for (int i = 0; i < 4; ++i) {
            if (waiting)
                painter.setBrush(i == image - 6 ? QColor(210, 30, 30) : QColor(240, 170, 170));
            else
                painter.setBrush(i == image - 2 ? QColor(20, 170, 40) : QColor(170, 220, 170));
            painter.drawEllipse(spots[i], 3, 3);
        }
    }
    return QIcon(pixmap);
}

}  // namespace

CIngesterTabCtrl::CIngesterTabCtrl(QWidget* parent) : QTabWidget(parent) {
    setIconSize(QSize(20, 20));
    // Likewise the tab bar, whose icons turn four times a second per running ingester.
    tabBar()->setAutoFillBackground(true);
    for (int i = 0; i < static_cast<int>(images_.size()); ++i) images_[i] = StateImage(i);
}

int CIngesterTabCtrl::InsertIngesterTab(int id, const std::string& name, int afterId, QWidget* page) {
    if (const int existing = table_.GetIndexOfId(id); existing >= 0) return existing;
    if (!page) return -1;
    // An opaque page: a status text or a tab icon that changes repaints the page's background
    // under it, not the whole tab panel (whose large fill the raster engine spreads over a
    // pool of threads, waking all of them several times a second).
    page->setAutoFillBackground(true);
    const int at = insertTab(table_.PositionFor(afterId, count()), page, images_[0], QString::fromStdString(name));
    if (at < 0) return -1;
    table_.Inserted(id, at);
    return at;
}

bool CIngesterTabCtrl::RemoveIngesterTab(int id) {
    const int index = table_.GetIndexOfId(id);
    if (index < 0) return false;
    removeTab(index);
    return table_.Removed(id);
}

void CIngesterTabCtrl::SelectIngesterTab(int id) {
    const int index = table_.GetIndexOfId(id);
    if (index >= 0) setCurrentIndex(index);
}

void CIngesterTabCtrl::SetTabImage(int id, int image) {
    const int index = table_.GetIndexOfId(id);
    if (index < 0 || image < 0 || image >= static_cast<int>(images_.size())) return;
    // Through the tab bar: QTabWidget::setTabIcon lays out and repaints the whole control,
    // current page included, which at four changes a second per running ingester kept the
    // window drawing all the time.
    tabBar()->setTabIcon(index, images_[image]);
}

}  // namespace halvarn
