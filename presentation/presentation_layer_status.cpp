/*
 * Carries the optional tree copy along when a status is copied or reset; without a tree, just the
 * base part takes part.
 */
#include "presentation/presentation_layer_status.h"

#include "presentation/available_data.h"

namespace halvarn {

CPresentationLayerStatus::CPresentationLayerStatus() = default;
// Defined here because deleting the tree needs its full type, which the header only
// forward-declares.
CPresentationLayerStatus::~CPresentationLayerStatus() = default;

void CPresentationLayerStatus::SetTreeCopy(std::unique_ptr<CAvailableData> tree) { m_pTreeCopy = std::move(tree); }

CLayerStatus& CPresentationLayerStatus::CopyFrom(const CLayerStatus& other) {
    if (&other == this) return *this;
    CLayerStatus::CopyFrom(other);
    if (m_pTreeCopy) {
        // A source of another status class casts to null, which empties the copy.
        const auto* source = dynamic_cast<const CPresentationLayerStatus*>(&other);
        m_pTreeCopy->Assign(source ? source->m_pTreeCopy.get() : nullptr);
    }
    return *this;
}

void CPresentationLayerStatus::ResetValues(bool includeBase) {
    if (includeBase) ResetTimes();
    if (m_pTreeCopy) m_pTreeCopy->Reset();
}

}  // namespace halvarn
