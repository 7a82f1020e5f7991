// The pages of the ingesters of a received CCSDS stream (GOES, Electro-L; GK-2A and COMS in
// gk2a_pellmore_dlgs.cpp): a data link layer with its "Reception" page, the frame
// synchronisation light and the APID list.
#include <new>

#include "app/mission_ingesters.h"
#include "app/ui/mission_ingester_dlgs.h"
#include "missions/mission_presentation_layers.h"
#include "pipeline/ccsds_data_link_layer.h"
#include "pipeline/ccsds_data_link_settings.h"
#include "pipeline/ingester.h"
#include "pipeline/ui/ccsds_reception_view.h"
#include "pipeline/ui/data_link_settings_dlg.h"
#include "missions/ui/mission_presentation_layer_settings_dlgs.h"
#include "presentation/xrit_presentation_layer.h"
#include "transport/ccsds_transport_layer_status.h"

namespace halvarn {

CCCSDSIngesterDlg::CCCSDSIngesterDlg(int id, const std::string& temporaryFolder, QWidget* parent)
    : CPellmoreDlg(id, temporaryFolder, parent) {}

// Makes the two status objects shared by the CCSDS ingesters' dialogs, but only where none is set,
// so an object put there earlier is kept. When memory runs out the pointers not yet filled stay
// null and the dialog still opens; UpdateLayerStatus copes with a missing data link status.
void CCCSDSIngesterDlg::InitControls() {
    try {
        if (!dataLinkStatus_) dataLinkStatus_ = std::make_unique<CCCSDSDataLinkLayerStatus>();
        if (!transportStatus_) transportStatus_ = std::make_unique<CCCSDSTransportLayerStatus>();
    } catch (const std::bad_alloc&) {
    }
    // The base call must come before the reception view is used, since the windows connected below
    // exist only after it.
    CPellmoreDlg::InitControls();
    // The status windows exist now; the reception window follows the copy the page reads.
    GetReceptionView()->SetDataLinkStatusPage(GetReceptionStatusWindow());
}

// Lets the base class update its pages first, then reads the data link status once more for the
// reception view.
void CCCSDSIngesterDlg::UpdateLayerStatus(bool changedOnly) {
    CPellmoreDlg::UpdateLayerStatus(changedOnly);
    // The cast gives null for a missing status as well as for one of another class; the reception
    // view is then left as it is.
    auto* status = dynamic_cast<CCCSDSDataLinkLayerStatus*>(GetDataLinkStatus());
    if (!ingester_ || !status) return;
    // Starts as false, so a status call that does not touch it counts as no change. With
    // changedOnly set the view is redrawn only on a reported change; without it, after every
    // successful read.
    bool changed = false;
    if (ingester_->GetDataLinkLayerStatus(status, changedOnly, &changed) && (changed || !changedOnly))
        GetReceptionView()->ShowStatus(*status);
}

// ---- GOES -----------------------------------------------------------------------------------

CGOESLRITIngesterDlg::CGOESLRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CCCSDSIngesterDlg(5, temporaryFolder, parent) {
    // The constructors from here on differ only in the id and the classes they choose. Each fills
    // the inherited members with an ingester, its presentation status, the settings of two layers
    // and the page for each of these settings. Settings and page have to be of the same mission
    // and layer. The data link and transport statuses are left to InitControls.
    ingester_ = std::make_unique<CGOESLRITIngester>(temporaryFolder);
    presentationStatus_ = std::make_unique<CXRITPresentationLayerStatus>();
    dataLinkSettings_ = std::make_unique<CGOESLRITDataLinkLayerSettings>();
    presentationSettings_ = std::make_unique<CGOESLRITPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CGOESLRITDataLinkLayerSettingsDlg>();
    presentationPage_ = MakePage<CGOESLRITPresentationLayerSettingsDlg>();
}

CGOESHRITIngesterDlg::CGOESHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CCCSDSIngesterDlg(14, temporaryFolder, parent) {
    // HRIT has its own settings and page classes for both layers; only the presentation status
    // class is the same as for LRIT.
    ingester_ = std::make_unique<CGOESHRITIngester>(temporaryFolder);
    presentationStatus_ = std::make_unique<CXRITPresentationLayerStatus>();
    dataLinkSettings_ = std::make_unique<CGOESHRITDataLinkLayerSettings>();
    presentationSettings_ = std::make_unique<CGOESHRITPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CGOESHRITDataLinkLayerSettingsDlg>();
    presentationPage_ = MakePage<CGOESHRITPresentationLayerSettingsDlg>();
}

// ---- Electro-L ------------------------------------------------------------------------------

CElectroLRITIngesterDlg::CElectroLRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CCCSDSIngesterDlg(10, temporaryFolder, parent) {
    // Unlike the GOES pair, the Electro-L LRIT and HRIT dialogs use the same presentation settings
    // class and page, so a change to either class affects both dialogs. The data link settings and
    // pages remain separate.
    ingester_ = std::make_unique<CElectroLRITIngester>(temporaryFolder);
    presentationStatus_ = std::make_unique<CXRITPresentationLayerStatus>();
    dataLinkSettings_ = std::make_unique<CElectroLRITDataLinkLayerSettings>();
    presentationSettings_ = std::make_unique<CElectroXRITPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CElectroLRITDataLinkLayerSettingsDlg>();
    presentationPage_ = MakePage<CElectroXRITPresentationLayerSettingsDlg>();
}

CElectroHRITIngesterDlg::CElectroHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CCCSDSIngesterDlg(11, temporaryFolder, parent) {
    // Each dialog still creates its own settings object, so the shared class does not mean shared
    // values.
    ingester_ = std::make_unique<CElectroHRITIngester>(temporaryFolder);
    presentationStatus_ = std::make_unique<CXRITPresentationLayerStatus>();
    dataLinkSettings_ = std::make_unique<CElectroHRITDataLinkLayerSettings>();
    presentationSettings_ = std::make_unique<CElectroXRITPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CElectroHRITDataLinkLayerSettingsDlg>();
    presentationPage_ = MakePage<CElectroXRITPresentationLayerSettingsDlg>();
}

}  // namespace halvarn
