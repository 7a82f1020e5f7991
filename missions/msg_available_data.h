#pragma once
// The available-data tree of the EUMETCast LRIT and HRIT ingesters ("MSG"): it recreates MSG
// file objects when rebuilt from its folders, navigates image segments with their xRIT
// records and keeps binary files without previews.
#include "presentation/available_data.h"

namespace halvarn {

class CMSGXRITAvailableData : public CAvailableData {
public:
    explicit CMSGXRITAvailableData(const std::string& folder = {}, bool keepPreviousTimes = true);

    CAcquiredFile* CreateFileObject() override;
    // Binary files (type 144) have no preview.
    bool UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product, int flag,
                       int* result) override;
    // Image segments (type 0) with a product get a navigation from their xRIT records.
    CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) override;
};

}  // namespace halvarn
