/*
 * Keeps the count of files per result code, with copying, resetting and the daily rollover. Rows
 * come into being at the first Count of a code and stay across days.
 */
#include "session/session_layer_status.h"

#include "layers/layer.h"
#include "platform/format.h"

namespace halvarn {

CLayerItemStatus& CSessionLayerResultStatus::CopyFrom(const CLayerItemStatus& other) {
    // An item of another type leaves this row as it was.
    if (const auto* o = dynamic_cast<const CSessionLayerResultStatus*>(&other)) {
        m_nResult = o->m_nResult;
        m_strText = o->m_strText;
        m_nCount = o->m_nCount;
    }
    return *this;
}

void CSessionLayerResultStatus::Reset() {
    m_nCount = 0;
    m_nResult = 0;
    m_strText.clear();
}

CLayerStatus& CSessionLayerStatus::CopyFrom(const CLayerStatus& other) {
    CLayerStatus::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CSessionLayerStatus*>(&other)) {
        m_results.clear();
        for (const auto& [code, row] : o->m_results) m_results[code].CopyFrom(row);
        m_strOutputPath = o->m_strOutputPath;
    }
    return *this;
}

void CSessionLayerStatus::Reset() {
    CLayerStatus::Reset();
    m_results.clear();
    m_strOutputPath.clear();
}

bool CSessionLayerStatus::CheckDayChange(bool onlyOnNewDay, CLayer* layer) {
    // The base class decides whether a new day has begun; until then the rows stay untouched.
    if (!CLayerStatus::CheckDayChange(onlyOnNewDay, layer)) return false;
    for (auto& [code, row] : m_results) {
        // Logged before clearing, or the day's count would be lost; without a layer it is cleared
        // unlogged.
        if (layer) layer->Log(StrFormat("%s: %u", row.m_strText.c_str(), row.m_nCount));
        row.ClearCounters();
    }
    return true;
}

void CSessionLayerStatus::Count(int result, const std::string& text) {
    CSessionLayerResultStatus& row = m_results[result];
    // A new row starts at count 0 without text; later calls keep the first text.
    if (row.m_strText.empty()) {
        row.m_nResult = result;
        row.m_strText = text;
    }
    ++row.m_nCount;
}

}  // namespace halvarn
