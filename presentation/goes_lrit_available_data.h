#pragma once
// The available-data tree of the GOES LRIT and HRIT layers ("GOES", files "*.lrit"). It adds
// to the xRIT tree: every segment of a segmented image keeps the preview names the first
// filed segment gave; images whose data field is a whole picture file (JPEG, JPEG 2000, PNG,
// GIF or TIFF compression) are previewed by decoding the picture; images of the ABI fixed
// grid use the GOES ABI navigation.
//
// Hooks for the GOES file classes: HasGridMapping says whether a file carries the fixed-grid
// mapping (none until the GOES file class answers it); CreateFileObject gives that class's
// empty file (null here).
#include <string>

#include "presentation/xrit_available_data.h"

namespace halvarn {

class CGOESLRITAvailableData : public CXRITAvailableData {
public:
    explicit CGOESLRITAvailableData(const std::string& folder = {});
    ~CGOESLRITAvailableData() override;

    void CopyFrom(const CAvailableData& other) override { CXRITAvailableData::CopyFrom(other); }
    std::string GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    std::string GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    std::string GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    bool UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product, int flag,
                       int* result) override;
    // GOES ABI fixed grid (type 10) for a file with a grid mapping, GOES LRIT (type 4) else.
    CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) override;
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;
    bool CheckPreviewNavigation(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product) override;

    // Compression codes whose data field is a whole picture file.
    static bool IsPictureCompression(int32_t code) { return code >= 2 && code <= 6; }

protected:
    virtual bool HasGridMapping(CAcquiredFile* file) const;

private:
    // The file-name part of the product's current preview path (which) for a later segment.
    std::string SegmentedName(CAcquiredFile* file, CAvailableDataProduct* product,
                              std::string CAvailableDataProduct::*which);
};

}  // namespace halvarn
