#pragma once
// The HimawariCast LRIT and HRIT chains: the DVB reception software writes the JMA xRIT files
// (some bzip2-compressed) into a source folder, which the transport layer always watches;
// each file is decompressed there and opened as a HimawariCast JMA file (HRIT: a Himawari
// user notification as a UNS file). The session layer is the generic xRIT one with its own
// settings class; the tree files them under "Himawari" with previews of whole images.
#include <string>

#include "presentation/xrit_available_data.h"
#include "session/xrit_session_layer.h"
#include "transport/eumetcast_transport_layer.h"

namespace halvarn {

// The EUMETCast xRIT transport settings: "Look for files" always on.
class CHimawariCastXRITTransportLayerSettings : public CEUMETCastXRITTransportLayerSettings {};

class CHimawariCastXRITTransportLayer : public CEUMETCastTransportLayer {
public:
    explicit CHimawariCastXRITTransportLayer(const std::string& workingFolder = {});
    ~CHimawariCastXRITTransportLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

protected:
    // A HimawariCast JMA file of the service, decompressed from ".bz2" or ".gz" in place; null
    // (the source file kept) when that fails.
    CAcquiredFile* CreateJMAFile(CTransportLayerFileStatus* state, int32_t service);
};

// The two services' files have the same names: each service has a folder of its own by
// default ("Data/HimawariCast/LRIT", "Data/HimawariCast/HRIT"), so that neither ingester takes
// the other's files.
class CHimawariCastLRITTransportLayerSettings : public CHimawariCastXRITTransportLayerSettings {
public:
    CHimawariCastLRITTransportLayerSettings() { SetDefaults(); }
    std::string GetDefaultFolder() const override;
};

class CHimawariCastHRITTransportLayerSettings : public CHimawariCastXRITTransportLayerSettings {
public:
    CHimawariCastHRITTransportLayerSettings() { SetDefaults(); }
    std::string GetDefaultFolder() const override;
};

class CHimawariCastLRITTransportLayer : public CHimawariCastXRITTransportLayer {
public:
    explicit CHimawariCastLRITTransportLayer(const std::string& workingFolder = {});
    ~CHimawariCastLRITTransportLayer() override;
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CHimawariCastHRITTransportLayer : public CHimawariCastXRITTransportLayer {
public:
    explicit CHimawariCastHRITTransportLayer(const std::string& workingFolder = {});
    ~CHimawariCastHRITTransportLayer() override;
    // Names beginning "E-UNS_-" (any case) are user notifications, never decompressed.
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CHimawariCastXRITSessionLayerSettings : public CXRITSessionLayerSettings {};

class CHimawariCastXRITSessionLayer : public CXRITSessionLayer {
public:
    explicit CHimawariCastXRITSessionLayer(const std::string& workingFolder = {});
    ~CHimawariCastXRITSessionLayer() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

// The tree "Himawari". Segments are navigated with the JMA navigation, which places their
// lines itself; every segment of an image shares its product's preview files.
class CHimawariCastXRITAvailableData : public CXRITAvailableData {
public:
    explicit CHimawariCastXRITAvailableData(const std::string& folder = {});

    std::string GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    std::string GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    std::string GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    CAcquiredFile* CreateFileObject() override;
    // Image data (type 0) of a product: navigation type 5; null otherwise.
    CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) override;
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;

private:
    // The product node's own path (name part) for a segment of a segmented image; empty
    // when there is none.
    std::string SharedPreviewName(CAcquiredFile* file, CAvailableDataProduct* product,
                                  std::string CAvailableDataProduct::*path);
};

}  // namespace halvarn
