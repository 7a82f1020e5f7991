#pragma once
// The session layer of the EUMETCast LRIT and HRIT ingesters: MSG image segments are
// decompressed by the data field representation of their segment identification record
// (JPEG, T4, wavelet), and the MSG file types get their own raw archives and extension words.
// MSG files are not decrypted here.
#include <string>

#include "session/xrit_session_layer.h"

namespace halvarn {

class CMSGXRITSessionLayerSettings : public CXRITSessionLayerSettings {
public:
    CMSGXRITSessionLayerSettings();
    CMSGXRITSessionLayerSettings(const CMSGXRITSessionLayerSettings& other) : CMSGXRITSessionLayerSettings() {
        CopyFrom(other);
    }
    void SetDefaults() override;

    // Kept for the settings pages; no processing step reads them.
    bool useDecryptionKey = false;
    std::string decryptionKeyPort;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CMSGXRITSessionLayer : public CXRITSessionLayer {
public:
    explicit CMSGXRITSessionLayer(const std::string& workingFolder = {});
    ~CMSGXRITSessionLayer() override;

    // Result 220 and the file under its decompressed name; 230 and the compressed file kept
    // when the data cannot be decompressed or written.
    bool Decompress(CSessionLayerJob& job, bool proceed) override;
    // "prologue", "epilogue", "dcp", "bin" for the MSG types 128, 129, 130, 144; else the xRIT words.
    std::string GetKindWord(CSessionLayerJob& job) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

}  // namespace halvarn
