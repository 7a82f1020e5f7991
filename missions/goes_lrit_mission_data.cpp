/*
 * Supplies the tree's GOES hooks: an allocation failure becomes a null file, and the grid mapping
 * test is false for null or another file class.
 */
#include "missions/goes_lrit_mission_data.h"

#include <new>

#include "missions/goes_lrit_file.h"

namespace halvarn {

CAcquiredFile* CGOESLRITMissionData::CreateFileObject() {
    try {
        return new CGOESLRITFile();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool CGOESLRITMissionData::HasGridMapping(CAcquiredFile* file) const {
    const auto* goes = dynamic_cast<const CGOESLRITFile*>(file);
    return goes && goes->HasGridMapping();
}

}  // namespace halvarn
