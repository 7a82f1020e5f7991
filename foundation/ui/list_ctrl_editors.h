#pragma once
// Live editors in the cells of a list control (a QTableWidget or QTreeWidget, the editors placed
// with setCellWidget/setItemWidget): touching an editor selects its row, and a change reaches the
// list control as one CListItemChangedEvent naming the row and the column, so the list's owner
// handles every editor in one place (an event filter on the list control).
// A row below 0 means the editor is not attached: it selects nothing, and the drop-down
// editors then send nothing either.
#include <QComboBox>
#include <QEvent>

#include "foundation/ui/colour_picker.h"

class QAbstractItemView;

namespace halvarn {

class CListItemChangedEvent : public QEvent {
public:
    static QEvent::Type Type();
    static constexpr uint32_t kChangedText = 1;

    CListItemChangedEvent(QWidget* editor, int row, int column)
        : QEvent(Type()), editor_(editor), row_(row), column_(column) {}
    QWidget* editor() const { return editor_; }
    int row() const { return row_; }
    int column() const { return column_; }
    uint32_t changed() const { return kChangedText; }

private:
    QWidget* editor_;
    int row_;
    int column_;
};

// The list control an editor sits in (null when it has none).
QAbstractItemView* ListControlOf(const QWidget* editor);
// Selects a row of the list control: added to the selection, or in place of it in a list
// that allows one selected row.
void SelectListRow(QAbstractItemView* list, int row);
bool IsListRowSelected(const QAbstractItemView* list, int row);

class CListCtrlColourPicker : public CColourPicker {
    Q_OBJECT
public:
    CListCtrlColourPicker(int row, int column, QWidget* parent = nullptr);
    void SetRow(int row) { row_ = row; }
    int GetRow() const { return row_; }
    int GetColumn() const { return column_; }
    // Sends the item-changed event instead of the picker's own notice, whatever the row.
    void NotifyChanged() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int row_;
    int column_;
};

class CListCtrlComboBox : public QComboBox {
    Q_OBJECT
public:
    CListCtrlComboBox(int row, int column, QWidget* parent = nullptr);
    void SetRow(int row) { row_ = row; }
    int GetRow() const { return row_; }
    int GetColumn() const { return column_; }
    void showPopup() override;

private:
    int row_;
    int column_;
};

// The extended drop-down: items with images; a cell's editor like the plain one.
class CListCtrlComboBoxEx : public CListCtrlComboBox {
    Q_OBJECT
public:
    using CListCtrlComboBox::CListCtrlComboBox;
};

}  // namespace halvarn
