#pragma once
// The state of one APID's file under assembly, the statistics row of one APID and the
// status of the CCSDS transport layer (the per-type rows plus one row per APID).
#include <cstdint>
#include <map>

#include "transport/transport_layer_status.h"

namespace halvarn {

class CCCSDSTransportLayerFileStatus : public CTransportLayerFileStatus {
public:
    static constexpr uint8_t kNoFlags = 255;

    CCCSDSTransportLayerFileStatus() { Reset(); }
    CLayerItemStatus& CopyFrom(const CLayerItemStatus& other) override;
    void Reset() override;
    // The counter does not follow the last one (the 14-bit counter wraps).
    virtual bool IsCounterGap(uint16_t counter) const;

    uint8_t m_nSpacecraftID = 0;
    uint16_t m_nAPID = 0xFFFF;
    uint16_t m_nFileID = 0;
    uint8_t m_nLastSequenceFlags = kNoFlags;
    uint16_t m_nLastSequenceCounter = 0;
};

class CCCSDSTransportLayerAPIDStatus : public CLayerItemStatus {
public:
    CCCSDSTransportLayerAPIDStatus() { Reset(); }
    CLayerItemStatus& CopyFrom(const CLayerItemStatus& other) override;
    void Reset() override;
    void ClearCounters() override;

    uint16_t m_nAPID = 0xFFFF;
    bool m_bFileKnown = false;
    uint16_t m_nFileID = 0;
    uint64_t m_nSize = 0;  // bytes
    double m_dComplete = 0.0;  // percent
    uint64_t m_nBytesReceived = 0;
    uint32_t m_nPackets = 0;
    uint32_t m_nSequenceErrors = 0;
    uint32_t m_nCRCErrors = 0;
    uint32_t m_nDecompressionErrors = 0;
    uint32_t m_nDuplicates = 0;  // repeated packets dropped
};

class CCCSDSTransportLayerStatus : public CTransportLayerStatus {
public:
    CLayerStatus& CopyFrom(const CLayerStatus& other) override;
    void Reset() override;

    std::map<uint16_t, CCCSDSTransportLayerAPIDStatus> m_apids;
};

}  // namespace halvarn
