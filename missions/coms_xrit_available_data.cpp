#include "missions/coms_xrit_available_data.h"

#include <memory>
#include <new>

#include "missions/coms_xrit_file.h"
#include "navigation/navigation.h"

namespace halvarn {

CCOMSXRITAvailableData::CCOMSXRITAvailableData(const std::string& folder) : CXRITAvailableData("GK-2A", folder) {
    m_fileMasks = {"*.?rit"};
}

bool CCOMSXRITAvailableData::IsPictureType(CAcquiredFile* file) {
    if (!file) return false;
    switch (file->GetTypeCode(true)) {
        case 128:
        case 130:
        case 131:
        case 132: return true;
        case 255: return file->IsImage(true);
        default: return false;
    }
}

std::string CCOMSXRITAvailableData::GetPreviewImagePath(CAcquiredFile* file, CAvailableDataProduct* product,
                                                        bool stamp) {
    if (IsPictureType(file)) return CAvailableData::GetPreviewImagePath(file, product, stamp);
    return CXRITAvailableData::GetPreviewImagePath(file, product, stamp);
}

CAcquiredFile* CCOMSXRITAvailableData::CreateFileObject() {
    try {
        return new CCOMSXRITFile();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CCOMSXRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* navigation, CAvailableDataProduct* product,
                                           int flag, int* result) {
    if (!IsPictureType(file)) return CXRITAvailableData::UpdatePreview(file, navigation, product, flag, result);
    bool updated = CAvailableData::UpdatePreview(file, navigation, product, 1, result) && PaintPreview(file, product);
    DeletePreviewBitmap();
    return updated;
}

CNavigation* CCOMSXRITAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product || file->GetTypeCode(true) != 0) return nullptr;
    std::unique_ptr<CNavigation> navigation = CNavigation::CreateByType(CNavigation::kTypeCOMSXRIT);
    if (!navigation || !navigation->Initialise(file, product, this)) return nullptr;
    return navigation.release();
}

bool CCOMSXRITAvailableData::ScalePreview(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (dynamic_cast<CCOMSXRITFile*>(file) && IsPictureType(file)) return true;
    return CXRITAvailableData::ScalePreview(file, product);
}

}  // namespace halvarn
