#pragma once
// What the job dialogs ask of a product before they offer its name: how its latest set's first
// segment came in (still encoded, as a chart picture does, or decoded).
#include <cstdint>
#include <string>

namespace halvarn {

class CAvailableData;

// False when the tree holds no latest product of that name; else *compressed tells how its
// first segment came in (the lowest segment held when the first one is missing).
bool GetLatestFirstSegmentCompressed(CAvailableData* tree, const std::string& service, int32_t fileType,
                                     const std::string& subType, const std::string& name, bool* compressed);

}  // namespace halvarn
