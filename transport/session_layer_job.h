#pragma once
// The job by which a transport layer hands one finished file to the session layer. It lives
// beside the transport layers that make it (the session layer sits above them). The job owns
// its file object: deleting or resetting the job deletes it (and, with the object's
// delete-on-close flag, its data file). "First" marks the first file of a run, "end of data"
// the last.
#include "pipeline/framework/layer_job.h"

namespace halvarn {

class CAcquiredFile;

class CSessionLayerJob : public CLayerJob {
public:
    CSessionLayerJob() = default;
    explicit CSessionLayerJob(CAcquiredFile* file) : m_pFile(file) {}
    ~CSessionLayerJob() override;
    void Reset() override;

    CAcquiredFile* DetachFile() {
        CAcquiredFile* file = m_pFile;
        m_pFile = nullptr;
        return file;
    }

    CAcquiredFile* m_pFile = nullptr;  // owned
};

}  // namespace halvarn
