/*
 * Finds the latest product of a name in the data tree and reports whether its first segment came
 * in compressed.
 */
#include "outputs/ui/product_offer.h"

#include "presentation/available_data.h"

namespace halvarn {

bool GetLatestFirstSegmentCompressed(CAvailableData* tree, const std::string& service, int32_t fileType,
                                     const std::string& subType, const std::string& name, bool* compressed) {
    CAvailableDataSubType* node = nullptr;
    CAvailableDataProduct* latest = nullptr;
    if (!tree || !tree->FindSubType(service, fileType, subType, &node) || !node ||
        !node->FindLatestProduct(name, &latest) || !latest)
        return false;
    // Without the expected first segment the scan takes the lowest number held, e.g. 3 out of 3, 5
    // and 8; a product with no segments gives false and leaves *compressed untouched.
    auto first = latest->m_segments.find(latest->m_nFirstSegment);
    if (first == latest->m_segments.end())
        for (auto it = latest->m_segments.begin(); it != latest->m_segments.end(); ++it)
            if (first == latest->m_segments.end() || it->first < first->first) first = it;
    if (first == latest->m_segments.end()) return false;
    if (compressed) *compressed = first->second.m_bCompressed != 0;
    return true;
}

}  // namespace halvarn
