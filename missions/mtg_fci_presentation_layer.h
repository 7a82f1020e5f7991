#pragma once
// The presentation layer of the EUMETCast MTG FCI ingester: the MTG FCI tree and the outputs of
// its file types (image chunks, repeat-cycle trailers, netCDF, BUFR, GRIB and CAP products),
// registered in the same order in its settings. Previews of the layer are archived once (not
// overwritten). Its data folder is "Images" below the default folder.
#include <memory>
#include <string>

#include "presentation/xrit_presentation_layer.h"

namespace halvarn {

// The xRIT family's settings give the data folder and the registration from a table.
class CMTGFCIPresentationLayerSettings : public CXRITPresentationLayerSettings {
public:
    CMTGFCIPresentationLayerSettings();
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
};

// The file types and output-type ids of the layer, in the order the settings page lists them.
const MissionTable& MTGFCIFileTypes();

}  // namespace halvarn
