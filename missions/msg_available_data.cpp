#include "missions/msg_available_data.h"

#include <new>

#include "missions/msg_xrit_file.h"

namespace halvarn {

CMSGXRITAvailableData::CMSGXRITAvailableData(const std::string& folder) : CXRITAvailableData("MSG", folder) {
    m_fileMasks = {"L-?\?\?-MSG*.", "H-?\?\?-MSG*."};
}

CAcquiredFile* CMSGXRITAvailableData::CreateFileObject() { return new (std::nothrow) CMSGXRITFile(); }

bool CMSGXRITAvailableData::UpdatePreview(CAcquiredFile* file, CNavigation* navigation,
                                          CAvailableDataProduct* product, int flag, int* result) {
    if (file && file->GetTypeCode(true) == CMSGXRITFile::kBinaryFile) flag = 0;
    return CXRITAvailableData::UpdatePreview(file, navigation, product, flag, result);
}

}  // namespace halvarn
