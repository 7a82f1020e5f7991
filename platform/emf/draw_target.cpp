/*
 * Hands out object numbers from a table of in-use flags, reusing released ones before growing.
 */
#include "platform/emf/draw_target.h"

namespace halvarn {

uint32_t CDrawTarget::AllocateObjectIndex() {
    for (std::size_t i = 1; i < used_.size(); ++i) {
        if (!used_[i]) {
            used_[i] = true;
            return static_cast<uint32_t>(i);
        }
    }
    // On first use the table ends with two entries, so 1 is returned.
    if (used_.empty()) used_.push_back(true);  // index 0 is the metafile itself
    used_.push_back(true);
    return static_cast<uint32_t>(used_.size() - 1);
}

void CDrawTarget::ReleaseObjectIndex(uint32_t index) {
    if (index < used_.size()) used_[index] = false;
}

}  // namespace halvarn
