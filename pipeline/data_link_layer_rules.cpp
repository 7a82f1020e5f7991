/*
 * Decides when a source without frame synchronisation is due for a restart or its receiver for
 * reprogramming, by comparing stored stamps with a single clock reading.
 */
#include "pipeline/data_link_layer_rules.h"

#include <chrono>

namespace halvarn {

namespace {
int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

CDataLinkTimers::CDataLinkTimers(SteadyClock clock) : m_clock(clock ? std::move(clock) : SteadyClock(SteadyNow)) {}

void CDataLinkTimers::SyncLost() {
    const int64_t now = Now();
    m_nSyncLost = now;
    m_nLastSourceOpen = now;
    m_nLastProgramming = now;
}

void CDataLinkTimers::ClockChanged() { SyncLost(); }

CDataLinkTimers::Due CDataLinkTimers::Check(bool synchronised, bool deviceSettingsValid, bool receiverReady,
                                            bool canReprogram) const {
    Due due;
    const int64_t now = Now();
    // With all stamps at 0 ms, 29999 ms gives nothing, 30000 ms a reprogramming and 60000 ms a
    // restart too. Check moves no stamp, so an action stays due until SourceOpened or Programmed
    // is called.
    if (synchronised || !Passed(now, m_nSyncLost, kRuleDelaySeconds)) return due;
    due.restart = Passed(now, m_nLastSourceOpen, kRestartSeconds) && deviceSettingsValid;
    due.reprogram = receiverReady && canReprogram && Passed(now, m_nLastProgramming, kReprogramSeconds);
    return due;
}

}  // namespace halvarn
