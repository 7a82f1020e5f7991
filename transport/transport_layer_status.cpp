/*
 * Copies, clears and reports the counts of forwarded files and the state of the current file. Each
 * copy checks the source's type at run time and keeps its own fields when the type differs.
 */
#include "transport/transport_layer_status.h"

#include "layers/layer.h"
#include "platform/format.h"

namespace halvarn {

CLayerItemStatus& CTransportLayerFileStatus::CopyFrom(const CLayerItemStatus& other) {
    if (const auto* o = dynamic_cast<const CTransportLayerFileStatus*>(&other)) {
        m_bInProgress = o->m_bInProgress;
        m_bDiscard = o->m_bDiscard;
        m_strPath = o->m_strPath;
        // Copies the pointer, not the file: both states then refer to one file, which neither
        // deletes.
        m_pFile = o->m_pFile;
    }
    return *this;
}

void CTransportLayerFileStatus::Reset() {
    m_bInProgress = false;
    m_bDiscard = false;
    m_strPath.clear();
    m_pFile = nullptr;
}

CLayerItemStatus& CTransportLayerFileTypeStatus::CopyFrom(const CLayerItemStatus& other) {
    if (const auto* o = dynamic_cast<const CTransportLayerFileTypeStatus*>(&other)) {
        m_nTypeCode = o->m_nTypeCode;
        m_strTypeName = o->m_strTypeName;
        m_nFiles = o->m_nFiles;
    }
    return *this;
}

void CTransportLayerFileTypeStatus::Reset() {
    m_nTypeCode = -1;
    m_strTypeName.clear();
    m_nFiles = 0;
}

CLayerStatus& CTransportLayerStatus::CopyFrom(const CLayerStatus& other) {
    CLayerStatus::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CTransportLayerStatus*>(&other)) m_types = o->m_types;
    return *this;
}

void CTransportLayerStatus::Reset() {
    m_types.clear();
    CLayerStatus::Reset();
}

bool CTransportLayerStatus::CheckDayChange(bool onlyOnNewDay, CLayer* layer) {
    // The base decides whether the day has changed; on false the counts run on.
    if (!CLayerStatus::CheckDayChange(onlyOnNewDay, layer)) return false;
    for (auto& [code, row] : m_types) {
        // Without a layer the counts are cleared unlogged. A row at 12 logs 12, then restarts from
        // 0 under the same type name.
        if (layer) layer->Log(StrFormat("%s: %u", row.m_strTypeName.c_str(), row.m_nFiles));
        row.ClearCounters();
    }
    return true;
}

}  // namespace halvarn
