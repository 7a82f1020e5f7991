#pragma once
// The session layer of the GK-2A LRIT, HRIT and UHRIT ingesters: files are deciphered with the
// key table of the settings and JPEG or JPEG 2000 images decompressed in place. A file whose
// key number has no key in the table is archived as it came (still enciphered) and not handed
// up, with one log line per key number and day, so that it can be deciphered once the keys are
// imported.
#include <cstdint>
#include <map>
#include <string>

#include "session/coms_xrit_decryptor.h"
#include "session/xrit_session_layer.h"

namespace halvarn {

class CGK2AXRITSessionLayerSettings : public CXRITSessionLayerSettings {
public:
    CGK2AXRITSessionLayerSettings();
    CGK2AXRITSessionLayerSettings(const CGK2AXRITSessionLayerSettings& other) : CGK2AXRITSessionLayerSettings() {
        CopyFrom(other);
    }
    void SetDefaults() override;

    // Kept under the sub-key "Decryptor" of the layer's key.
    CCOMSXRITDecryptor decryptor;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

class CGK2AXRITSessionLayer : public CXRITSessionLayer {
public:
    explicit CGK2AXRITSessionLayer(const std::string& workingFolder = {});
    ~CGK2AXRITSessionLayer() override;

    bool ProcessFile(CSessionLayerJob& job, std::string* archivedPath, bool proceed) override;
    bool Decrypt(CSessionLayerJob& job, bool proceed) override;
    // Compression code 1 or 2: JPEG; 3: JPEG 2000; other codes are left alone.
    bool Decompress(CSessionLayerJob& job, bool proceed) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

    CGK2AXRITSessionLayerSettings& GK2ASettings();

private:
    // Archives an enciphered file without a key by type; logs once per key number and day.
    bool KeepEnciphered(CSessionLayerJob& job, uint32_t keyNumber, std::string* archivedPath);

    std::map<uint16_t, int64_t> m_missingKeyLogged;  // key number -> day last logged
};

}  // namespace halvarn
