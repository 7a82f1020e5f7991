#pragma once
// The base of every xRIT session layer: the settings keep the xRIT data under "Data/XRIT" with
// the archives of unknown and image data files, and extracted files are named by file type.
#include <cstdint>
#include <memory>
#include <string>

#include "session/session_layer.h"
#include "session/session_layer_settings.h"

namespace halvarn {

class CCompressedData;
class CXRITFile;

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

protected:
    // The decompressor of an image segment's data field representation (1 JPEG, 2 T4,
    // 3 wavelet); null for the others, which stay as they are.
    static std::unique_ptr<CCompressedData> NewSegmentDecompressor(uint8_t representation);
    // Decompresses the file's data field within the working settings' limit; a failure is
    // logged and marked on the job.
    bool DecompressDataField(CSessionLayerJob& job, CCompressedData& data, CXRITFile& file);
};

}  // namespace halvarn
