#pragma once
// The presentation layer of the EUMETCast MTG LI ingester: a plain tree (one product per
// lightning file, no previews of its own) and the outputs of its file types (the lightning
// database and the raw file output), registered in the same order in its settings. Previews
// of the layer are archived once (not overwritten). Its data folder is "Images" below the
// default folder.
#include <memory>
#include <string>

#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/presentation_layer_status.h"

namespace halvarn {

// None of the lightning outputs takes the overlay folder: a copy is the base copy.
class CMTGLIPresentationLayerSettings : public CPresentationLayerSettings {
public:
    CMTGLIPresentationLayerSettings();
    std::string GetDefaultFolder() const override { return MissionDataFolder(); }
};

// Its tree copy is a plain tree that keeps previous times.
class CMTGLIPresentationLayerStatus : public CPresentationLayerStatus {
public:
    CMTGLIPresentationLayerStatus();
};

class CMTGLIPresentationLayer : public CPresentationLayer {
public:
    explicit CMTGLIPresentationLayer(const std::string& workingFolder = {});
    ~CMTGLIPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

// The file types and output-type ids of the layer, in the order the settings page lists them.
const MissionTable& MTGLIFileTypes();

}  // namespace halvarn
