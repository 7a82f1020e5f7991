/*
 * Copies and resets the status records of the CCSDS layer. Each CopyFrom takes the base type and
 * tests it with dynamic_cast, so a source of another class leaves the fields declared here as they
 * were. The item records reset to marks outside the real range, 0xFFFF for the APID and kNoFlags
 * for the sequence flags, which tell a fresh record from a used one.
 */
#include "transport/ccsds_transport_layer_status.h"

namespace halvarn {

CLayerItemStatus& CCCSDSTransportLayerFileStatus::CopyFrom(const CLayerItemStatus& other) {
    CTransportLayerFileStatus::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CCCSDSTransportLayerFileStatus*>(&other)) {
        m_nSpacecraftID = o->m_nSpacecraftID;
        m_nAPID = o->m_nAPID;
        m_nFileID = o->m_nFileID;
        m_nLastSequenceFlags = o->m_nLastSequenceFlags;
        m_nLastSequenceCounter = o->m_nLastSequenceCounter;
    }
    return *this;
}

void CCCSDSTransportLayerFileStatus::Reset() {
    CTransportLayerFileStatus::Reset();
    m_nSpacecraftID = 0;
    m_nAPID = 0xFFFF;
    m_nFileID = 0;
    m_nLastSequenceFlags = kNoFlags;
    m_nLastSequenceCounter = 0;
}

// The mask makes 0 follow 16383: 16383 + 1 = 16384, and 16384 & 0x3FFF = 0. A repeated counter
// also counts as a gap, and so does 0 straight after Reset.
bool CCCSDSTransportLayerFileStatus::IsCounterGap(uint16_t counter) const {
    return counter != ((m_nLastSequenceCounter + 1) & 0x3FFF);
}

CLayerItemStatus& CCCSDSTransportLayerAPIDStatus::CopyFrom(const CLayerItemStatus& other) {
    if (const auto* o = dynamic_cast<const CCCSDSTransportLayerAPIDStatus*>(&other)) *this = *o;
    return *this;
}

void CCCSDSTransportLayerAPIDStatus::Reset() {
    m_nAPID = 0xFFFF;
    m_bFileKnown = false;
    m_nFileID = 0;
    ClearCounters();
}

// Leaves the APID and the file identity alone; Reset clears those itself before calling this.
void CCCSDSTransportLayerAPIDStatus::ClearCounters() {
    m_nSize = 0;
    m_dComplete = 0.0;
    m_nBytesReceived = 0;
    m_nPackets = 0;
    m_nSequenceErrors = 0;
    m_nCRCErrors = 0;
    m_nDecompressionErrors = 0;
    m_nDuplicates = 0;
}

CLayerStatus& CCCSDSTransportLayerStatus::CopyFrom(const CLayerStatus& other) {
    CTransportLayerStatus::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CCCSDSTransportLayerStatus*>(&other)) m_apids = o->m_apids;
    return *this;
}

void CCCSDSTransportLayerStatus::Reset() {
    m_apids.clear();
    CTransportLayerStatus::Reset();
}

}  // namespace halvarn
