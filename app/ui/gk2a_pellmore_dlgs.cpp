// The pages of the GK-2A ingesters and the COMS page: received streams whose files are
// enciphered, with the decryption keys edited on the session page.
//
// The keys are secrets: they pass between the session page and the settings copy as whole
// decryptor records and are never written to the log, a status text or a settings file.
#include "app/mission_ingesters.h"
#include "app/ui/mission_ingester_dlgs.h"
#include "missions/mission_presentation_layers.h"
#include "pipeline/ccsds_data_link_settings.h"
#include "pipeline/ingester.h"
#include "pipeline/ui/data_link_settings_dlg.h"
#include "presentation/available_data.h"
#include "missions/ui/mission_presentation_layer_settings_dlgs.h"
#include "presentation/xrit_presentation_layer.h"
#include "session/gk2a_xrit_session_layer.h"
#include "session/ui/coms_xrit_session_layer_settings_dlg.h"

namespace halvarn {

namespace {

struct KeyHolders {
    CGK2AXRITSessionLayerSettings* copy;
    CCOMSXRITSessionLayerSettingsDlg* page;
};

KeyHolders Holders(CLayerSettings* copy, CSessionLayerSettingsDlg* page) {
    return {dynamic_cast<CGK2AXRITSessionLayerSettings*>(copy), dynamic_cast<CCOMSXRITSessionLayerSettingsDlg*>(page)};
}

// The page's keys into the copy, before the base hands the copy to the ingester.
void KeysFromPage(KeyHolders holders) {
    if (!holders.copy || !holders.page) return;
    holders.page->ReadValues();
    holders.copy->decryptor.CopyFrom(holders.page->GetDecryptor());
}

// The layer's keys into the copy and the page, before the base shows the other values.
void KeysToPage(CIngester* ingester, KeyHolders holders) {
    if (!ingester || !holders.copy || !holders.page) return;
    ingester->GetSessionLayerSettings(holders.copy, false, nullptr);
    holders.page->GetDecryptor().CopyFrom(holders.copy->decryptor);
}

}  // namespace

// ---- GK-2A ----------------------------------------------------------------------------------

CGK2APellmoreDlg::CGK2APellmoreDlg(int id, const std::string& temporaryFolder, QWidget* parent)
    : CCCSDSIngesterDlg(id, temporaryFolder, parent) {
    presentationStatus_ = std::make_unique<CXRITPresentationLayerStatus>();
    sessionSettings_ = std::make_unique<CGK2AXRITSessionLayerSettings>();
    sessionPage_ = MakePage<CCOMSXRITSessionLayerSettingsDlg>();
    presentationPage_ = MakePage<CGK2AXRITPresentationLayerSettingsDlg>();
}

CGK2APellmoreDlg::~CGK2APellmoreDlg() { Shutdown(); }

void CGK2APellmoreDlg::ApplySettings() {
    KeysFromPage(Holders(sessionSettings_.get(), sessionPage_));
    CCCSDSIngesterDlg::ApplySettings();
}

void CGK2APellmoreDlg::ShowSettings() {
    KeysToPage(ingester_.get(), Holders(sessionSettings_.get(), sessionPage_));
    CCCSDSIngesterDlg::ShowSettings();
}

// Type 255 (the mission's own images) as a picture, before the xRIT rule.
bool CGK2APellmoreDlg::UpdateLatestData(CAvailableDataProduct* product, bool pictureShown, bool textShown) {
    if (product && product->m_nTypeCode == 255)
        return CIngesterDlg::UpdateLatestData(product, LoadPicturePreview(product), textShown);
    return CCCSDSIngesterDlg::UpdateLatestData(product, pictureShown, textShown);
}

CGK2ALRITIngesterDlg::CGK2ALRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CGK2APellmoreDlg(15, temporaryFolder, parent) {
    ingester_ = std::make_unique<CGK2ALRITIngester>(temporaryFolder);
    dataLinkSettings_ = std::make_unique<CGK2ALRITDataLinkLayerSettings>();
    presentationSettings_ = std::make_unique<CGK2AXRITPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CGK2ALRITDataLinkLayerSettingsDlg>();
}

CGK2AHRITIngesterDlg::CGK2AHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CGK2APellmoreDlg(16, temporaryFolder, parent) {
    ingester_ = std::make_unique<CGK2AHRITIngester>(temporaryFolder);
    dataLinkSettings_ = std::make_unique<CGK2AHRITDataLinkLayerSettings>();
    presentationSettings_ = std::make_unique<CGK2AXRITPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CGK2AHRITDataLinkLayerSettingsDlg>();
}

CGK2AUHRITIngesterDlg::CGK2AUHRITIngesterDlg(const std::string& temporaryFolder, QWidget* parent)
    : CGK2APellmoreDlg(17, temporaryFolder, parent) {
    ingester_ = std::make_unique<CGK2AUHRITIngester>(temporaryFolder);
    dataLinkSettings_ = std::make_unique<CGK2AUHRITDataLinkLayerSettings>();
    presentationSettings_ = std::make_unique<CGK2AUHRITPresentationLayerSettings>();
    dataLinkPage_ = MakePage<CGK2AUHRITDataLinkLayerSettingsDlg>();
}

// ---- COMS -----------------------------------------------------------------------------------

// The COMS session settings are the GK-2A record: the same values and key table.
CCOMSPellmoreDlg::CCOMSPellmoreDlg(int id, const std::string& temporaryFolder, QWidget* parent)
    : CCCSDSIngesterDlg(id, temporaryFolder, parent) {
    presentationStatus_ = std::make_unique<CXRITPresentationLayerStatus>();
    sessionSettings_ = std::make_unique<CGK2AXRITSessionLayerSettings>();
    presentationSettings_ = std::make_unique<CCOMSXRITPresentationLayerSettings>();
    sessionPage_ = MakePage<CCOMSXRITSessionLayerSettingsDlg>();
    presentationPage_ = MakePage<CCOMSXRITPresentationLayerSettingsDlg>();
}

CCOMSPellmoreDlg::~CCOMSPellmoreDlg() { Shutdown(); }

void CCOMSPellmoreDlg::ApplySettings() {
    KeysFromPage(Holders(sessionSettings_.get(), sessionPage_));
    CCCSDSIngesterDlg::ApplySettings();
}

void CCOMSPellmoreDlg::ShowSettings() {
    KeysToPage(ingester_.get(), Holders(sessionSettings_.get(), sessionPage_));
    CCCSDSIngesterDlg::ShowSettings();
}

// The COMS image types as pictures, before the xRIT rule.
bool CCOMSPellmoreDlg::UpdateLatestData(CAvailableDataProduct* product, bool pictureShown, bool textShown) {
    if (product) {
        switch (product->m_nTypeCode) {
        case 128:
        case 130:
        case 131:
        case 132:
        case 255:
            return CIngesterDlg::UpdateLatestData(product, LoadPicturePreview(product), textShown);
        default:
            break;
        }
    }
    return CCCSDSIngesterDlg::UpdateLatestData(product, pictureShown, textShown);
}

}  // namespace halvarn
