#pragma once
// The presentation layer of the EUMETCast Other ingester: the "Other" tree and the outputs of
// its thirteen file types, registered in the same order in its settings (the order the
// settings page lists them). Previews of the layer are archived once (not overwritten). Its
// data folder is "Images" below the default folder; every copy of its settings hands the
// overlay folder to the image output of netCDF data.
#include <memory>
#include <string>

#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/presentation_layer_status.h"

namespace halvarn {

class CEUMETCastSAFPresentationLayerSettings : public CPresentationLayerSettings {
public:
    CEUMETCastSAFPresentationLayerSettings();
    CSettings& CopyFrom(const CSettings& other) override;
    std::string GetDefaultFolder() const override { return MissionDataFolder(); }
};

// Its tree copy is an "Other" tree.
class CEUMETCastSAFPresentationLayerStatus : public CPresentationLayerStatus {
public:
    CEUMETCastSAFPresentationLayerStatus();
};

class CEUMETCastSAFPresentationLayer : public CPresentationLayer {
public:
    explicit CEUMETCastSAFPresentationLayer(const std::string& workingFolder = {});
    ~CEUMETCastSAFPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

// The file types and output-type ids of the layer, in the order the settings page lists them.
const MissionTable& EUMETCastSAFFileTypes();
// The output that draws overlays from the layer's overlay folder: the image output of netCDF data.
const MissionTable& EUMETCastSAFOverlayOutputs();

}  // namespace halvarn
