#pragma once
// The available-data tree of every xRIT mission. Previews are made for image data (type 0),
// drawn segment by segment into an 8-bit preview of the whole image, and for alpha-numeric
// text (type 2, a ".txt" copy of the text); other file types get none. The preview
// navigation is made from the first filed segment's header records and widened to the whole
// image, and to the columns of later files of the product.
//
// Mission trees derive from it (Part of their mission's set-up): they override
// CreateFileObject and CreateNavigation (their navigation type, which must be one of the xRIT
// kinds 1, 2, 4, 5, 8, 9 for the drawing here), and where their segments say where they lie
// differently, ScalePreview and the preview paths.
#include <string>

#include "presentation/available_data.h"

namespace halvarn {

class CXRITAvailableData : public CAvailableData {
public:
    CXRITAvailableData(const std::string& name, const std::string& folder);
    explicit CXRITAvailableData(const std::string& name);
    ~CXRITAvailableData() override;

    void CopyFrom(const CAvailableData& other) override { CAvailableData::CopyFrom(other); }
    std::string GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    std::string GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    std::string GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    bool UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product, int flag,
                       int* result) override;
    // An xRIT navigation (type 1) of the file; null for files other than image data.
    CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) override;
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;
    bool CheckPreviewNavigation(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product) override;
    bool DrawSegment(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product) override;

    // The xRIT navigation kinds: xRIT, MSG, GOES LRIT, JMA, COMS, Electro-L.
    static bool IsXRITNavigationType(int32_t typeId);

protected:
    // Moves the picture into a blank preview of the navigation's new width: the native pixel
    // that was at preview (0, 0) before the navigation changed is given.
    bool WidenPreview(CAvailableDataProduct* product, const int nativeOrigin[2]);
    // The same into a blank preview of the navigation's width and the given height.
    bool ResizePreview(CAvailableDataProduct* product, const int nativeOrigin[2], int height);
};

}  // namespace halvarn
