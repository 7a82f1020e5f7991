#pragma once
// The transport layers of the EUMETCast MTG FCI and MTG LI ingesters: each takes its
// instrument's files from the source folder ("W_XX-EUMETSAT-Darmstadt,IMG+SAT,MTI?+FCI-*.*"
// the imager's, "...MTI?+LI-*.*" the lightning imager's, never the other's) and wraps each in
// a file object of its instrument, whatever its content.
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

// Default folder "Data/LI": source path "Acquired", acquired-files archive "Raw" beneath it.
class CEUMETCastMTGLITransportLayerSettings : public CEUMETCastTransportLayerSettings {
public:
    CEUMETCastMTGLITransportLayerSettings() { ResetValues(false); }
    CEUMETCastMTGLITransportLayerSettings(const CEUMETCastMTGLITransportLayerSettings& other)
        : CEUMETCastMTGLITransportLayerSettings() {
        CopyFrom(other);
    }
    std::string GetDefaultFolder() const override;
    void SetDefaults() override { ResetValues(true); }
    void ResetValues(bool includeBase);
};

class CEUMETCastMTGLITransportLayer : public CEUMETCastTransportLayer {
public:
    static constexpr const char* kSourcePattern = "W_XX-EUMETSAT-Darmstadt,IMG+SAT,MTI?+LI-*.*";

    explicit CEUMETCastMTGLITransportLayer(const std::string& workingFolder = {});
    ~CEUMETCastMTGLITransportLayer() override;
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

}  // namespace halvarn
