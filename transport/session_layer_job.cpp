/*
 * Frees the owned file once: Reset nulls the pointer, so the destructor deletes nothing twice.
 */
#include "transport/session_layer_job.h"

#include "transport/acquired_file.h"

namespace halvarn {

CSessionLayerJob::~CSessionLayerJob() { delete m_pFile; }

void CSessionLayerJob::Reset() {
    delete m_pFile;
    m_pFile = nullptr;
    CLayerJob::Reset();
}

}  // namespace halvarn
