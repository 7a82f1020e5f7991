#pragma once
// The session layer of the "EUMETCast Other" ingester (SAF products, GOES-R files and other
// EUMETCast products): gzip- or bzip2-compressed files are replaced by their decompressed
// form under the decompressed name, extracted files are named by the file's format, and
// files are archived per format.
#include <string>

#include "session/session_layer.h"
#include "session/session_layer_settings.h"

namespace halvarn {

class CEUMETCastSAFSessionLayerSettings : public CSessionLayerSettings {
public:
    CEUMETCastSAFSessionLayerSettings();
    CEUMETCastSAFSessionLayerSettings(const CEUMETCastSAFSessionLayerSettings& other)
        : CEUMETCastSAFSessionLayerSettings() {
        CopyFrom(other);
    }
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
    // The base default folder with "Data/Other" beneath it (not created).
    std::string GetDefaultFolder() const override;
};

class CEUMETCastSAFSessionLayer : public CSessionLayer {
public:
    explicit CEUMETCastSAFSessionLayer(const std::string& workingFolder = {});
    ~CEUMETCastSAFSessionLayer() override;

    bool Decompress(CSessionLayerJob& job, bool proceed) override;
    // "txt", "grb", "bufr", "hdf", "hrit", "xml", "nc" by format code 0..6; otherwise none.
    std::string GetKindWord(CSessionLayerJob& job) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

}  // namespace halvarn
