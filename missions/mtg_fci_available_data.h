#pragma once
// The available-data tree of the EUMETCast MTG FCI ingester ("MTG FCI"): every chunk of an
// image gets the imager's navigation read from its own file, the product preview spans the
// channel's whole image, and each chunk draws its counts (read from the netCDF file) into it.
// All chunks of a product share the preview files the product already has.
#include <string>

#include "presentation/available_data.h"

namespace halvarn {

class CMTGFCIAvailableData : public CAvailableData {
public:
    explicit CMTGFCIAvailableData(const std::string& folder = {});

    std::string GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    std::string GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    std::string GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    bool UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product, int flag,
                       int* result) override;
    // The imager's navigation of an image chunk; null for other files and unreadable chunks.
    CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) override;
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;
    // Reads the chunk's counts of the product's channel and draws them: shifted to 8 bits,
    // thermal channels inverted. A chunk larger than its channel's image is refused unread.
    bool DrawSegment(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product) override;

private:
    // The name part of the product's stored path of a kind, for an image chunk whose product
    // already has one; empty otherwise.
    std::string SharedPreviewName(CAcquiredFile* file, CAvailableDataProduct* product,
                                  std::string CAvailableDataProduct::*path);
};

}  // namespace halvarn
