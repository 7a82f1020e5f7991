#pragma once
// The data link layer's waits while frame synchronisation is missing: the data source is
// restarted at most once a minute, and a receiver that allows it is reprogrammed every 30 s.
// Both count from the later of the loss of synchronisation and the last open or programming.
// Measured on a steady clock (milliseconds, supplied by the owner), so that setting the system
// clock back cannot stall them; a change of the system clock still restarts every wait.
#include <cstdint>
#include <functional>

namespace halvarn {

class CDataLinkTimers {
public:
    using SteadyClock = std::function<int64_t()>;
    static constexpr int64_t kRuleDelaySeconds = 30;      // after the loss, before either rule
    static constexpr int64_t kRestartSeconds = 60;        // since the last source open
    static constexpr int64_t kReprogramSeconds = 30;      // since the last programming

    explicit CDataLinkTimers(SteadyClock clock = {});

    void SourceOpened() { m_nLastSourceOpen = Now(); }
    void Programmed() { m_nLastProgramming = Now(); }
    // The lock was lost (or never held): both rules count from now.
    void SyncLost();
    // The search started afresh (buffers made or destroyed): only the loss is stamped.
    void SearchRestarted() { m_nSyncLost = Now(); }
    // The system clock was changed: every wait starts again from now.
    void ClockChanged();

    struct Due {
        bool restart = false;
        bool reprogram = false;
    };
    // Applied after each successful read: nothing while synchronised or within 30 s of the
    // loss; then a restart when 60 s have passed since the last open and the device settings
    // are valid, and a reprogramming when the receiver is ready, allows it and 30 s have
    // passed since the last programming.
    Due Check(bool synchronised, bool deviceSettingsValid, bool receiverReady, bool canReprogram) const;

    int64_t Now() const { return m_clock(); }

private:
    static constexpr int64_t kLongPast = INT64_MIN / 2;
    static bool Passed(int64_t now, int64_t since, int64_t seconds) { return (now - since) / 1000 >= seconds; }

    SteadyClock m_clock;
    int64_t m_nSyncLost = kLongPast;
    int64_t m_nLastSourceOpen = kLongPast;
    int64_t m_nLastProgramming = kLongPast;
};

}  // namespace halvarn
