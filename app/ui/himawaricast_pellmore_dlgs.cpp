// The pages of the HimawariCast ingesters: files from the DVB receiver's folders, so no data
// link layer and no reception controls.
#include "app/mission_ingesters.h"
#include "app/ui/mission_ingester_dlgs.h"
#include "missions/himawaricast_layers.h"
#include "missions/mission_presentation_layers.h"
#include "pipeline/ui/data_link_settings_dlg.h"
#include "missions/ui/mission_presentation_layer_settings_dlgs.h"
#include "presentation/xrit_presentation_layer.h"
#include "transport/ui/transport_layer_settings_dlg.h"

namespace halvarn {

// Prepares the operator pages of the HimawariCast ingesters. This constructor makes the settings
// copies and pages that LRIT and HRIT have in common; the derived constructors add the ingester
// and its presentation status, which must exist before the controls are initialised.
CHimawariCastPellmoreDlg::CHimawariCastPellmoreDlg(int id, const std::string& temporaryFolder, QWidget* parent)
    : CPellmoreDlg(id, temporaryFolder, parent) {
    sessionSettings_ = std::make_unique<CHimawariCastXRITSessionLayerSettings>();
    presentationSettings_ = std::make_unique<CHimawariCastXRITPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CDVBDataLinkLayerSettingsDlg>();
    transportPage_ = MakePage<CDVBTransportLayerSettingsDlg>();
    presentationPage_ = MakePage<CHimawariCastXRITPresentationLayerSettingsDlg>();
}

void CHimawariCastPellmoreDlg::InitControls() {
    // The Reception box keeps its text line; the sync light, the reception list and the detailed
    // status controls are what disappear.
    HideReceptionControls();
    CPellmoreDlg::InitControls();
}

CHimawariCastLRITIngesterDlg::CHimawariCastLRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CHimawariCastPellmoreDlg(12, temporaryFolder, parent) {
    // OnInitDialog loads the stored settings through this object, and CIngesterDlg::InitControls
    // builds no tabs without it.
    ingester_ = std::make_unique<CHimawariCastLRITIngester>(temporaryFolder);
    presentationStatus_ = std::make_unique<CXRITPresentationLayerStatus>();
}

// Id 13 against 12 keeps the name and remembered layout apart from the LRIT page's.
CHimawariCastHRITIngesterDlg::CHimawariCastHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CHimawariCastPellmoreDlg(13, temporaryFolder, parent) {
    ingester_ = std::make_unique<CHimawariCastHRITIngester>(temporaryFolder);
    presentationStatus_ = std::make_unique<CXRITPresentationLayerStatus>();
}

}  // namespace halvarn
