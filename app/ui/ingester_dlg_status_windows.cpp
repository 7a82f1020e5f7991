// The ingester page's detailed status windows with their check boxes, and its data link
// ("Reception") settings page for the ingesters of a received stream.
#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QShowEvent>
#include <QTabWidget>
#include <QTimer>
#include <new>

#include "app/app_names.h"
#include "app/ui/ingester_dlg.h"
#include "app/ui/ingester_tab_ctrl.h"
#include "pipeline/data_link_settings.h"
#include "pipeline/data_link_layer_status.h"
#include "pipeline/ingester.h"
#include "pipeline/ui/data_link_settings_dlg.h"
#include "pipeline/ui/data_link_status_dlg.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "transport/transport_layer_status.h"
#include "transport/ui/transport_layer_status_dlg.h"

namespace halvarn {

namespace {

QPushButton* MakeDetailsButton(QLabel* statusText, const char* tip) {
    auto* button = new QPushButton("Details", statusText->parentWidget());
    button->setCheckable(true);
    button->setToolTip(tip);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Beside the status text, in its line.
    for (auto* line : statusText->parentWidget()->findChildren<QBoxLayout*>())
        if (line->indexOf(statusText) >= 0) {
            line->addWidget(button, 0, Qt::AlignTop);
            break;
        }
    return button;
}

// Moves a check box without running its handler.
void SetCheckQuietly(QAbstractButton* box, bool checked) {
    if (!box || box->isChecked() == checked) return;
    const bool blocked = box->blockSignals(true);
    box->setChecked(checked);
    box->blockSignals(blocked);
    box->update();
}

}  // namespace

void CIngesterDlg::AddStatusWindowButtons() {
    c_.detailedReception = MakeDetailsButton(c_.reception, "Detailed reception status");
    c_.detailedAcquisition = MakeDetailsButton(c_.acquisition, "Detailed file acquisition status");
    connect(c_.detailedReception, &QAbstractButton::toggled, this, [this] { OnDetailedReceptionStatus(); });
    connect(c_.detailedAcquisition, &QAbstractButton::toggled, this, [this] { OnDetailedFileAcquisitionStatus(); });
}

CDataLinkLayerStatusDlg* CIngesterDlg::GetReceptionStatusWindow() const { return receptionStatusWnd_; }
CTransportLayerStatusDlg* CIngesterDlg::GetFileAcquisitionStatusWindow() const { return acquisitionStatusWnd_; }
CDataLinkLayerSettingsDlg* CIngesterDlg::GetDataLinkPage() const { return dataLinkPage_; }

void CIngesterDlg::CreateStatusWindows() {
    try {
        // Placement below the ingester's own key; the window's caption is added to it.
        const std::string key = StrFormat("%s\\%s\\Sticky", kRegistryRoot, GetIngesterName().c_str());
        if (!receptionStatusWnd_) receptionStatusWnd_ = new CDataLinkLayerStatusDlg(this, this);
        if (!acquisitionStatusWnd_) acquisitionStatusWnd_ = new CTransportLayerStatusDlg(this, this);
        receptionStatusWnd_->SetSettingsSource(
            [this] { return dynamic_cast<const CDataLinkLayerSettings*>(dataLinkSettings_.get()); });
        for (CLayerStatusDlg* window : {static_cast<CLayerStatusDlg*>(receptionStatusWnd_.data()),
                                        static_cast<CLayerStatusDlg*>(acquisitionStatusWnd_.data())}) {
            window->setWindowFlags(Qt::Window);
            window->SetStickyKey(RegCurrentUser(), key);
            window->SetNotifyWindow(this);
            window->SetOwnerPage(this);
            connect(window, &CStatusDlg::statusShown, this, &CIngesterDlg::OnStatusWindowShown, Qt::UniqueConnection);
            if (!window->HasWindow()) window->Create();
        }
        receptionStatusWnd_->ShowStatus(dataLinkStatus_.get(), true);
        acquisitionStatusWnd_->ShowStatus(transportStatus_.get(), true);
    } catch (const std::bad_alloc&) {
    }
}

void CIngesterDlg::OnDetailedReceptionStatus() {
    if (!receptionStatusWnd_) return;
    if (c_.detailedReception->isChecked()) {
        receptionStatusWnd_->ShowStatus(dataLinkStatus_.get(), false);
        receptionStatusWnd_->show();
        receptionStatusWnd_->raise();
    } else {
        receptionStatusWnd_->hide();
    }
}

void CIngesterDlg::OnDetailedFileAcquisitionStatus() {
    if (!acquisitionStatusWnd_) return;
    if (c_.detailedAcquisition->isChecked()) {
        acquisitionStatusWnd_->ShowStatus(transportStatus_.get(), false);
        acquisitionStatusWnd_->show();
        acquisitionStatusWnd_->raise();
    } else {
        acquisitionStatusWnd_->hide();
    }
}

// A window closed by its close box (or shown by other means) moves its check box; a page
// that is itself hidden keeps the operator's choice for when it is shown again.
void CIngesterDlg::OnStatusWindowShown(CStatusDlg* window, bool shown) {
    if (!isVisible() || !window) return;
    if (window == receptionStatusWnd_) SetCheckQuietly(c_.detailedReception, shown);
    else if (window == acquisitionStatusWnd_) SetCheckQuietly(c_.detailedAcquisition, shown);
}

// A page on a tab behind another (or in a minimised window) shows nothing: its status is
// read seldom, and at once again when it is shown.
void CIngesterDlg::showEvent(QShowEvent* event) {
    CStickyDlg::showEvent(event);
    if (statusTimer_->isActive()) {
        statusTimer_->setInterval(kShownStatusMs);
        PollStatus();
    }
    OnDetailedReceptionStatus();
    OnDetailedFileAcquisitionStatus();
}

void CIngesterDlg::hideEvent(QHideEvent* event) {
    CStickyDlg::hideEvent(event);
    if (statusTimer_->isActive()) statusTimer_->setInterval(kHiddenStatusMs);
    if (receptionStatusWnd_) receptionStatusWnd_->hide();
    if (acquisitionStatusWnd_) acquisitionStatusWnd_->hide();
}

// The transport copy was read for the file type list just before; the data link copy is read
// by the pages of a received stream (ccsds_ingester_dlg.cpp).
void CIngesterDlg::UpdateStatusWindows() {
    if (acquisitionStatusWnd_ && transportStatus_) acquisitionStatusWnd_->ShowStatus(transportStatus_.get(), true);
}

// ---- Data link page ------------------------------------------------------------------------

void CIngesterDlg::ApplyDataLinkSettings() {
    auto* copy = dynamic_cast<CDataLinkLayerSettings*>(dataLinkSettings_.get());
    if (!ingester_ || !copy || !dataLinkPage_) return;
    dataLinkPage_->ReadValues();
    dataLinkPage_->PutValuesInto(copy);
    ingester_->SetDataLinkLayerSettings(copy);
}

void CIngesterDlg::ShowDataLinkSettings() {
    auto* copy = dynamic_cast<CDataLinkLayerSettings*>(dataLinkSettings_.get());
    if (!ingester_ || !copy || !dataLinkPage_) return;
    ingester_->GetDataLinkLayerSettings(copy, false, nullptr);
    dataLinkPage_->GetValuesFrom(*copy);
    dataLinkPage_->ShowValues();
}

}  // namespace halvarn
