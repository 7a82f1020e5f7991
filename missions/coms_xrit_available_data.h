#pragma once
// CCOMSXRITAvailableData: the available-data tree of the GK-2A LRIT, HRIT and UHRIT layers
// ("GK-2A", rebuilt from the "*.?rit" files of its folders). Image segments are navigated
// with the COMS/GK-2A navigation; the picture-like files (CMDPS analyses, GOCI images,
// typhoon information, and "Other" files that are images) carry a whole picture file as
// their data field and are previewed by decoding it.
#include <string>

#include "presentation/xrit_available_data.h"

namespace halvarn {

class CCOMSXRITAvailableData : public CXRITAvailableData {
public:
    explicit CCOMSXRITAvailableData(const std::string& folder = {});

    std::string GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    CAcquiredFile* CreateFileObject() override;
    bool UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product, int flag,
                       int* result) override;
    // Image data (type 0) of a product: navigation type 8; null otherwise.
    CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) override;
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;
    // The xRIT check, then the product's lines follow the segments filed: the first segment
    // filed only estimates them (its lines for every segment from it to the last), so each
    // later one may lower the estimate, never below the lines received.
    bool CheckPreviewNavigation(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product) override;

    // Types 128, 130, 131, 132, and 255 when the file is an image.
    static bool IsPictureType(CAcquiredFile* file);
};

}  // namespace halvarn
