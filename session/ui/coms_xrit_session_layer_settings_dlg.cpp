/*
 * Carries the decryptor along with the page's other values and opens the window that edits it.
 * GetValuesFrom and PutValuesInto copy it between the settings and decryptor_, so the settings
 * change only in PutValuesInto.
 */
#include "session/ui/coms_xrit_session_layer_settings_dlg.h"

#include <QCheckBox>

#include "session/gk2a_xrit_session_layer.h"
#include "session/ui/coms_xrit_decryption_settings_dlg.h"

namespace halvarn {

void CCOMSXRITSessionLayerSettingsDlg::GetValuesFrom(const CGK2AXRITSessionLayerSettings& settings) {
    CSessionLayerSettingsDlg::GetValuesFrom(settings);
    decryptor_.CopyFrom(settings.decryptor);
}

void CCOMSXRITSessionLayerSettingsDlg::PutValuesInto(CGK2AXRITSessionLayerSettings* settings) {
    if (!settings) return;
    CSessionLayerSettingsDlg::PutValuesInto(settings);
    settings->decryptor.CopyFrom(decryptor_);
}

// The base page's UpdateControlStates asks this for the button state.
bool CCOMSXRITSessionLayerSettingsDlg::IsDecryptionButtonEnabled() const {
    return !IsLocked() && GetControls().decrypt->isChecked();
}

void CCOMSXRITSessionLayerSettingsDlg::OnDecryptionSettings() {
    CCOMSXRITDecryptionSettingsDlg window(this);
    if (!stickyKey_.empty()) window.SetStickyKey(stickyRoot_, stickyKey_);
    window.SetDecryptor(decryptor_);
    const int result = runner_ ? runner_(window) : window.exec();
    // Any other result drops the window's copy, imported keys included.
    if (result != QDialog::Accepted) return;
    decryptor_.CopyFrom(window.GetDecryptor());
    NotifyChanged();
}

}  // namespace halvarn
