#pragma once
// The last layer of every ingester's chain ("Output"). It takes the processed files that the
// session layer hands up and presents them; the mission presentation layers override
// ProcessFile. It does not stop at the end of the data: the end-of-data flag only marks the
// last file of a run.
#include <string>

#include "pipeline/framework/layer.h"

namespace halvarn {

class CAcquiredFile;
class CPresentationLayerJob;

class CPresentationLayer : public CLayer {
public:
    explicit CPresentationLayer(const std::string& workingFolder = {});
    ~CPresentationLayer() override;

    bool ProcessJob(CLayerJob* job, bool result) override;
    void LoopTurn() override;

    // Presents one file; the job keeps owning it. The base does nothing more.
    virtual bool ProcessFile(CPresentationLayerJob& job);
};

}  // namespace halvarn
