#pragma once
// The status of every presentation layer: the layer framework's statistics and a light copy
// of the layer's available-data tree, which the ingester page shows as its latest data.
// The copy is null here; each mission's status class creates it with its own tree class
// (SetTreeCopy in its constructor).
#include <memory>

#include "layers/layer_status.h"

namespace halvarn {

class CAvailableData;

class CPresentationLayerStatus : public CLayerStatus {
public:
    CPresentationLayerStatus();
    ~CPresentationLayerStatus() override;
    CPresentationLayerStatus(const CPresentationLayerStatus&) = delete;
    CPresentationLayerStatus& operator=(const CPresentationLayerStatus& other) {
        CopyFrom(other);
        return *this;
    }

    // The base part, then the other's tree into this copy (a null source empties it).
    CLayerStatus& CopyFrom(const CLayerStatus& other) override;
    void Reset() override { ResetValues(true); }
    void ResetValues(bool includeBase);

    CAvailableData* GetTreeCopy() const { return m_pTreeCopy.get(); }
    void SetTreeCopy(std::unique_ptr<CAvailableData> tree);

private:
    std::unique_ptr<CAvailableData> m_pTreeCopy;
};

}  // namespace halvarn
