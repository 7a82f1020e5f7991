/*
 * Passes a map overlays folder chosen on a mission's settings page on to that mission's outputs.
 * Each BrowseMapOverlaysPath first runs the base page's version, which reports whether to go on,
 * and then gives the mission's list of outputs to HandOverMapOverlaysPath. The pages differ only
 * in their base class and in the list they pass, and they keep no state of their own.
 */
#include "missions/ui/mission_presentation_layer_settings_dlgs.h"

#include "missions/eumetcast_saf_presentation_layer.h"
#include "missions/mission_presentation_layers.h"
#include "missions/msg_presentation_layer.h"
#include "missions/mtg_fci_presentation_layer.h"

namespace halvarn {

CMSGXRITPresentationLayerSettingsDlg::CMSGXRITPresentationLayerSettingsDlg(QWidget* ownerPage, QWidget* parent) : CXRITPresentationLayerSettingsDlg(ownerPage, parent) {}

bool CMSGXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath() {
    // When the base page returns false, nothing is handed over and the caller gets false as well.
    // The base call has to come first, as its result decides whether there is a choice to pass on.
    // The other pages follow the same order.
    if (!CXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath()) return false;
    HandOverMapOverlaysPath(MSGXRITOverlayOutputs());
    return true;
}

CEUMETCastSAFPresentationLayerSettingsDlg::CEUMETCastSAFPresentationLayerSettingsDlg(QWidget* ownerPage, QWidget* parent) : CPresentationLayerSettingsDlg(ownerPage, parent) {}

bool CEUMETCastSAFPresentationLayerSettingsDlg::BrowseMapOverlaysPath() {
    // Derives from the plain page, so the call goes to CPresentationLayerSettingsDlg; there is no
    // xRIT step before the hand-over.
    if (!CPresentationLayerSettingsDlg::BrowseMapOverlaysPath()) return false;
    HandOverMapOverlaysPath(EUMETCastSAFOverlayOutputs());
    return true;
}

CGOESLRITPresentationLayerSettingsDlg::CGOESLRITPresentationLayerSettingsDlg(QWidget* ownerPage, QWidget* parent) : CXRITPresentationLayerSettingsDlg(ownerPage, parent) {}

bool CGOESLRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath() {
    if (!CXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath()) return false;
    HandOverMapOverlaysPath(GOESLRITOverlayOutputs());
    return true;
}

CGOESHRITPresentationLayerSettingsDlg::CGOESHRITPresentationLayerSettingsDlg(QWidget* ownerPage, QWidget* parent) : CXRITPresentationLayerSettingsDlg(ownerPage, parent) {}

bool CGOESHRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath() {
    if (!CXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath()) return false;
    // Takes the GOES LRIT list, so a change to that list affects both GOES pages.
    HandOverMapOverlaysPath(GOESLRITOverlayOutputs());
    return true;
}

CElectroXRITPresentationLayerSettingsDlg::CElectroXRITPresentationLayerSettingsDlg(QWidget* ownerPage, QWidget* parent) : CXRITPresentationLayerSettingsDlg(ownerPage, parent) {}

bool CElectroXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath() {
    if (!CXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath()) return false;
    HandOverMapOverlaysPath(ElectroXRITOverlayOutputs());
    return true;
}

CHimawariCastXRITPresentationLayerSettingsDlg::CHimawariCastXRITPresentationLayerSettingsDlg(QWidget* ownerPage, QWidget* parent) : CXRITPresentationLayerSettingsDlg(ownerPage, parent) {}

bool CHimawariCastXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath() {
    if (!CXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath()) return false;
    HandOverMapOverlaysPath(HimawariCastXRITOverlayOutputs());
    return true;
}

CGK2AXRITPresentationLayerSettingsDlg::CGK2AXRITPresentationLayerSettingsDlg(QWidget* ownerPage, QWidget* parent) : CXRITPresentationLayerSettingsDlg(ownerPage, parent) {}

bool CGK2AXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath() {
    if (!CXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath()) return false;
    // The list is named after COMS but serves this page too; an output added to it receives the
    // folder from either page.
    HandOverMapOverlaysPath(COMSXRITOverlayOutputs());
    return true;
}

CCOMSXRITPresentationLayerSettingsDlg::CCOMSXRITPresentationLayerSettingsDlg(QWidget* ownerPage, QWidget* parent) : CXRITPresentationLayerSettingsDlg(ownerPage, parent) {}

bool CCOMSXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath() {
    if (!CXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath()) return false;
    HandOverMapOverlaysPath(COMSXRITOverlayOutputs());
    return true;
}

CMTGFCIPresentationLayerSettingsDlg::CMTGFCIPresentationLayerSettingsDlg(QWidget* ownerPage, QWidget* parent) : CPresentationLayerSettingsDlg(ownerPage, parent) {}

bool CMTGFCIPresentationLayerSettingsDlg::BrowseMapOverlaysPath() {
    // Like the EUMETCast Other page, this one calls the plain base page and not the xRIT one.
    if (!CPresentationLayerSettingsDlg::BrowseMapOverlaysPath()) return false;
    HandOverMapOverlaysPath(MTGFCIOverlayOutputs());
    return true;
}

}  // namespace halvarn
