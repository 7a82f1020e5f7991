#pragma once
// The available-data tree of the EUMETCast Other ingester ("Other"). Text and XML files get a
// ".txt" preview with CR LF lines, pictures a shrunk copy, and GOES ABI level 1b radiance files
// a drawn preview on the ABI fixed grid with its navigation and overlay. Every other file gets
// none, which is logged. Files dated before 2018-08-02 14:00 UTC carry grid values that were
// later corrected: their navigation takes the fixed values instead.
#include <string>

#include "presentation/available_data.h"

namespace halvarn {

class CEUMETCastSAFAvailableData : public CAvailableData {
public:
    // The grid of ABI files before the correction (nanoradians).
    static constexpr int64_t kGridCorrectionTime = 1533218400;  // 2018-08-02 14:00:00 UTC
    static constexpr int32_t kOldColumnScale = 56000, kOldColumnOffset = -151844000;
    static constexpr int32_t kOldLineScale = -56000, kOldLineOffset = 151854400;
    // Radiance rows are at most this long (the ABI's finest full disc is 21696 columns).
    static constexpr size_t kMaxColumns = 65536;

    CEUMETCastSAFAvailableData();
    explicit CEUMETCastSAFAvailableData(const std::string& folder);
    CEUMETCastSAFAvailableData(const CEUMETCastSAFAvailableData& other);
    CEUMETCastSAFAvailableData& operator=(const CEUMETCastSAFAvailableData& other);

    std::string GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    std::string GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    std::string GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product, bool stamp) override;
    bool UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product, int flag,
                       int* result) override;
    // The ABI fixed-grid navigation of a level 1b netCDF file; null for every other file.
    CNavigation* CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) override;
    bool ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) override;
    // Draws the file's "Rad" rows into the preview: shifted to 8 bits, bands 7 to 16 inverted.
    bool DrawSegment(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product) override;
};

}  // namespace halvarn
