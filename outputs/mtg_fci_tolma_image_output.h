#pragma once
// The Tolma image output of the MTG FCI ingester (output id 1130): the segmented Tolma image
// output reading each chunk's channel from the chunk's netCDF file (a chunk whose cold range or
// dimensions do not fit its navigation is refused with the read message and its lines stay as
// created), 8-bit values (the top bits of the channel, inverted for thermal channels), and the
// job's area cut out of the FCI pixel window.
#include <string>

#include "outputs/segmented_tolma_image_output.h"

namespace halvarn {

class CAvailableDataSubType;

class CMTGFCITolmaImageOutput : public CSegmentedTolmaImageOutput {
public:
    static constexpr int32_t kOutputTypeId = 1130;
    explicit CMTGFCITolmaImageOutput(CLayer* layer);

    void Reset() override;
    bool SetCurrentJob(CDataOutputJob* job) override;
    bool FinishJob() override;

protected:
    bool LoadSegmentData(CImageOutputProductState* state, CAcquiredFile* file, const CNavigation* nav) override;
    bool HasPassedSegment(const CImageOutputProductState* state) const override;
};

class CMTGFCITolmaImageOutputSettings : public CTolmaImageOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 1130;
    CMTGFCITolmaImageOutputSettings() { SetKind(kOutputTypeId, "Tolma image", true); }
};

// Whether a job may offer the product name: the sub-type holds a latest product of that name,
// whatever its segments.
bool IsMTGFCITolmaProductEligible(CAvailableDataSubType* subType, const std::string& productName);

// Enters the output and its settings in the factories under 1130.
void RegisterMTGFCITolmaImageOutputs();

}  // namespace halvarn
