/*
 * Deletes the data unit a job still carries; after a detach the pointer is null and nothing is
 * deleted.
 */
#include "transport/transport_layer_job.h"

#include "foundation/data_unit.h"

namespace halvarn {

CTransportLayerJob::~CTransportLayerJob() { delete m_pDataUnit; }

void CTransportLayerJob::Reset() {
    delete m_pDataUnit;
    m_pDataUnit = nullptr;
    CLayerJob::Reset();
}

}  // namespace halvarn
