/*
 * Narrows the segmented Tolma image output to the area of its job: setting a job cuts the output
 * navigation to that area, with or without fixed grids depending on the class. A separate test on
 * the first segment held decides which products may be offered, and the registration ties the
 * output ids to the classes.
 */
#include "outputs/xrit_tolma_image_output.h"

#include "outputs/image_area_cutout.h"
#include "presentation/available_data.h"

namespace halvarn {

CXRITTolmaImageOutput::CXRITTolmaImageOutput(CLayer* layer) : CSegmentedTolmaImageOutput(layer) {
    SetOutputTypeId(kOutputTypeId);
    ResetValues(false);
}

bool CXRITTolmaImageOutput::SetCurrentJob(CDataOutputJob* job) {
    if (!CTolmaImageOutput::SetCurrentJob(job)) return false;
    const auto* imageJob = dynamic_cast<const CImageOutputJob*>(job);
    // A job of another class, or an output without navigation, is accepted uncut.
    if (imageJob && OutputNavigation()) CutNavigationToJobArea(*OutputNavigation(), *imageJob, m_bCutFixedGrid);
    return true;
}

CGOESLRITTolmaImageOutput::CGOESLRITTolmaImageOutput(CLayer* layer) : CXRITTolmaImageOutput(layer) {
    // The base constructor has already set 1110; this replaces it with 1112.
    SetOutputTypeId(kOutputTypeId);
    m_bCutFixedGrid = true;
}

bool IsXRITTolmaProductEligible(CAvailableDataSubType* subType, const std::string& productName) {
    CAvailableDataProduct* product = nullptr;
    if (!subType || !subType->FindLatestProduct(productName, &product) || !product) return false;
    // The first segment held: the lowest number filed.
    const CAvailableDataSegment* first = nullptr;
    int32_t number = 0;
    for (const auto& [held, segment] : product->m_segments) {
        // The lowest number is sought without relying on the container's order: 7, 3, 5 ends at 3.
        if (!first || held < number) first = &segment, number = held;
    }
    return first && !first->m_bCompressed;
}

void RegisterXRITTolmaImageOutputs() {
    // Id 1112 is left out here because it has its own class below, while the settings class serves
    // all six ids.
    RegisterDataOutput({1110, 1111, 1113, 1114, 1115}, [](CLayer* layer) { return new CXRITTolmaImageOutput(layer); });
    RegisterDataOutput({CGOESLRITTolmaImageOutput::kOutputTypeId},
                       [](CLayer* layer) { return new CGOESLRITTolmaImageOutput(layer); });
    RegisterDataOutputSettings({1110, 1111, 1112, 1113, 1114, 1115},
                               [] { return new CXRITTolmaImageOutputSettings; });
}

}  // namespace halvarn
