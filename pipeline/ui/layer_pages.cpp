/*
 * Supplies what the layer pages share: the handling of the posted refresh, the transfer between
 * controls and members, and ready-made groups of controls. A refresh goes through the event queue
 * to event(), which calls the page's own UpdateControlStates. The settings and status bases handle
 * it alike, since the same event type serves both.
 */
#include "pipeline/ui/layer_pages.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include "foundation/ui/path_dlg.h"
#include "foundation/ui/tooltip_manager.h"

namespace halvarn {

// The queue takes ownership of the event, so it must be on the heap. Delivery waits for the event
// loop, so the caller can finish changing its state first.
void PostRefreshControlStates(QObject* page) {
    if (page) QCoreApplication::postEvent(page, new QEvent(kRefreshControlStatesEvent));
}

CLayerSettingsDlg::CLayerSettingsDlg(QWidget* ownerPage, QWidget* parent)
    : CSettingsDlg(parent), ownerPage_(ownerPage) {
    // A tab page: no frame or caption of its own.
    setWindowFlags(Qt::Widget);
}

CLayerSettingsDlg::~CLayerSettingsDlg() = default;

void CLayerSettingsDlg::DoDataExchange(bool) {}

bool CLayerSettingsDlg::event(QEvent* event) {
    // Without a window the refresh is still consumed, but there are no controls to update.
    if (event->type() == kRefreshControlStatesEvent) {
        if (HasWindow()) UpdateControlStates();
        return true;
    }
    return CSettingsDlg::event(event);
}

void CLayerSettingsDlg::Exchange(bool saving, QCheckBox* box, bool* value) {
    if (saving) *value = box->isChecked();
    else box->setChecked(*value);
}

void CLayerSettingsDlg::Exchange(bool saving, QLineEdit* edit, std::string* value) {
    if (saving) *value = edit->text().toStdString();
    else edit->setText(QString::fromStdString(*value));
}

// setValue clamps to the spin box's range: with 1 to 30, a member of 0 is shown as 1, and the next
// saving exchange writes 1 back.
void CLayerSettingsDlg::Exchange(bool saving, QSpinBox* spin, int* value) {
    if (saving) *value = spin->value();
    else spin->setValue(*value);
}

void CLayerSettingsDlg::EnableAll(bool enabled, std::initializer_list<QWidget*> widgets) {
    for (QWidget* w : widgets) w->setEnabled(enabled);
}

// The grid has no parent yet; the caller must add it to a layout. Column 2 takes the spare width,
// so the folder edits grow with the page.
QGridLayout* CLayerSettingsDlg::NewIndentedGrid() {
    auto* grid = new QGridLayout;
    grid->setColumnMinimumWidth(0, 16);
    grid->setColumnMinimumWidth(1, 20);
    grid->setColumnStretch(2, 1);
    return grid;
}

// Takes two grid rows, so the next run starts at row + 2. The buttons are not connected here; that
// is left to the page.
CLayerSettingsDlg::TFolderRun CLayerSettingsDlg::AddFolderRun(QGridLayout* grid, int row, const QString& text) {
    TFolderRun run{new QCheckBox(text, this), new QLineEdit(this), nullptr};
    run.choose = new QPushButton("Choose...", this);
    grid->addWidget(run.check, row, 1, 1, 3);
    grid->addWidget(run.folder, row + 1, 2);
    grid->addWidget(run.choose, row + 1, 3);
    return run;
}

CLayerSettingsDlg::TAgeRun CLayerSettingsDlg::AddAgeRun(QGridLayout* grid, int row, int min, int max,
                                                        const QString& unit) {
    TAgeRun run{new QCheckBox("Delete files over", this), NewAgeSpin(this, min, max), nullptr};
    run.unit = new QLabel(unit, this);
    // The line has a layout of its own, so its widgets share one grid cell area and do not set the
    // widths of columns 2 and 3.
    auto* line = new QHBoxLayout;
    line->addWidget(run.deleteOld);
    line->addWidget(run.age);
    line->addWidget(run.unit);
    line->addStretch();
    grid->addLayout(line, row, 2, 1, 2);
    return run;
}

QSpinBox* CLayerSettingsDlg::NewAgeSpin(QWidget* parent, int min, int max) {
    auto* spin = new QSpinBox(parent);
    spin->setRange(min, max);
    // An entry that is out of range goes to the nearest limit and not back to the former value:
    // with 10 to 90, a 5 left in the box becomes 10.
    spin->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    // Typing 30 signals one change when the entry is finished, not one for the 3 as well.
    spin->setKeyboardTracking(false);
    return spin;
}

bool CLayerSettingsDlg::ChooseFolderFor(const std::string& title, const std::string& prompt, bool protect,
                                        bool mayDelete, bool mayOverwrite, std::string* value, QLineEdit* edit,
                                        CToolTipManager* tips) {
    CPathFolderChooser systemChooser(title, prompt);
    // The chooser works on a copy, so a cancelled choice leaves the value, the edit and the tip
    // untouched.
    std::string folder = *value;
    if (!ChooseFolder(chooser_ ? chooser_ : &systemChooser, &folder, protect, mayDelete, mayOverwrite)) return false;
    *value = folder;
    edit->setText(QString::fromStdString(folder));
    if (tips) tips->UpdateTipText(edit, folder);
    // Comes last, so whoever is told already finds the new folder in the value and the edit.
    NotifyChanged();
    return true;
}

CLayerStatusDlg::CLayerStatusDlg(QWidget* ownerPage, QWidget* parent) : CStatusDlg(parent), ownerPage_(ownerPage) {}

CLayerStatusDlg::~CLayerStatusDlg() = default;

bool CLayerStatusDlg::ShowStatus(const CLayerStatus* status, bool onlyIfVisible) {
    // With onlyIfVisible false a hidden window can be filled before it is shown.
    return HasWindow() && status && (isVisible() || !onlyIfVisible);
}

bool CLayerStatusDlg::event(QEvent* event) {
    if (event->type() == kRefreshControlStatesEvent) {
        if (HasWindow()) UpdateControlStates();
        return true;
    }
    return CStatusDlg::event(event);
}

}  // namespace halvarn
