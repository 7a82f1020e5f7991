#include "presentation/goes_lrit_available_data.h"

#include "foundation/path_utils.h"
#include "navigation/navigation.h"
#include "transport/acquired_file.h"

namespace halvarn {

namespace {
constexpr int32_t kImageData = 0;
}  // namespace

CGOESLRITAvailableData::CGOESLRITAvailableData(const std::string& folder) : CXRITAvailableData("GOES", folder) {
    m_fileMasks.push_back("*.lrit");
}

CGOESLRITAvailableData::~CGOESLRITAvailableData() = default;

bool CGOESLRITAvailableData::HasGridMapping(CAcquiredFile*) const { return false; }

std::string CGOESLRITAvailableData::SegmentedName(CAcquiredFile* file, CAvailableDataProduct* product,
                                                  std::string CAvailableDataProduct::*which) {
    if (!file || !product || file->GetTypeCode(true) != kImageData || file->GetSegmentCount(true) <= 1) return {};
    CAvailableDataProduct* found = nullptr;
    std::string name;
    if (FindProductOfFile(file, *product, &found) && found) GetFileName(found->*which, name);
    return name;
}

std::string CGOESLRITAvailableData::GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                        bool stamp) {
    std::string name = SegmentedName(file, product, &CAvailableDataProduct::m_strPreviewImagePath);
    return name.empty() ? CXRITAvailableData::GetPreviewImagePath(file, product, stamp) : name;
}

std::string CGOESLRITAvailableData::GetPreviewNavigationPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                             bool stamp) {
    std::string name = SegmentedName(file, product, &CAvailableDataProduct::m_strPreviewNavigationPath);
    return name.empty() ? CXRITAvailableData::GetPreviewNavigationPath(file, product, stamp) : name;
}

std::string CGOESLRITAvailableData::GetPreviewOverlayPath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                          bool stamp) {
    std::string name = SegmentedName(file, product, &CAvailableDataProduct::m_strPreviewOverlayPath);
    return name.empty() ? CXRITAvailableData::GetPreviewOverlayPath(file, product, stamp) : name;
}

CNavigation* CGOESLRITAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product || file->GetTypeCode(true) != kImageData) return nullptr;
    std::unique_ptr<CNavigation> navigation =
        CNavigation::CreateByType(HasGridMapping(file) ? CNavigation::kTypeGOESABI : CNavigation::kTypeGOESLRIT);
    if (!navigation || !navigation->Initialise(file, product, this)) return nullptr;
    return navigation.release();
}

bool CGOESLRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* navigation,
                                           CAvailableDataProduct* product, int flag, int* result) {
    if (file && file->GetTypeCode(true) == kImageData && IsPictureCompression(file->GetCompressionCode(true))) {
        return CAvailableData::UpdatePreview(file, navigation, product, 1, result) && PaintPreview(file, product);
    }
    return CXRITAvailableData::UpdatePreview(file, navigation, product, flag, result);
}

bool CGOESLRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product) return false;
    if (!HasGridMapping(file)) return CXRITAvailableData::ScalePreview(file, product);
    // The fixed-grid preview needs the GOES ABI navigation's line range, which comes with it.
    product->m_pNavigation.reset();
    DeletePreviewBitmap();
    return false;
}

bool CGOESLRITAvailableData::CheckPreviewNavigation(CAcquiredFile* file, CNavigation* navigation,
                                                    CAvailableDataProduct* product) {
    if (!CAvailableData::CheckPreviewNavigation(file, navigation, product)) return false;
    if (navigation->GetType() != CNavigation::kTypeGOESABI)
        return CXRITAvailableData::CheckPreviewNavigation(file, navigation, product);
    if (!navigation->IsValid()) return true;
    return product->m_pNavigation->IsSameType(navigation);
}

}  // namespace halvarn
