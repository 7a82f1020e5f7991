// The pages of the EUMETCast ingesters: files from the DVB receiver's folders, so no data link
// layer and no reception controls.
#include "app/mission_ingesters.h"
#include "app/ui/mission_ingester_dlgs.h"
#include "missions/eumetcast_saf_presentation_layer.h"
#include "missions/msg_presentation_layer.h"
#include "missions/msg_session_layer.h"
#include "missions/mtg_fci_presentation_layer.h"
#include "missions/mtg_fci_session_layer.h"
#include "missions/mtg_li_presentation_layer.h"
#include "missions/mtg_li_session_layer.h"
#include "pipeline/ui/data_link_settings_dlg.h"
#include "presentation/available_data.h"
#include "missions/ui/mission_presentation_layer_settings_dlgs.h"
#include "presentation/ui/presentation_layer_settings_dlg.h"
#include "presentation/xrit_presentation_layer.h"
#include "session/saf_session_layer.h"
#include "transport/ui/transport_layer_settings_dlg.h"

namespace halvarn {

// Prepares the operator pages of the EUMETCast ingesters: the constructors choose the ingester,
// settings copies, status copy and settings pages that CIngesterDlg then works with. Stored
// settings are loaded and the tabs built later, when the dialog is initialised, and objects still
// empty then get default classes. The LRIT and HRIT pages share what this constructor makes, while
// the SAF and MTG pages fill in their own set. Products reach the SAF and FCI pages through
// UpdateLatestData, which tries a preview by type code and then hands over to the base.
CEUMETCastIngesterDlg::CEUMETCastIngesterDlg(int id, const std::string& temporaryFolder, QWidget* parent)
    : CPellmoreDlg(id, temporaryFolder, parent) {
    sessionSettings_ = std::make_unique<CMSGXRITSessionLayerSettings>();
    presentationSettings_ = std::make_unique<CMSGXRITPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CDVBDataLinkLayerSettingsDlg>();
    transportPage_ = MakePage<CDVBTransportLayerSettingsDlg>();
    presentationPage_ = MakePage<CMSGXRITPresentationLayerSettingsDlg>();
}

void CEUMETCastIngesterDlg::InitControls() {
    HideReceptionControls();
    CPellmoreDlg::InitControls();
}

// The id decides more than the tab: CIngesterDlg derives the ingester's name from it, which goes
// into alarms, questions and the registry path of the remembered splitter sizes.
CEUMETCastLRITIngesterDlg::CEUMETCastLRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CEUMETCastIngesterDlg(1, temporaryFolder, parent) {
    ingester_ = std::make_unique<CEUMETCastLRITIngester>(temporaryFolder);
    presentationStatus_ = std::make_unique<CXRITPresentationLayerStatus>();
}

// Differs from the LRIT page only in the id and the ingester class.
CEUMETCastHRITIngesterDlg::CEUMETCastHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CEUMETCastIngesterDlg(2, temporaryFolder, parent) {
    ingester_ = std::make_unique<CEUMETCastHRITIngester>(temporaryFolder);
    presentationStatus_ = std::make_unique<CXRITPresentationLayerStatus>();
}

// ---- EUMETCast Other ------------------------------------------------------------------------

CEUMETCastSAFIngesterDlg::CEUMETCastSAFIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CIngesterDlg(3, temporaryFolder, parent) {
    ingester_ = std::make_unique<CEUMETCastSAFIngester>(temporaryFolder);
    presentationStatus_ = std::make_unique<CEUMETCastSAFPresentationLayerStatus>();
    // No session page is made here, so CreateDefaultPages chooses one by the ingester's session
    // layer: the xRIT page for a CXRITSessionLayer, else the general one.
    sessionSettings_ = std::make_unique<CEUMETCastSAFSessionLayerSettings>();
    presentationSettings_ = std::make_unique<CEUMETCastSAFPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CDVBDataLinkLayerSettingsDlg>();
    transportPage_ = MakePage<CDVBTransportLayerSettingsDlg>();
    presentationPage_ = MakePage<CEUMETCastSAFPresentationLayerSettingsDlg>();
}

void CEUMETCastSAFIngesterDlg::InitControls() {
    // Has to precede the base call, which writes the reception line: with noReception_ set, that
    // line names the source folder instead of asking the data link layer.
    HideReceptionControls();
    CIngesterDlg::InitControls();
}

// Texts (type 0) and reports (5) as text, pictures (7) as pictures; type 6 carries pictures
// only on service 2.
bool CEUMETCastSAFIngesterDlg::UpdateLatestData(CAvailableDataProduct* product, bool pictureShown, bool textShown) {
    if (product) {
        switch (product->m_nTypeCode) {
        case 0:
        case 5:
            textShown = LoadTextPreview(product);
            break;
        case 7:
            pictureShown = LoadPicturePreview(product);
            break;
        case 6:
            // For example, type 6 with service 3 loads nothing and leaves pictureShown as the
            // caller passed it.
            if (product->m_nServiceCode == 2) pictureShown = LoadPicturePreview(product);
            break;
        default:
            break;
        }
    }
    // Reached for a null product too, with both flags unchanged; otherwise the base learns from
    // them what was already previewed.
    return CIngesterDlg::UpdateLatestData(product, pictureShown, textShown);
}

// ---- MTG ------------------------------------------------------------------------------------

CEUMETCastMTGFCIIngesterDlg::CEUMETCastMTGFCIIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CIngesterDlg(18, temporaryFolder, parent) {
    ingester_ = std::make_unique<CEUMETCastMTGFCIIngester>(temporaryFolder);
    presentationStatus_ = std::make_unique<CMTGFCIPresentationLayerStatus>();
    sessionSettings_ = std::make_unique<CMTGFCISessionLayerSettings>();
    presentationSettings_ = std::make_unique<CMTGFCIPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CDVBDataLinkLayerSettingsDlg>();
    transportPage_ = MakePage<CDVBTransportLayerSettingsDlg>();
    presentationPage_ = MakePage<CMTGFCIPresentationLayerSettingsDlg>();
}

void CEUMETCastMTGFCIIngesterDlg::InitControls() {
    HideReceptionControls();
    CIngesterDlg::InitControls();
}

bool CEUMETCastMTGFCIIngesterDlg::UpdateLatestData(CAvailableDataProduct* product, bool pictureShown,
                                                   bool textShown) {
    // Type codes are read per ingester: 0 is a picture here but text on the SAF page. Other types
    // go to the base with the caller's flags.
    if (product && product->m_nTypeCode == 0) pictureShown = LoadPicturePreview(product);
    return CIngesterDlg::UpdateLatestData(product, pictureShown, textShown);
}

CEUMETCastMTGLIIngesterDlg::CEUMETCastMTGLIIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CIngesterDlg(19, temporaryFolder, parent) {
    ingester_ = std::make_unique<CEUMETCastMTGLIIngester>(temporaryFolder);
    presentationStatus_ = std::make_unique<CMTGLIPresentationLayerStatus>();
    sessionSettings_ = std::make_unique<CMTGLISessionLayerSettings>();
    // The copy keeps the LI class although the page below is the general one, so values that page
    // does not show still have a place between reading from the layer and applying.
    presentationSettings_ = std::make_unique<CMTGLIPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CDVBDataLinkLayerSettingsDlg>();
    transportPage_ = MakePage<CDVBTransportLayerSettingsDlg>();
    presentationPage_ = MakePage<CPresentationLayerSettingsDlg>();
}

void CEUMETCastMTGLIIngesterDlg::InitControls() {
    HideReceptionControls();
    CIngesterDlg::InitControls();
}

}  // namespace halvarn
