#pragma once
// The generic xRIT presentation layer family: the settings of every xRIT mission (data folder
// "Images" below the default folder, file types and outputs registered from the mission's
// table, the overlay folder handed to the projected outputs of image data on every copy), its
// status (with a light copy of an xRIT tree) and the layer. Previews of xRIT layers change
// after they were archived (later segments), so archived previews are overwritten.
#include <memory>
#include <string>

#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/presentation_layer_status.h"

namespace halvarn {

class CXRITPresentationLayerSettings : public CPresentationLayerSettings {
public:
    // The base copy, then the preview overlays folder into the projected outputs.
    CSettings& CopyFrom(const CSettings& other) override;
    // The default folder joined with "Images".
    std::string GetDefaultFolder() const override { return MissionDataFolder(); }
};

// The outputs of every xRIT mission that draw overlays from the layer's overlay folder: the
// projected outputs of image data (6110 to 6140).
const MissionTable& XRITProjectedOverlayOutputs();

class CXRITPresentationLayerStatus : public CPresentationLayerStatus {
public:
    CXRITPresentationLayerStatus();
};

class CXRITPresentationLayer : public CPresentationLayer {
public:
    explicit CXRITPresentationLayer(const std::string& workingFolder = {});
    ~CXRITPresentationLayer() override;
};

}  // namespace halvarn
