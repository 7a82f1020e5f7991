/*
 * Decides which product names the job dialog offers by looking up each name's latest product under
 * the job's subtype; without a subtype node or product, it refuses the name.
 */
#include "outputs/ui/saf_tolma_image_output_job_dlg.h"

#include "outputs/saf_netcdf_tolma_image_output.h"
#include "presentation/available_data.h"

namespace halvarn {

bool CEUMETCastSAFTolmaImageOutputJobDlg::AcceptProductName(const std::string&, const std::string& product) const {
    CAvailableDataSubType* node = FindJobSubType();
    CAvailableDataProduct* latest = nullptr;
    return node && node->FindLatestProduct(product, &latest) && latest && latest->m_nServiceCode == CEUMETCastSAFNetCDFTolmaImageOutput::kABILevel1b;
}

}  // namespace halvarn
