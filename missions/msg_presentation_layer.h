#pragma once
// The presentation layer of the EUMETCast LRIT and HRIT ingesters: the presentation layer
// with the MSG tree, its status copies and the outputs of the MSG file types (image data,
// GTS messages, texts, DCP messages, binary files), registered in the same order in its
// settings. Its data folder is "Images" below the default folder.
#include <memory>
#include <string>

#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"

namespace halvarn {

class CMSGXRITPresentationLayerSettings : public CPresentationLayerSettings {
public:
    CMSGXRITPresentationLayerSettings();
    std::string GetDefaultFolder() const override;
};

class CMSGXRITPresentationLayer : public CPresentationLayer {
public:
    explicit CMSGXRITPresentationLayer(const std::string& workingFolder = {});
    ~CMSGXRITPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

    // The file types and output-type ids of the layer, in the order the settings list them.
    static const std::vector<std::pair<int32_t, std::vector<int32_t>>>& OutputTable();
};

}  // namespace halvarn
