#pragma once
// The presentation layer of the EUMETCast Other ingester: the "Other" tree and the outputs of
// its thirteen file types, registered in the same order in its settings (the order the
// settings page lists them). Previews of the layer are archived once (not overwritten). Its
// data folder is "Images" below the default folder.
#include <memory>
#include <string>

#include "presentation/xrit_presentation_layer.h"

namespace halvarn {

// The xRIT family's settings give the data folder and the registration from a table.
class CEUMETCastSAFPresentationLayerSettings : public CXRITPresentationLayerSettings {
public:
    CEUMETCastSAFPresentationLayerSettings();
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

}  // namespace halvarn
