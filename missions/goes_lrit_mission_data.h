#pragma once
// The GOES LRIT tree with the GOES file class behind its hooks: the files it rebuilds from
// its folders are GOES files, and a file's ancillary "grid_mapping" says whether it lies on
// the ABI fixed grid.
#include <string>

#include "presentation/goes_lrit_available_data.h"

namespace halvarn {

class CGOESLRITMissionData : public CGOESLRITAvailableData {
public:
    using CGOESLRITAvailableData::CGOESLRITAvailableData;
    CAcquiredFile* CreateFileObject() override;

protected:
    bool HasGridMapping(CAcquiredFile* file) const override;
};

}  // namespace halvarn
