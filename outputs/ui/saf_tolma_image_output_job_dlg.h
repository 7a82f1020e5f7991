#pragma once
// The job dialog of the SAF netCDF Tolma image output (kind 1120) of the "EUMETCast Other"
// ingester: the Tolma image job dialog offering only the GOES ABI level 1b radiance products,
// which that output reads.
#include <string>

#include "outputs/ui/tolma_image_output_dlgs.h"

namespace halvarn {

class CEUMETCastSAFTolmaImageOutputJobDlg : public CTolmaImageOutputJobDlg {
    Q_OBJECT
public:
    using CTolmaImageOutputJobDlg::CTolmaImageOutputJobDlg;

protected:
    // Only names whose latest product in the data type came from the ABI level 1b service.
    bool AcceptProductName(const std::string& subType, const std::string& product) const override;
};

}  // namespace halvarn
