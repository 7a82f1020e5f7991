/*
 * Connects a dialog's window events to its placement object, and builds a modal settings dialog
 * and a status window on that. InitControls restores the placement, so the key and the options
 * must be set before the window is made; from then on moves, resizes and hides are passed to the
 * placement, which saves them when it is told to remember. Closing runs from accept and reject
 * through the virtual OnOK and OnCancel, where derived dialogs add their work.
 */
#include "foundation/ui/sticky_dlg.h"

#include <QAbstractButton>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMoveEvent>
#include <QResizeEvent>
#include <QShowEvent>
#include <QTableWidget>
#include <QTreeWidget>

namespace halvarn {

CStickyDlg::CStickyDlg(QWidget* parent) : CSettingsDlg(parent), placement_(this) {
    // A restored size reaches OnResize through this handler, even before the window is shown. The
    // placement records that size too, so a later resize event for the same size gives no second
    // change.
    placement_.SetResizeHandler([this](int dx, int dy) { OnResize(dx, dy); });
}

void CStickyDlg::InitControls() { placement_.Restore(); }

void CStickyDlg::OnResize(int, int) {}

// The qualified call is needed: accept() is overridden to call OnOK, so a plain call would recurse
// without end. The same holds for reject() in OnCancel.
void CStickyDlg::OnOK() { QDialog::accept(); }

void CStickyDlg::OnCancel() { QDialog::reject(); }

void CStickyDlg::DoDataExchange(bool) {}

void CStickyDlg::moveEvent(QMoveEvent* event) {
    CSettingsDlg::moveEvent(event);
    placement_.OnMove();
}

void CStickyDlg::resizeEvent(QResizeEvent* event) {
    CSettingsDlg::resizeEvent(event);
    // The change is counted from the last recorded size: 400x300 to 450x300 calls OnResize(50, 0).
    // Before a size is recorded, or when the dialog is not resizable, it is zero and OnResize is
    // not called.
    const QSize delta = placement_.OnSize(event->size());
    if (!delta.isNull()) OnResize(delta.width(), delta.height());
}

void CStickyDlg::hideEvent(QHideEvent* event) {
    CSettingsDlg::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising; only a hide by the
    // program itself is passed on.
    if (!event->spontaneous()) placement_.OnShowWindow(false);
}

// ---- Modal settings dialog ----------------------------------------------------------------

CModalSettingsDlg::CModalSettingsDlg(QWidget* parent) : CStickyDlg(parent) {}

bool CModalSettingsDlg::OnInitDialog() {
    CStickyDlg::OnInitDialog();
    // The values go in only after the base has set the controls up, and the states are refreshed
    // last because they can depend on those values.
    ShowValues();
    UpdateControlStates();
    return true;
}

void CModalSettingsDlg::OnOK() {
    // Reads the controls before accept ends the modal run, so the caller finds the values when it
    // returns.
    ReadValues();
    CStickyDlg::OnOK();
}

// ---- Status window ------------------------------------------------------------------------

CStatusDlg::CStatusDlg(QWidget* parent) : CStickyDlg(parent) { setModal(false); }

void CStatusDlg::InitControls() {
    if (!GetStickyKey().empty()) {
        // The caption becomes a subkey, "Windows" and "Bulletins" giving "Windows\Bulletins", so
        // windows sharing an owner's key keep separate places. This must come before the base
        // call, which restores from the key, and the caption must be set by then.
        SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\" + windowTitle().toStdString());
        SetRememberPosition(true);
    }
    CStickyDlg::InitControls();
}

// The owner is the context of the queued call, so the call is dropped if the owner is destroyed
// first; the guarded pointer covers this window being destroyed before delivery.
void CStatusDlg::PostShown(bool shown) {
    if (!statusNotify_) return;
    QPointer<CStatusDlg> self(this);
    QMetaObject::invokeMethod(
        statusNotify_.data(), [self, shown] { if (self) emit self->statusShown(self.data(), shown); },
        Qt::QueuedConnection);
}

void CStatusDlg::showEvent(QShowEvent* event) {
    CStickyDlg::showEvent(event);
    if (!event->spontaneous()) PostShown(true);
}

void CStatusDlg::hideEvent(QHideEvent* event) {
    CStickyDlg::hideEvent(event);
    if (!event->spontaneous()) PostShown(false);
}

// Comparing first matters for a line edit, where setting even the same text would move the cursor
// and drop the selection. A widget that is no label, edit or button gets the text as its window
// title.
bool CStatusDlg::SetWindowTextIfChanged(QWidget* window, const std::string& text, bool update) {
    if (!window) return false;
    const QString qtext = QString::fromStdString(text);
    bool changed = false;
    if (auto* label = qobject_cast<QLabel*>(window)) {
        if ((changed = label->text() != qtext)) label->setText(qtext);
    } else if (auto* edit = qobject_cast<QLineEdit*>(window)) {
        if ((changed = edit->text() != qtext)) edit->setText(qtext);
    } else if (auto* button = qobject_cast<QAbstractButton*>(window)) {
        if ((changed = button->text() != qtext)) button->setText(qtext);
    } else if ((changed = window->windowTitle() != qtext)) {
        window->setWindowTitle(qtext);
    }
    // Paints at once instead of waiting for the event loop, so the text shows even while the
    // caller is busy.
    if (changed && update) window->repaint();
    return changed;
}

bool CStatusDlg::SetListItemTextIfChanged(QTableWidget* list, int item, int subItem, const std::string& text,
                                          bool update) {
    if (!list || item < 0 || subItem < 0 || item >= list->rowCount() || subItem >= list->columnCount()) return false;
    const QString qtext = QString::fromStdString(text);
    QTableWidgetItem* cell = list->item(item, subItem);
    if (cell && cell->text() == qtext) return false;
    // A cell without an item already looks empty, so none is made for an empty text.
    if (!cell && qtext.isEmpty()) return false;
    if (cell) {
        cell->setText(qtext);
    } else {
        // The table takes ownership of the new item.
        list->setItem(item, subItem, new QTableWidgetItem(qtext));
    }
    if (update) list->viewport()->repaint();
    return true;
}

bool CStatusDlg::SetListItemTextIfChanged(QTreeWidget* list, int item, int subItem, const std::string& text,
                                          bool update) {
    // Only top-level rows count as items; nested ones cannot be reached by index here.
    if (!list || item < 0 || subItem < 0 || item >= list->topLevelItemCount() || subItem >= list->columnCount())
        return false;
    const QString qtext = QString::fromStdString(text);
    QTreeWidgetItem* row = list->topLevelItem(item);
    if (row->text(subItem) == qtext) return false;
    row->setText(subItem, qtext);
    if (update) list->viewport()->repaint();
    return true;
}

}  // namespace halvarn
