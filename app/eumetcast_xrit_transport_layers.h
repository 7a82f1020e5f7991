#pragma once
// The transport layers of the EUMETCast LRIT and HRIT ingesters: the EUMETCast xRIT layer
// taking only its service's files from the source folder (the MSG xRIT names of the service,
// then the user notifications disseminated with it).
#include <string>

#include "transport/eumetcast_transport_layer.h"

namespace halvarn {

class CEUMETCastLRITTransportLayer : public CEUMETCastXRITTransportLayer {
public:
    explicit CEUMETCastLRITTransportLayer(const std::string& workingFolder = {});
    ~CEUMETCastLRITTransportLayer() override;
};

class CEUMETCastHRITTransportLayer : public CEUMETCastXRITTransportLayer {
public:
    explicit CEUMETCastHRITTransportLayer(const std::string& workingFolder = {});
    ~CEUMETCastHRITTransportLayer() override;
};

}  // namespace halvarn
