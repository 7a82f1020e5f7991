#pragma once
// The statistics of a transport layer: one row per file type with the count of files
// forwarded; and the state of the file being built or just picked up.
#include <cstdint>
#include <map>
#include <string>

#include "layers/layer_status.h"

namespace halvarn {

class CAcquiredFile;

// The file under assembly or just picked up. Reset forgets everything without deleting
// anything; the layer deletes what it owns.
class CTransportLayerFileStatus : public CLayerItemStatus {
public:
    CTransportLayerFileStatus() { Reset(); }
    CLayerItemStatus& CopyFrom(const CLayerItemStatus& other) override;
    void Reset() override;

    bool m_bInProgress = false;
    bool m_bDiscard = false;
    std::string m_strPath;
    CAcquiredFile* m_pFile = nullptr;  // owned by the layer while it is the current file
};

class CTransportLayerFileTypeStatus : public CLayerItemStatus {
public:
    CTransportLayerFileTypeStatus() { Reset(); }
    CLayerItemStatus& CopyFrom(const CLayerItemStatus& other) override;
    void Reset() override;
    void ClearCounters() override { m_nFiles = 0; }

    int32_t m_nTypeCode = -1;
    std::string m_strTypeName;
    uint32_t m_nFiles = 0;
};

class CTransportLayerStatus : public CLayerStatus {
public:
    CLayerStatus& CopyFrom(const CLayerStatus& other) override;
    void Reset() override;
    // On a new statistics day: one line "%s: %u" per row through the layer, then every count
    // back to 0 (the rows stay).
    bool CheckDayChange(bool onlyOnNewDay, CLayer* layer) override;

    std::map<int32_t, CTransportLayerFileTypeStatus> m_types;
};

}  // namespace halvarn
