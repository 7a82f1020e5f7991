#include "outputs/ui/output_dlg_layout.h"

#include <QBoxLayout>
#include <QWidget>

namespace halvarn {

void PlaceBesideCommonControls(QWidget* dialog, QLayout* side) {
    auto* top = qobject_cast<QBoxLayout*>(dialog->layout());
    if (!top || !side) return;
    auto* left = new QVBoxLayout;
    while (top->count() > 1) {
        QLayoutItem* item = top->takeAt(0);
        if (QLayout* layout = item->layout()) {
            layout->setParent(nullptr);
            left->addLayout(layout);
            continue;  // the layout is its own item
        }
        if (QWidget* widget = item->widget()) left->addWidget(widget);
        else if (item->spacerItem()) left->addStretch();
        delete item;
    }
    auto* row = new QHBoxLayout;
    row->addLayout(left);
    row->addLayout(side, 1);
    top->insertLayout(0, row, 1);
}

}  // namespace halvarn
