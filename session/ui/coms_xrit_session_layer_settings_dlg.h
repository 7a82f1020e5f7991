#pragma once
// The session page of the GK-2A ingesters: the xRIT page with the decryptor as a page value
// and "Decryption settings...", which edits a copy of it in the decryption window and takes
// the copy back only after OK.
#include <functional>
#include <string>

#include "session/coms_xrit_decryptor.h"
#include "session/ui/session_layer_settings_dlg.h"

namespace halvarn {

class CCOMSXRITDecryptionSettingsDlg;
class CGK2AXRITSessionLayerSettings;

class CCOMSXRITSessionLayerSettingsDlg : public CXRITSessionLayerSettingsDlg {
    Q_OBJECT
public:
    using CXRITSessionLayerSettingsDlg::CXRITSessionLayerSettingsDlg;

    CCOMSXRITDecryptor& GetDecryptor() { return decryptor_; }
    // The transfer of the GK-2A settings, decryptor included.
    void GetValuesFrom(const CGK2AXRITSessionLayerSettings& settings);
    void PutValuesInto(CGK2AXRITSessionLayerSettings* settings);

    // Runs the decryption window modally and answers its result; tests replace it.
    using WindowRunner = std::function<int(CCOMSXRITDecryptionSettingsDlg& window)>;
    void SetWindowRunner(WindowRunner runner) { runner_ = std::move(runner); }
    // The application's placement key, under which the window remembers where it was.
    void SetWindowStickyKey(HKEY root, const std::string& key) {
        stickyRoot_ = root;
        stickyKey_ = key;
    }
    void OnDecryptionSettings() override;

protected:
    bool IsDecryptionButtonEnabled() const override;

private:
    CCOMSXRITDecryptor decryptor_;
    WindowRunner runner_;
    HKEY stickyRoot_{};
    std::string stickyKey_;
};

}  // namespace halvarn
