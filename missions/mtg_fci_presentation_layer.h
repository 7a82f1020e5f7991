#pragma once
// The presentation layer of the EUMETCast MTG FCI ingester: the MTG FCI tree and the outputs of
// its file types (image chunks, repeat-cycle trailers, netCDF, BUFR, GRIB and CAP products),
// registered in the same order in its settings. Previews of the layer are archived once (not
// overwritten). Its data folder is "Images" below the default folder; every copy of its
// settings hands the overlay folder to the Tolma image output of image data.
#include <memory>
#include <string>

#include "presentation/presentation_layer.h"
#include "presentation/presentation_layer_settings.h"
#include "presentation/presentation_layer_status.h"

namespace halvarn {

class CMTGFCIPresentationLayerSettings : public CPresentationLayerSettings {
public:
    CMTGFCIPresentationLayerSettings();
    CSettings& CopyFrom(const CSettings& other) override;
    std::string GetDefaultFolder() const override { return MissionDataFolder(); }
};

// Its tree copy is an MTG FCI tree.
class CMTGFCIPresentationLayerStatus : public CPresentationLayerStatus {
public:
    CMTGFCIPresentationLayerStatus();
};

class CMTGFCIPresentationLayer : public CPresentationLayer {
public:
    explicit CMTGFCIPresentationLayer(const std::string& workingFolder = {});
    ~CMTGFCIPresentationLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
    // Files the chunk and produces its outputs; the chunk's counts are let go afterwards.
    bool ProcessJob(CLayerJob* job, bool result) override;
};

// The file types and output-type ids of the layer, in the order the settings page lists them.
const MissionTable& MTGFCIFileTypes();
// The output that draws overlays from the layer's overlay folder: the Tolma image output of
// image data (its projected outputs take none).
const MissionTable& MTGFCIOverlayOutputs();

}  // namespace halvarn
