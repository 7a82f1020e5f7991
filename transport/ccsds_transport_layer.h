#pragma once
// CCCSDSTransportLayer: joins the source packets of every APID into files. A first (or
// unsegmented) packet starts a file behind its transport file header, continuations are
// appended and the last packet completes it; on the way each packet's error control is
// checked, counter gaps are filled with zeros, compressed packets are decompressed and each
// APID's statistics row is kept. Once the xRIT headers can be read the file gets its file
// object and canonical name; a completed file takes the common road of CTransportLayer.
//
// The per-packet work (ProcessUnit) runs without threads, so tests drive it directly.
#include <cstdint>
#include <map>
#include <memory>

#include "transport/ccsds_transport_layer_status.h"
#include "transport/transport_layer.h"

namespace halvarn {

class CCPPDU;
class CPacketDecompressor;

class CCCSDSTransportLayer : public CTransportLayer {
public:
    // The largest file a transport file header may announce.
    static constexpr uint64_t kMaxFileSize = uint64_t(1) << 30;

    explicit CCCSDSTransportLayer(const std::string& workingFolder = {});
    ~CCCSDSTransportLayer() override;

    void ResetFileState() override;
    CTransportLayerFileStatus* CreateFileStatus() override;
    bool ProcessUnit(CDataUnit* unit, bool* complete) override;
    void DiscardFileState() override;

    virtual bool CheckPacket(CCPPDU* packet);
    virtual bool InsertFill(uint16_t lastCounter, uint16_t counter, uint64_t* fillBytes);
    // False when the current file's compression is not recognised; otherwise true with a new
    // decompressor (owned by the caller) or none when packets are not compressed.
    virtual bool CreatePacketDecompressor(CPacketDecompressor** decompressor);
    virtual bool DecompressPacket(CCPPDU* packet);
    virtual bool StartFile(CCPPDU* packet, bool checked, bool decompressed, bool secondaryHeader, uint16_t apid,
                           uint8_t flags, uint16_t counter, const uint8_t* data, uint64_t* size, bool* success,
                           bool* complete);
    virtual bool AppendToFile(CCPPDU* packet, bool checked, bool decompressed, bool secondaryHeader, uint16_t apid,
                              uint8_t flags, uint16_t counter, const uint8_t* data, uint64_t* size, bool* success,
                              bool* complete);
    virtual bool AbandonFile();
    // The most bytes the current file may grow to: the size its transport file header
    // announced (a subclass whose packets are decompressed may allow more).
    virtual uint64_t GetFileSizeBound();

    bool VerifyPacket(CCPPDU* packet);

    CCCSDSTransportLayerFileStatus* CurrentState() {
        return static_cast<CCCSDSTransportLayerFileStatus*>(m_pFileState);
    }
    const CCCSDSTransportLayerAPIDStatus& CurrentRow() const { return m_apidRow; }
    CCCSDSTransportLayerStatus& WorkingCCSDSStatus();
    uint64_t GetMaxDataFieldSize() const { return m_nMaxDataFieldSize; }

protected:
    // The writing shared by the xRIT and UHRIT layers.
    bool StartFileData(uint8_t flags, bool checked, bool decompressed, bool secondaryHeader, uint16_t apid,
                       const uint8_t* data, uint64_t* size, bool* success, bool* complete);
    bool AppendFileData(uint8_t flags, const uint8_t* data, uint64_t* size, bool* success, bool* complete);
    // Appends to the current state's file; false on any file error.
    bool AppendBytes(const uint8_t* data, uint64_t size, uint64_t* lengthBefore = nullptr);

    std::map<uint16_t, CCCSDSTransportLayerFileStatus*> m_fileStates;  // owned
    CCCSDSTransportLayerAPIDStatus m_apidRow;
    uint64_t m_nMaxDataFieldSize = 0;

private:
    // Ends the current file because it runs past its bound.
    void EndOverlongFile(uint64_t bound);
    void StoreRow();
};

}  // namespace halvarn
