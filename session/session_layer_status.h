#pragma once
// The statistics of a session layer: one row per result code with the number of files that
// ended a step with it, and the path under which the file being processed is kept.
#include <cstdint>
#include <map>
#include <string>

#include "layers/layer_status.h"

namespace halvarn {

class CSessionLayerResultStatus : public CLayerItemStatus {
public:
    CLayerItemStatus& CopyFrom(const CLayerItemStatus& other) override;
    void Reset() override;
    void ClearCounters() override { m_nCount = 0; }

    int m_nResult = 0;
    std::string m_strText;
    uint32_t m_nCount = 0;
};

class CSessionLayerStatus : public CLayerStatus {
public:
    CLayerStatus& CopyFrom(const CLayerStatus& other) override;
    void Reset() override;
    // On a new day logs "text: count" for every row and clears the counts.
    bool CheckDayChange(bool onlyOnNewDay, CLayer* layer) override;
    // One more file with this result code (a new row takes the text).
    void Count(int result, const std::string& text);

    std::map<int, CSessionLayerResultStatus> m_results;
    std::string m_strOutputPath;
};

}  // namespace halvarn
