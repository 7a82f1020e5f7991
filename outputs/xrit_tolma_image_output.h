#pragma once
// The Tolma image outputs of the xRIT missions: the segmented Tolma image output with the job's
// area cut out of the output navigation (xRIT navigations; the GOES LRIT kind also the GOES
// ABI fixed grid). Output ids 1110, 1111 (MSG), 1113 (Himawari), 1114 (GK-2A/COMS) and 1115
// (Electro-L) make the xRIT kind, 1112 the GOES LRIT kind; their settings are the Tolma image
// settings.
#include <string>

#include "outputs/segmented_tolma_image_output.h"

namespace halvarn {

class CAvailableDataSubType;

class CXRITTolmaImageOutput : public CSegmentedTolmaImageOutput {
public:
    static constexpr int32_t kOutputTypeId = 1110;
    explicit CXRITTolmaImageOutput(CLayer* layer);
    bool SetCurrentJob(CDataOutputJob* job) override;

protected:
    bool m_bCutFixedGrid = false;
};

class CGOESLRITTolmaImageOutput : public CXRITTolmaImageOutput {
public:
    static constexpr int32_t kOutputTypeId = 1112;
    explicit CGOESLRITTolmaImageOutput(CLayer* layer);
};

class CXRITTolmaImageOutputSettings : public CTolmaImageOutputSettings {
public:
    static constexpr int32_t kOutputTypeId = 1110;
    CXRITTolmaImageOutputSettings() { SetKind(kOutputTypeId, "Tolma image", true); }
};

// Whether a job may offer the product name: the sub-type's latest product of that name holds a
// segment, and its first one (the lowest number held) was filed with its data no longer
// compressed.
bool IsXRITTolmaProductEligible(CAvailableDataSubType* subType, const std::string& productName);

// Enters the xRIT Tolma image outputs and their settings in the factories.
void RegisterXRITTolmaImageOutputs();

}  // namespace halvarn
