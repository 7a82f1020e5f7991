#pragma once
// The session layer of the EUMETCast MTG LI ingester: archives the lightning imager's files per file type
// and hands them on (missions/mtg_session_layer.h).
#include <memory>
#include <string>

#include "missions/mtg_session_layer.h"

namespace halvarn {

// Default folder "Data/LI"; one raw archive per file type.
class CMTGLISessionLayerSettings : public CMTGSessionLayerSettings {
public:
    CMTGLISessionLayerSettings();
    CMTGLISessionLayerSettings(const CMTGLISessionLayerSettings& other) : CMTGLISessionLayerSettings() {
        CopyFrom(other);
    }
};

class CMTGLISessionLayer : public CMTGSessionLayer {
public:
    explicit CMTGLISessionLayer(const std::string& workingFolder = {});
    ~CMTGLISessionLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

}  // namespace halvarn
