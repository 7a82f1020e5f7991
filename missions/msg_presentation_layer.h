#pragma once
// The presentation layer of the EUMETCast LRIT and HRIT ingesters, a member of the xRIT
// family: the MSG tree and the outputs of the MSG file types (image data, GTS messages, texts,
// DCP messages, binary files), registered in the same order in its settings. Its data folder
// is "Images" below the default folder; every copy of its settings hands the overlay folder
// to the projected outputs and to the Tolma image output of image data.
#include <memory>
#include <string>

#include "presentation/xrit_presentation_layer.h"

namespace halvarn {

class CMSGXRITPresentationLayerSettings : public CXRITPresentationLayerSettings {
public:
    CMSGXRITPresentationLayerSettings();
    CSettings& CopyFrom(const CSettings& other) override;
};

class CMSGXRITPresentationLayer : public CXRITPresentationLayer {
public:
    explicit CMSGXRITPresentationLayer(const std::string& workingFolder = {});
    ~CMSGXRITPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

// The file types and output-type ids of the layer, in the order the settings page lists them.
const MissionTable& MSGXRITFileTypes();
// The MSG output that draws overlays from the layer's overlay folder besides the projected ones.
const MissionTable& MSGXRITOverlayOutputs();

}  // namespace halvarn
