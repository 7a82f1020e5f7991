#pragma once
// The available-data tree of the EUMETCast LRIT and HRIT ingesters ("MSG"): the xRIT tree
// that recreates MSG file objects when rebuilt from its folders and keeps binary files
// without previews. Image segments are navigated by their xRIT records.
#include "presentation/xrit_available_data.h"

namespace halvarn {

class CMSGXRITAvailableData : public CXRITAvailableData {
public:
    explicit CMSGXRITAvailableData(const std::string& folder = {});

    CAcquiredFile* CreateFileObject() override;
    // Binary files (type 144) are filed without a preview.
    bool UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product, int flag,
                       int* result) override;
};

}  // namespace halvarn
