#pragma once
// The base of every xRIT session layer: the settings keep the xRIT data under "Data/XRIT" with
// the archives of unknown and image data files, and extracted files are named by file type.
#include <string>

#include "session/session_layer.h"
#include "session/session_layer_settings.h"

namespace halvarn {

class CXRITSessionLayerSettings : public CSessionLayerSettings {
public:
    CXRITSessionLayerSettings();
    CXRITSessionLayerSettings(const CXRITSessionLayerSettings& other) : CXRITSessionLayerSettings() {
        CopyFrom(other);
    }
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
    // The base default folder with "Data/XRIT" beneath it (not created).
    std::string GetDefaultFolder() const override;
};

class CXRITSessionLayer : public CSessionLayer {
public:
    explicit CXRITSessionLayer(const std::string& workingFolder = {});
    ~CXRITSessionLayer() override;
    // "image", "gts", "txt", "ekm" by file type 0..3; otherwise none.
    std::string GetKindWord(CSessionLayerJob& job) override;
};

}  // namespace halvarn
