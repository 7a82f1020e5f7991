/*
 * Runs the base page's folder choice first and, only if a folder was chosen, hands it to the
 * outputs listed by XRITProjectedOverlayOutputs; a cancelled choice changes none of them.
 */
#include "presentation/ui/xrit_presentation_layer_settings_dlg.h"

#include "presentation/xrit_presentation_layer.h"

namespace halvarn {

CXRITPresentationLayerSettingsDlg::CXRITPresentationLayerSettingsDlg(QWidget* ownerPage, QWidget* parent)
    : CPresentationLayerSettingsDlg(ownerPage, parent) {}

bool CXRITPresentationLayerSettingsDlg::BrowseMapOverlaysPath() {
    if (!CPresentationLayerSettingsDlg::BrowseMapOverlaysPath()) return false;
    HandOverMapOverlaysPath(XRITProjectedOverlayOutputs());
    return true;
}

}  // namespace halvarn
