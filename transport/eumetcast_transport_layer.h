#pragma once
// The transport layers of the EUMETCast ingesters. DVB reception software writes every
// disseminated file into a folder; these layers always watch their source folder (sleeping a
// second when idle) and give each file its class: the xRIT layer the MSG xRIT or UNS file
// class by name, the "EUMETCast Other" layer the SAF file class, taking only names that match
// its fixed list of masks. The file classes come from the acquired-file factory, where the
// mission library registers them.
#include <string>

#include "transport/transport_layer.h"
#include "transport/transport_layer_settings.h"

namespace halvarn {

// "Look for files" is on after construction, copying, loading and a reset, whatever the
// registry holds.
class CEUMETCastTransportLayerSettings : public CTransportLayerSettings {
public:
    CEUMETCastTransportLayerSettings() { lookForFiles = true; }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool Load(HKEY parent, std::string_view subKey, bool setDefaultsFirst, HKEY openKey) override;
};

// Default folder: the base one with "Data/XRIT" beneath it.
class CEUMETCastXRITTransportLayerSettings : public CEUMETCastTransportLayerSettings {
public:
    CEUMETCastXRITTransportLayerSettings() { SetDefaults(); }
    std::string GetDefaultFolder() const override;
};

// Default folder: the base one with "Data/Other" beneath it.
class CEUMETCastSAFTransportLayerSettings : public CEUMETCastTransportLayerSettings {
public:
    CEUMETCastSAFTransportLayerSettings() { SetDefaults(); }
    std::string GetDefaultFolder() const override;
};

class CEUMETCastTransportLayer : public CTransportLayer {
public:
    explicit CEUMETCastTransportLayer(const std::string& workingFolder = {});
};

class CEUMETCastXRITTransportLayer : public CEUMETCastTransportLayer {
public:
    explicit CEUMETCastXRITTransportLayer(const std::string& workingFolder = {});
    ~CEUMETCastXRITTransportLayer() override;
    // A UNS file for names beginning "E-UNS_-" (any case), an MSG xRIT file otherwise.
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override;
    // The same classes: made by name, they read the file and change nothing.
    CAcquiredFile* CreateFileToOrder(CTransportLayerFileStatus* state) override { return CreateAcquiredFile(state); }
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CEUMETCastSAFTransportLayer : public CEUMETCastTransportLayer {
public:
    explicit CEUMETCastSAFTransportLayer(const std::string& workingFolder = {});
    ~CEUMETCastSAFTransportLayer() override;
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

    // The masks of the files the layer takes, in the order it looks for them.
    static const std::vector<std::string>& SourcePatterns();
};

}  // namespace halvarn
