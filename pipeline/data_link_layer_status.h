#pragma once
// The records a data link layer exchanges besides its settings: its job (the end-of-data job it
// sends up when ingest ends, and an override job it could receive) and its statistics.
#include <cstdint>

#include "layers/layer_job.h"
#include "layers/layer_status.h"

namespace halvarn {

class CDataLinkLayerJob : public CLayerJob {
public:
    CDataLinkLayerJob() { InitOverride(); }
    void Reset() override {
        CLayerJob::Reset();
        InitOverride();
    }

    // An override carries a receiver mode code, a frequency (MHz) and a polarisation.
    bool m_bOverride = false;
    int m_nReceiverMode = -1;
    double m_dFrequency = 0;
    int m_nPolarisation = 0;

private:
    void InitOverride() {
        m_bOverride = false;
        m_nReceiverMode = -1;
        m_dFrequency = 0;
        m_nPolarisation = 0;
    }
};

class CDataLinkLayerStatus : public CLayerStatus {
public:
    CDataLinkLayerStatus() = default;
    CDataLinkLayerStatus(const CDataLinkLayerStatus& other) : CLayerStatus() { CopyFrom(other); }

    CLayerStatus& CopyFrom(const CLayerStatus& other) override;
    void Reset() override;
    // On a new statistics day the day's counters are logged through the layer (when given)
    // and start again at 0; the synchronised flag stays.
    bool CheckDayChange(bool onlyOnNewDay, CLayer* layer) override;

    bool m_bSynchronised = false;
    uint64_t m_nBytesReceived = 0;
    uint32_t m_nFramesReceived = 0;
    uint32_t m_nFramesProcessed = 0;
    uint32_t m_nFlywheeledFrames = 0;
    uint32_t m_nInvalidFrames = 0;

private:
    void ClearCounters();
};

}  // namespace halvarn
