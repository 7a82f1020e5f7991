#pragma once
// The session layer of the EUMETCast MTG LI ingester: the lightning files need no decryption
// and no decompression by the system, so it archives them per file type and hands them on;
// extracted files are named by their extension, as the imager's are.
#include <string>

#include "session/session_layer.h"
#include "session/session_layer_settings.h"

namespace halvarn {

// Default folder "Data/LI"; one raw archive per file type.
class CMTGLISessionLayerSettings : public CSessionLayerSettings {
public:
    CMTGLISessionLayerSettings();
    CMTGLISessionLayerSettings(const CMTGLISessionLayerSettings& other) : CMTGLISessionLayerSettings() {
        CopyFrom(other);
    }
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
    std::string GetDefaultFolder() const override;
};

class CMTGLISessionLayer : public CSessionLayer {
public:
    explicit CMTGLISessionLayer(const std::string& workingFolder = {});
    ~CMTGLISessionLayer() override;

    // The extension of the file's name ("nc" for ".nc"); none without one.
    std::string GetKindWord(CSessionLayerJob& job) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

}  // namespace halvarn
