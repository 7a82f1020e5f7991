#pragma once
// The transport layers of the received xRIT streams: GK-2A LRIT, HRIT and UHRIT, and GOES
// LRIT and HRIT. Each supplies what the CCSDS layer leaves open: the packet check, the
// largest data field, the file writing, the mission's file class, the packet decompressor
// (GOES: Rice) and the names of the finished files it picks up from its source folder.
#include <memory>

#include "transport/ccsds_transport_layer.h"
#include "transport/source_packet.h"
#include "transport/transport_layer_settings.h"

namespace halvarn {

// Transport settings whose folders sit below "Data/XRIT" of the default data folder.
class CXRITTransportLayerSettings : public CTransportLayerSettings {
public:
    CXRITTransportLayerSettings() { SetDefaults(); }
    std::string GetDefaultFolder() const override;
};

class CXRITTransportLayer : public CCCSDSTransportLayer {
public:
    explicit CXRITTransportLayer(const std::string& workingFolder = {});
    ~CXRITTransportLayer() override;
    bool CheckPacket(CCPPDU* packet) override;
    bool StartFile(CCPPDU* packet, bool checked, bool decompressed, bool secondaryHeader, uint16_t apid,
                   uint8_t flags, uint16_t counter, const uint8_t* data, uint64_t* size, bool* success,
                   bool* complete) override;
    bool AppendToFile(CCPPDU* packet, bool checked, bool decompressed, bool secondaryHeader, uint16_t apid,
                      uint8_t flags, uint16_t counter, const uint8_t* data, uint64_t* size, bool* success,
                      bool* complete) override;

protected:
    // The concrete layers keep their settings in CXRITTransportLayerSettings records.
    void UseXRITSettings();

    CXRITCPPDUCRC m_crc;
};

// GK-2A LRIT (service 0) and HRIT (service 1): files of the GK-2A xRIT class.
class CGK2ALRITTransportLayer : public CXRITTransportLayer {
public:
    explicit CGK2ALRITTransportLayer(const std::string& workingFolder = {});
    ~CGK2ALRITTransportLayer() override;
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CGK2AHRITTransportLayer : public CXRITTransportLayer {
public:
    explicit CGK2AHRITTransportLayer(const std::string& workingFolder = {});
    ~CGK2AHRITTransportLayer() override;
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CGK2AUHRITTransportLayer : public CCCSDSTransportLayer {
public:
    explicit CGK2AUHRITTransportLayer(const std::string& workingFolder = {});
    ~CGK2AUHRITTransportLayer() override;
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override;
    bool CheckPacket(CCPPDU* packet) override;
    bool StartFile(CCPPDU* packet, bool checked, bool decompressed, bool secondaryHeader, uint16_t apid,
                   uint8_t flags, uint16_t counter, const uint8_t* data, uint64_t* size, bool* success,
                   bool* complete) override;
    bool AppendToFile(CCPPDU* packet, bool checked, bool decompressed, bool secondaryHeader, uint16_t apid,
                      uint8_t flags, uint16_t counter, const uint8_t* data, uint64_t* size, bool* success,
                      bool* complete) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;

private:
    std::unique_ptr<CGK2AUHRITCPPDUCRC> m_pCRC;
};

// Electro-L LRIT and HRIT: files of the Electro-L class (150); finished files are picked up by
// their names ("L-???-GOMS*.", "H-???-GOMS*.", without extension).
class CElectroXRITTransportLayer : public CXRITTransportLayer {
public:
    explicit CElectroXRITTransportLayer(const std::string& workingFolder = {});
    ~CElectroXRITTransportLayer() override;
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

// GOES LRIT and HRIT: files of the GOES class; image packets may be Rice-compressed.
class CGOESXRITTransportLayer : public CXRITTransportLayer {
public:
    explicit CGOESXRITTransportLayer(const std::string& workingFolder = {});
    ~CGOESXRITTransportLayer() override;
    CAcquiredFile* CreateAcquiredFile(CTransportLayerFileStatus* state) override;
    bool CompleteFile() override;
    bool CreatePacketDecompressor(CPacketDecompressor** decompressor) override;
    uint64_t GetFileSizeBound() override;
    std::unique_ptr<CLayerSettings> NewSettings() const override;
};

class CGOESLRITTransportLayer : public CGOESXRITTransportLayer {
public:
    explicit CGOESLRITTransportLayer(const std::string& workingFolder = {});
    ~CGOESLRITTransportLayer() override;
};

class CGOESHRITTransportLayer : public CGOESXRITTransportLayer {
public:
    explicit CGOESHRITTransportLayer(const std::string& workingFolder = {});
    ~CGOESHRITTransportLayer() override;
};

// The transport layer of a CCSDS link by its key ("goes-lrit", "goes-hrit", "gk2a-lrit",
// "gk2a-hrit", "gk2a-uhrit"; any other xRIT link gets the plain xRIT layer); null for an
// empty key.
CCCSDSTransportLayer* CreateXRITTransportLayer(const std::string& linkKey, const std::string& workingFolder);

}  // namespace halvarn
