/*
 * The job owns its file object: destruction and reset both delete it, reset nulling the pointer
 * against a second delete.
 */
#include "presentation/presentation_layer_job.h"

#include "transport/acquired_file.h"

namespace halvarn {

CPresentationLayerJob::~CPresentationLayerJob() { delete m_pFile; }

void CPresentationLayerJob::Reset() {
    delete m_pFile;
    m_pFile = nullptr;
    m_strArchivedPath.clear();
    CLayerJob::Reset();
}

}  // namespace halvarn
