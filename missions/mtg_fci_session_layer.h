#pragma once
// The session layer of the EUMETCast MTG FCI ingester: the files need no decryption and no
// decompression by the system (the netCDF library reads the compressed counts itself), so it
// archives them per file type and hands them on; extracted files are named by their extension.
#include <string>

#include "session/session_layer.h"
#include "session/session_layer_settings.h"

namespace halvarn {

// Default folder "Data/FCI"; one raw archive per file type.
class CMTGFCISessionLayerSettings : public CSessionLayerSettings {
public:
    CMTGFCISessionLayerSettings();
    CMTGFCISessionLayerSettings(const CMTGFCISessionLayerSettings& other) : CMTGFCISessionLayerSettings() {
        CopyFrom(other);
    }
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
    std::string GetDefaultFolder() const override;
};

class CMTGFCISessionLayer : public CSessionLayer {
public:
    explicit CMTGFCISessionLayer(const std::string& workingFolder = {});
    ~CMTGFCISessionLayer() override;

    // The extension of the file's name ("nc" for ".nc"); none without one.
    std::string GetKindWord(CSessionLayerJob& job) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

}  // namespace halvarn
