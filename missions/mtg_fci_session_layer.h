#pragma once
// The session layer of the EUMETCast MTG FCI ingester: archives the imager's files per file type
// and hands them on (missions/mtg_session_layer.h).
#include <memory>
#include <string>

#include "missions/mtg_session_layer.h"

namespace halvarn {

// Default folder "Data/FCI"; one raw archive per file type.
class CMTGFCISessionLayerSettings : public CMTGSessionLayerSettings {
public:
    CMTGFCISessionLayerSettings();
    CMTGFCISessionLayerSettings(const CMTGFCISessionLayerSettings& other) : CMTGFCISessionLayerSettings() {
        CopyFrom(other);
    }
};

class CMTGFCISessionLayer : public CMTGSessionLayer {
public:
    explicit CMTGFCISessionLayer(const std::string& workingFolder = {});
    ~CMTGFCISessionLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

}  // namespace halvarn
