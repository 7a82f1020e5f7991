#pragma once
// The session layer of the Electro LRIT and HRIT ingesters: image segments are decompressed by
// the data field representation of their segment identification record (JPEG, T4, wavelet)
// into the name whose next-to-last character is "_", and the repeat-cycle prologue and
// epilogue get raw archives and words of their own.
#include <string>

#include "session/xrit_session_layer.h"

namespace halvarn {

class CElectroXRITSessionLayerSettings : public CXRITSessionLayerSettings {
public:
    CElectroXRITSessionLayerSettings();
    CElectroXRITSessionLayerSettings(const CElectroXRITSessionLayerSettings& other)
        : CElectroXRITSessionLayerSettings() {
        CopyFrom(other);
    }
};

class CElectroXRITSessionLayer : public CXRITSessionLayer {
public:
    explicit CElectroXRITSessionLayer(const std::string& workingFolder = {});
    ~CElectroXRITSessionLayer() override;
    // Result 220 and the file under its decompressed name; 230 and the compressed file kept
    // when the data cannot be decompressed or written.
    bool Decompress(CSessionLayerJob& job, bool proceed) override;
    // "prologue" and "epilogue" for types 128 and 129; else the xRIT words.
    std::string GetKindWord(CSessionLayerJob& job) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

}  // namespace halvarn
