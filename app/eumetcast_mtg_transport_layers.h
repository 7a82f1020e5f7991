#pragma once
// The transport layer of the EUMETCast MTG FCI ingester: takes the imager's files from the
// source folder ("W_XX-EUMETSAT-Darmstadt,IMG+SAT,MTI?+FCI-*.*", never the lightning files)
// and wraps each in an MTG FCI file object, whatever its content.
#include <memory>
#include <string>

#include "transport/eumetcast_transport_layer.h"

namespace halvarn {

// Default folder "Data/FCI": source path "Acquired", acquired-files archive "Raw" beneath it.
class CEUMETCastMTGFCITransportLayerSettings : public CEUMETCastTransportLayerSettings {
public:
    CEUMETCastMTGFCITransportLayerSettings() { ResetValues(false); }
    CEUMETCastMTGFCITransportLayerSettings(const CEUMETCastMTGFCITransportLayerSettings& other)
        : CEUMETCastMTGFCITransportLayerSettings() {
        CopyFrom(other);
    }
    std::string GetDefaultFolder() const override;
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
};

class CEUMETCastMTGFCITransportLayer : public CEUMETCastTransportLayer {
public:
    static constexpr const char* kSourcePattern = "W_XX-EUMETSAT-Darmstadt,IMG+SAT,MTI?+FCI-*.*";

    explicit CEUMETCastMTGFCITransportLayer(const std::string& workingFolder = {});
    ~CEUMETCastMTGFCITransportLayer() override;
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

}  // namespace halvarn
