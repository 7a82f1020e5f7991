#pragma once
// The job by which the session layer hands one processed file up to the presentation layer
// (it lives beside the session layers that make it).
// The job owns the file object: deleting or resetting the job deletes it, so a refused job
// that its sender deletes takes the file with it.
#include <string>

#include "layers/layer_job.h"

namespace halvarn {

class CAcquiredFile;

class CPresentationLayerJob : public CLayerJob {
public:
    CPresentationLayerJob() = default;
    ~CPresentationLayerJob() override;
    void Reset() override;

    CAcquiredFile* m_pFile = nullptr;  // owned
    std::string m_strArchivedPath;
};

}  // namespace halvarn
