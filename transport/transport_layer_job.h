#pragma once
// The job by which the layer below hands the transport layer one data unit (a source
// packet). The job owns the unit: it is deleted with the job and by Reset.
#include "layers/layer_job.h"

namespace halvarn {

class CDataUnit;

class CTransportLayerJob : public CLayerJob {
public:
    CTransportLayerJob() = default;
    explicit CTransportLayerJob(CDataUnit* unit) : m_pDataUnit(unit) {}
    ~CTransportLayerJob() override;
    void Reset() override;

    // Hands the unit over to the caller; the job then carries none.
    CDataUnit* DetachDataUnit() {
        CDataUnit* unit = m_pDataUnit;
        m_pDataUnit = nullptr;
        return unit;
    }

    CDataUnit* m_pDataUnit = nullptr;  // owned
};

}  // namespace halvarn
