#pragma once
// The available-data tree of the EUMETCast LRIT and HRIT ingesters ("MSG"): the xRIT tree
// that recreates MSG file objects when rebuilt from its folders and keeps binary files
// without previews. Image segments get the MSG navigation (type 2): the first-generation
// relays' corrections and the HRV per-line column shift, from the cycle's prologue, which
// is read once per product and handed to each later segment.
#include "presentation/xrit_available_data.h"

namespace halvarn {

class CMSGXRITAvailableData : public CXRITAvailableData {
public:
    explicit CMSGXRITAvailableData(const std::string& folder = {});

    CAcquiredFile* CreateFileObject() override;
    // Binary files (type 144) are filed without a preview.
    bool UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product, int flag,
                       int* result) override;
    // An MSG navigation of an image file, with the image description a segment of the same
    // product already holds; null for files other than image data.
    CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) override;
    // The xRIT preview, widened by the HRV column shift so that both windows fit.
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;
};

}  // namespace halvarn
