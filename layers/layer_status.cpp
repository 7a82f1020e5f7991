/*
 * Keeps the times of a layer's statistics record: the stamp orders copies of it, and the
 * statistics start tells when a new local day calls for cleared counters.
 */
#include "layers/layer_status.h"

#include "layers/change_stamp.h"
#include "layers/layer.h"

namespace halvarn {

CLayerStatus& CLayerStatus::CopyFrom(const CLayerStatus& other) {
    if (&other != this) {
        m_stamp = other.m_stamp;
        m_statisticsStart = other.m_statisticsStart;
    }
    return *this;
}

void CLayerStatus::ResetTimes() {
    UnsetStamp(m_stamp);
    m_statisticsStart = CTimeEx(kResetStatisticsStart);
}

void CLayerStatus::ResetStamp() { UnsetStamp(m_stamp); }

bool CLayerStatus::IsUnset() const { return IsStampUnset(m_stamp); }

bool CLayerStatus::IsNewerThan(const CLayerStatus* other) const {
    if (!other) return true;
    if (IsUnset() && other->IsUnset()) return true;
    return IsStampLater(m_stamp, other->m_stamp);
}

bool CLayerStatus::CheckDayChange(bool onlyOnNewDay, CLayer* layer) {
    const int64_t now = UtcSecondsNow();
    // From the 31st to the 1st counts as a new day.
    const bool result = !onlyOnNewDay || LocalDayOfMonth(now) != LocalDayOfMonth(m_statisticsStart.GetTime());
    // Moved even when the result is false, so the next call compares with this call's day.
    m_statisticsStart = CTimeEx(now);
    // Without a layer the result is the same, only unlogged.
    if (result && layer) layer->Log("Resetting statistics");
    return result;
}

}  // namespace halvarn
