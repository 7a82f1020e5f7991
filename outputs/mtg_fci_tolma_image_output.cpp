/*
 * Adapts the segmented Tolma image output to MTG FCI chunks. Loading a segment and deciding when
 * it has been passed go to the shared FCI functions, while this class cuts the job's area and
 * holds the value mask at 255. The mask is set at construction and again after each reset and
 * finished job.
 */
#include "outputs/mtg_fci_tolma_image_output.h"

#include "outputs/mtg_fci_segment_pixels.h"
#include "presentation/available_data.h"

namespace halvarn {

namespace {

// Only the low 8 bits of a value reach the image; the mask is never taken from a chunk.
constexpr uint16_t kValueMask = 255;

}  // namespace

CMTGFCITolmaImageOutput::CMTGFCITolmaImageOutput(CLayer* layer) : CSegmentedTolmaImageOutput(layer) {
    SetOutputTypeId(kOutputTypeId);
    m_nValueMask = kValueMask;
}

void CMTGFCITolmaImageOutput::Reset() {
    ResetValues(true);
    // Set after ResetValues, so that 255 holds whatever the base class does with the mask.
    m_nValueMask = kValueMask;
}

bool CMTGFCITolmaImageOutput::FinishJob() {
    // The result is kept while the mask is restored, which happens after a failed finish too.
    const bool result = CSegmentedTolmaImageOutput::FinishJob();
    m_nValueMask = kValueMask;
    return result;
}

bool CMTGFCITolmaImageOutput::SetCurrentJob(CDataOutputJob* job) {
    if (!CTolmaImageOutput::SetCurrentJob(job)) return false;
    // Runs after the base class has accepted the job. Other job types, or a missing navigation,
    // leave the window whole without failing.
    if (const auto* imageJob = dynamic_cast<const CImageOutputJob*>(job); imageJob && OutputNavigation())
        CutMTGFCIWindowToArea(OutputNavigation(), *imageJob);
    return true;
}

bool CMTGFCITolmaImageOutput::LoadSegmentData(CImageOutputProductState* state, CAcquiredFile* file,
                                              const CNavigation* nav) {
    return LoadMTGFCISegmentIntoState(*this, state, file, nav, GetOutputBits());
}

bool CMTGFCITolmaImageOutput::HasPassedSegment(const CImageOutputProductState* state) const {
    return HasPassedMTGFCISegment(state);
}

bool IsMTGFCITolmaProductEligible(CAvailableDataSubType* subType, const std::string& productName) {
    CAvailableDataProduct* product = nullptr;
    // The product pointer is tested last because the lookup fills it.
    return subType && subType->FindLatestProduct(productName, &product) && product;
}

void RegisterMTGFCITolmaImageOutputs() {
    RegisterDataOutput({CMTGFCITolmaImageOutput::kOutputTypeId},
                       [](CLayer* layer) { return new CMTGFCITolmaImageOutput(layer); });
    RegisterDataOutputSettings({CMTGFCITolmaImageOutputSettings::kOutputTypeId},
                               [] { return new CMTGFCITolmaImageOutputSettings; });
}

}  // namespace halvarn
