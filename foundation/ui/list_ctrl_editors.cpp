#include "foundation/ui/list_ctrl_editors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>

namespace halvarn {

QEvent::Type CListItemChangedEvent::Type() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

QAbstractItemView* ListControlOf(const QWidget* editor) {
    for (QWidget* w = editor ? editor->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto* view = qobject_cast<QAbstractItemView*>(w)) return view;
    }
    return nullptr;
}

void SelectListRow(QAbstractItemView* list, int row) {
    if (!list || row < 0 || !list->model() || !list->selectionModel()) return;
    const QModelIndex index = list->model()->index(row, 0);
    if (!index.isValid()) return;
    // A list that holds one selected row gets this one in place of the other.
    const bool single = list->selectionMode() == QAbstractItemView::SingleSelection;
    list->selectionModel()->select(index, (single ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::Select) |
                                              QItemSelectionModel::Rows);
    if (single) list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
}

bool IsListRowSelected(const QAbstractItemView* list, int row) {
    return list && row >= 0 && list->selectionModel() && list->selectionModel()->isRowSelected(row, QModelIndex());
}

namespace {

void SendItemChanged(QWidget* editor, int row, int column) {
    QAbstractItemView* list = ListControlOf(editor);
    if (!list) return;
    CListItemChangedEvent event(editor, row, column);
    QApplication::sendEvent(list, &event);
}

}  // namespace

// ---- Colour editor ------------------------------------------------------------------------

CListCtrlColourPicker::CListCtrlColourPicker(int row, int column, QWidget* parent)
    : CColourPicker(parent), row_(row), column_(column) {}

void CListCtrlColourPicker::NotifyChanged() { SendItemChanged(this, row_, column_); }

void CListCtrlColourPicker::paintEvent(QPaintEvent* event) {
    if (QAbstractItemView* list = row_ >= 0 ? ListControlOf(this) : nullptr) {
        // The cell behind the picker looks like the rest of its row.
        QPainter painter(this);
        painter.fillRect(rect(), IsListRowSelected(list, row_) ? list->palette().highlight()
                                                               : list->palette().base());
    }
    CColourPicker::paintEvent(event);
}

void CListCtrlColourPicker::mousePressEvent(QMouseEvent* event) {
    if (row_ >= 0) SelectListRow(ListControlOf(this), row_);
    CColourPicker::mousePressEvent(event);
}

// ---- Drop-down editors --------------------------------------------------------------------

CListCtrlComboBox::CListCtrlComboBox(int row, int column, QWidget* parent)
    : QComboBox(parent), row_(row), column_(column) {
    connect(this, &QComboBox::activated, this, [this] {
        if (row_ >= 0) SendItemChanged(this, row_, column_);
    });
}

void CListCtrlComboBox::showPopup() {
    if (row_ >= 0) SelectListRow(ListControlOf(this), row_);
    // A cell is narrower than the list's choices ask: the list drops down as wide as they
    // need, not as narrow as the cell (its choices were cut to "D...h").
    view()->setMinimumWidth(view()->sizeHintForColumn(0));
    QComboBox::showPopup();
}

}  // namespace halvarn
