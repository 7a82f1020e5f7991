#include "missions/msg_available_data.h"

#include <memory>
#include <new>

#include "missions/msg_xrit_file.h"
#include "navigation/xrit_navigation.h"

namespace halvarn {

CMSGXRITAvailableData::CMSGXRITAvailableData(const std::string& folder, bool keepPreviousTimes)
    : CAvailableData("MSG", folder, keepPreviousTimes) {
    m_fileMasks = {"L-?\?\?-MSG*.", "H-?\?\?-MSG*."};
}

CAcquiredFile* CMSGXRITAvailableData::CreateFileObject() { return new (std::nothrow) CMSGXRITFile(); }

bool CMSGXRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* navigation,
                                          CAvailableDataProduct* product, int flag, int* result) {
    if (file && file->GetTypeCode(true) == CMSGXRITFile::kBinaryFile) return false;
    return CAvailableData::UpdatePreview(file, navigation, product, flag, result);
}

CNavigation* CMSGXRITAvailableData::CreateNavigation(CAcquiredFile* file, CAvailableDataProduct* product) {
    if (!file || !product || file->GetTypeCode(true) != 0) return nullptr;
    auto navigation = std::unique_ptr<CXRITNavigation>(new (std::nothrow) CXRITNavigation());
    if (!navigation || !navigation->Initialise(file, product, this)) return nullptr;
    return navigation.release();
}

}  // namespace halvarn
