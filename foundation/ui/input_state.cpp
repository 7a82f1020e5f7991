/*
 * Flattens the inputs below a widget into one list of strings, so that two captures can be
 * compared directly. CaptureInputState walks the descendants in findChildren order, writes a type
 * tag before each value, and hands item views to CaptureModel, which recurses through their rows.
 * Controls are not named in the list, so a recorded input added or removed between captures counts
 * as a difference too.
 */
#include "foundation/ui/input_state.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>

namespace halvarn {
namespace {

// Writes the table's size, then text and check state cell by cell, with child rows directly after
// their parent's first cell. Rows A and B in one column without ticks give "rows 2 1", "A", "",
// "B", "".
void CaptureModel(const QAbstractItemModel* model, const QModelIndex& parent, QStringList& state) {
    if (!model) return;
    const int rows = model->rowCount(parent), columns = model->columnCount(parent);
    state << QString("rows %1 %2").arg(rows).arg(columns);
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            const QModelIndex index = model->index(row, column, parent);
            state << index.data(Qt::DisplayRole).toString() << index.data(Qt::CheckStateRole).toString();
            if (column == 0 && model->hasChildren(index)) CaptureModel(model, index, state);
        }
    }
}

// The parts of a combo box (its list, the edit of an editable one) are the program's: the
// operator's choice is the combo's text.
bool InsideComboBox(const QWidget* w, const QWidget* root) {
    // Starts at the parent, so a combo box is itself still recorded, and stops at root, so a combo
    // box around root hides nothing.
    for (const QWidget* p = w->parentWidget(); p && p != root; p = p->parentWidget())
        if (qobject_cast<const QComboBox*>(p)) return true;
    return false;
}

}  // namespace

QStringList CaptureInputState(const QWidget* root) {
    QStringList state;
    if (!root) return state;
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        if (InsideComboBox(w, root)) continue;
        if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
            state << "edit" << edit->text();
        } else if (auto* text = qobject_cast<const QTextEdit*>(w)) {
            state << "text" << text->toPlainText();
        } else if (auto* plain = qobject_cast<const QPlainTextEdit*>(w)) {
            state << "text" << plain->toPlainText();
        } else if (auto* button = qobject_cast<const QAbstractButton*>(w)) {
            if (button->isCheckable()) state << "button" << QString::number(button->isChecked());
        } else if (auto* combo = qobject_cast<const QComboBox*>(w)) {
            state << "combo" << combo->currentText();
        } else if (auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) {
            state << "spin" << spin->text();
        } else if (auto* slider = qobject_cast<const QAbstractSlider*>(w)) {
            // Scroll bars are sliders to Qt too, but scrolling a view changes no input.
            if (!qobject_cast<const QScrollBar*>(w)) state << "slider" << QString::number(slider->value());
        } else if (auto* view = qobject_cast<const QAbstractItemView*>(w)) {
            state << "list";
            CaptureModel(view->model(), view->rootIndex(), state);
        }
    }
    return state;
}

}  // namespace halvarn
