#pragma once
// The settings of every presentation layer ("Output" under the ingester's key): the preview
// width, the map overlays drawn on previews, whether previews are archived beside the data
// files, and the layer's whole output configuration (sub-key "Outputs").
//
// Mission presentation layers derive from it: their constructor registers the file types
// and output kinds of the mission in `outputs` (GetOrAddType / GetOrAddOutput), then calls
// ApplyDefaultOutputPaths; they override GetDefaultFolder with the mission's data folder.
#include <cstdint>

#include "navigation/overlays.h"
#include "layers/layer_settings.h"
#include "presentation/output_settings.h"

namespace halvarn {

class CPresentationLayerSettings : public CLayerSettings {
public:
    CPresentationLayerSettings();
    CPresentationLayerSettings(const CPresentationLayerSettings&) = delete;
    CPresentationLayerSettings& operator=(const CPresentationLayerSettings& other) {
        CopyFrom(other);
        return *this;
    }

    void SetDefaults() override { ResetValues(true); }
    // With includeBase the layer settings too; the outputs keep their registered types.
    void ResetValues(bool includeBase);
    // Every registered output's default path becomes the data folder (GetDefaultFolder),
    // its default archive that folder's "Archive".
    void ApplyDefaultOutputPaths();

    uint32_t previewWidth = 800;
    COverlays previewOverlays;
    bool archivePreviews = true;
    CDataOutputSettingsArray outputs;

protected:
    void DescribeValues(CSettingsValues& values) override;
};

}  // namespace halvarn
