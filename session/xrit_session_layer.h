#pragma once
// The session layer of the xRIT ingesters: the base steps (decryption, archiving,
// decompression, extraction) with the xRIT folders and extension words. Mission layers add
// their decompression and their own file types.
#include <string>

#include "session/session_layer.h"
#include "session/session_layer_settings.h"

namespace halvarn {

// Folders below "Data/XRIT" of the default data folder ("Compressed", "Extracted", "Archive").
class CXRITSessionLayerSettings : public CSessionLayerSettings {
public:
    CXRITSessionLayerSettings();
    CXRITSessionLayerSettings(const CXRITSessionLayerSettings& other) : CXRITSessionLayerSettings() {
        CopyFrom(other);
    }
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
    std::string GetDefaultFolder() const override;
};

class CXRITSessionLayer : public CSessionLayer {
public:
    explicit CXRITSessionLayer(const std::string& workingFolder = {});
    ~CXRITSessionLayer() override;

    // "image", "gts", "txt", "ekm" for the xRIT file types 0 to 3; otherwise none.
    std::string GetKindWord(CSessionLayerJob& job) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

}  // namespace halvarn
