/*
 * Rebuilds the layout of a finished output job dialog, moving the common controls out of the top
 * layout into a column beside the given side layout, and finds the file name edit's grid cell to
 * put an extension label after it.
 */
#include "outputs/ui/output_dlg_layout.h"

#include "presentation/ui/data_output_job_dlg.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace halvarn {

void PlaceBesideCommonControls(QWidget* dialog, QLayout* side) {
    auto* top = qobject_cast<QBoxLayout*>(dialog->layout());
    if (!top || !side) return;
    auto* left = new QVBoxLayout;
    while (top->count() > 1) {
        QLayoutItem* item = top->takeAt(0);
        if (QLayout* layout = item->layout()) {
            // addLayout refuses a layout that still has a parent.
            layout->setParent(nullptr);
            left->addLayout(layout);
            continue;  // the layout is its own item
        }
        if (QWidget* widget = item->widget()) left->addWidget(widget);
        else if (item->spacerItem()) left->addStretch();
        // Only the wrapping item goes; the widget lives on in the left column.
        delete item;
    }
    // The common controls keep their heights; spare height goes below them.
    left->addStretch();
    auto* row = new QHBoxLayout;
    row->addLayout(left);
    row->addLayout(side, 1);
    top->insertLayout(0, row, 1);
}

QLabel* AddExtensionLabel(const CDataOutputJobDlg& dialog) {
    QLineEdit* fileName = dialog.GetControls().fileName;
    auto* grid = fileName ? qobject_cast<QGridLayout*>(fileName->parentWidget()->layout()) : nullptr;
    if (!grid) return nullptr;
    int index = grid->indexOf(fileName), row = 0, column = 0, rows = 0, columns = 0;
    if (index < 0) return nullptr;
    grid->getItemPosition(index, &row, &column, &rows, &columns);
    auto* label = new QLabel(fileName->parentWidget());
    // The first column past the edit's span: an edit at column 1 over 2 columns puts the label in
    // column 3.
    grid->addWidget(label, row, column + columns);
    return label;
}

}  // namespace halvarn
