/*
 * Ends a job's hold on the disk copy of its input: destruction clears only the under-way mark,
 * ReleaseHeldFile also deletes the copy, and LeaveHeldFile keeps it and records that.
 */
#include "layers/layer_job.h"

#include <unistd.h>

#include "layers/under_way_mark.h"
#include "platform/format.h"

namespace halvarn {

std::string CLayerJob::GetResultText() const {
    switch (m_nResult) {
        case 0: return "Successful";
        case 1: return "Not processed";
        default: return StrFormat("Unknown (%d)", m_nResult);
    }
}

CLayerJob::~CLayerJob() { ClearUnderWay(m_strHeldPath); }

void CLayerJob::ReleaseHeldFile() {
    if (m_strHeldPath.empty()) return;
    ClearUnderWay(m_strHeldPath);
    ::unlink(m_strHeldPath.c_str());
    m_strHeldPath.clear();
}

void CLayerJob::LeaveHeldFile() {
    // Must come before the path is cleared, since the path alone tells that a copy existed.
    if (!m_strHeldPath.empty()) m_bInputLeftHeld = true;
    ClearUnderWay(m_strHeldPath);
    m_strHeldPath.clear();
}

}  // namespace halvarn
