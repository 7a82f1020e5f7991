#pragma once
// The statistics record of a layer and one row of its status table. A layer keeps a working
// copy on its worker and a shared copy for readers; whole records are copied between them,
// stamped with the UTC time of publication.
#include <cstdint>

#include "foundation/time_ex.h"
#include "layers/layer_clock.h"

namespace halvarn {

class CLayer;

class CLayerStatus {
public:
    CLayerStatus() { ResetTimes(); }
    virtual ~CLayerStatus() = default;
    CLayerStatus(const CLayerStatus&) = delete;
    CLayerStatus& operator=(const CLayerStatus&) = delete;

    // Copies the stamp and the statistics start; subclasses copy their counters after it.
    virtual CLayerStatus& CopyFrom(const CLayerStatus& other);
    // Unsets the stamp and restarts the statistics; subclasses clear counters and call it.
    virtual void Reset() { ResetTimes(); }
    // True when the caller must clear its counters: always without onlyOnNewDay, else when
    // the local day of the month changed since the statistics began. Restarts the statistics.
    virtual bool CheckDayChange(bool onlyOnNewDay, CLayer* layer);

    void ResetTimes();
    void ResetStamp();
    bool IsUnset() const;
    // True when other is absent, when this stamp is later, or when both are unset.
    bool IsNewerThan(const CLayerStatus* other) const;

    SYSTEMTIME m_stamp;             // UTC, set on publication
    CTimeEx m_statisticsStart;

    // The statistics start after a reset: 1970-01-01 23:59:59 UTC.
    static constexpr int64_t kResetStatisticsStart = 86399;
};

class CLayerItemStatus {
public:
    virtual ~CLayerItemStatus() = default;
    virtual CLayerItemStatus& CopyFrom(const CLayerItemStatus&) { return *this; }
    // Subclasses also reset their key.
    virtual void Reset() { ClearCounters(); }
    virtual void ClearCounters() {}
    void Clear() { ClearCounters(); }
};

}  // namespace halvarn
