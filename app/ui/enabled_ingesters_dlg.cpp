/*
 * Lets the operator choose which ingesters are shown, as a list of tick boxes. The constructor
 * makes one row per ingester id, ShowValues ticks the rows from the settings and ReadValues writes
 * the ticks back into them. OnOK puts two checks before the base class's handling: at least one
 * row must be ticked, and hiding ingesters must be confirmed.
 */
#include "app/ui/enabled_ingesters_dlg.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "app/app_names.h"
#include "app/app_settings.h"
#include "app/ingester_family.h"
#include "foundation/ui/message_box.h"

namespace halvarn {

CEnabledIngestersDlg::CEnabledIngestersDlg(CPellmoreAppSettings* settings, QWidget* parent)
    : CModalSettingsDlg(parent), settings_(settings) {
    setWindowTitle("Ingesters");
    SetStickyKey(RegCurrentUser(), std::string(kRegistryRoot) + "\\Sticky\\Enabled ingesters");
    SetRememberPosition(true);
    auto* top = new QVBoxLayout(this);
    top->addWidget(new QLabel("Show only these ingesters:", this));
    list_ = new QListWidget(this);
    // One row per ingester, made before the window takes its opening size: every row shows
    // without scrolling (the list was cut off at the bottom).
    for (int id = GetFirstIngesterId(); id > 0; id = GetNextIngesterId(id)) {
        auto* row = new QListWidgetItem(QString::fromStdString(GetIngesterName(id)), list_);
        // The id is kept in the row, so the other methods depend neither on the row order nor on
        // the name shown.
        row->setData(Qt::UserRole, id);
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        // Qt draws the tick box only once a check state is set; the flag alone is not enough.
        row->setCheckState(Qt::Unchecked);
    }
    // Takes the first row's height for all rows: 20 rows of 18 pixels and a frame of 1 give 362.
    list_->setMinimumHeight(list_->sizeHintForRow(0) * list_->count() + 2 * list_->frameWidth());
    top->addWidget(list_, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    top->addWidget(buttons);
}

void CEnabledIngestersDlg::ShowValues() {
    for (int i = 0; i < list_->count(); ++i) {
        const int id = list_->item(i)->data(Qt::UserRole).toInt();
        list_->item(i)->setCheckState(settings_ && settings_->IsShown(id) ? Qt::Checked : Qt::Unchecked);
    }
    CModalSettingsDlg::ShowValues();
}

// Every row is written, unticked ones as false, so the map gets an entry for each listed ingester.
// Without settings nothing is stored and the result is false.
bool CEnabledIngestersDlg::ReadValues() {
    if (!settings_) return false;
    for (int i = 0; i < list_->count(); ++i)
        settings_->enabledIngesters[list_->item(i)->data(Qt::UserRole).toInt()] =
            list_->item(i)->checkState() == Qt::Checked;
    return CModalSettingsDlg::ReadValues();
}

void CEnabledIngestersDlg::OnOK() {
    int ticked = 0;
    for (int i = 0; i < list_->count(); ++i) ticked += list_->item(i)->checkState() == Qt::Checked;
    if (ticked == 0) {
        ShowMessageBox(this, "You cannot hide all ingesters. Please tick at least one to show.", MessageIcon::kWarning);
        return;
    }
    // Asked whenever a row is unticked, even if that ingester was hidden before. Any answer but
    // Yes leaves the dialog open with its ticks unchanged.
    if (ticked < list_->count() &&
        ShowMessageBox(this,
                       "Any ingesters you have just hidden will be stopped. Their received files taken from a "
                       "folder that are queued or being processed are kept and processed when they are shown and "
                       "started again; files from a receiver or stream that are still queued or being received "
                       "are lost.\n\nAre you sure you want to continue?",
                       MessageIcon::kQuestion, MessageButtons::kYesNo, kIdNo) != kIdYes)
        return;
    CModalSettingsDlg::OnOK();
}

}  // namespace halvarn
