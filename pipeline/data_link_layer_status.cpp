/*
 * Copies, clears and rolls over the statistics of a data link layer, each time letting
 * CLayerStatus handle the common part first.
 */
#include "pipeline/data_link_layer_status.h"

#include "layers/layer.h"
#include "platform/format.h"

namespace halvarn {

CLayerStatus& CDataLinkLayerStatus::CopyFrom(const CLayerStatus& other) {
    CLayerStatus::CopyFrom(other);
    // For a status of another class the cast gives null, and only the common part is copied.
    if (const auto* o = dynamic_cast<const CDataLinkLayerStatus*>(&other); o && o != this) {
        m_bSynchronised = o->m_bSynchronised;
        m_nBytesReceived = o->m_nBytesReceived;
        m_nFramesReceived = o->m_nFramesReceived;
        m_nFramesProcessed = o->m_nFramesProcessed;
        m_nFlywheeledFrames = o->m_nFlywheeledFrames;
        m_nInvalidFrames = o->m_nInvalidFrames;
    }
    return *this;
}

void CDataLinkLayerStatus::ClearCounters() {
    m_nBytesReceived = 0;
    m_nFramesReceived = 0;
    m_nFramesProcessed = 0;
    m_nFlywheeledFrames = 0;
    m_nInvalidFrames = 0;
}

void CDataLinkLayerStatus::Reset() {
    CLayerStatus::Reset();
    ClearCounters();
    m_bSynchronised = false;
}

bool CDataLinkLayerStatus::CheckDayChange(bool onlyOnNewDay, CLayer* layer) {
    // The base class decides whether a day has ended; on false the counters run on untouched.
    if (!CLayerStatus::CheckDayChange(onlyOnNewDay, layer)) return false;
    if (layer) {
        layer->Log(StrFormat("Bytes received: %llu", static_cast<unsigned long long>(m_nBytesReceived)));
        layer->Log(StrFormat("Frames received: %u", m_nFramesReceived));
        layer->Log(StrFormat("Frames processed: %u", m_nFramesProcessed));
        layer->Log(StrFormat("Flywheeled frames: %u", m_nFlywheeledFrames));
        layer->Log(StrFormat("Invalid frames: %u", m_nInvalidFrames));
    }
    // Comes after the logging, which needs the old values. Without a layer the counts are cleared
    // unlogged.
    ClearCounters();
    return true;
}

}  // namespace halvarn
