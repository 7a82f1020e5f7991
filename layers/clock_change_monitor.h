#pragma once
// Notices that the system clock was set. The kernel reports it on a timer armed with
// TFD_TIMER_CANCEL_ON_SET; besides, a jump of the wall clock against the steady clock of more
// than a second between two polls counts too (and is what an injected clock shows in tests).
#include <cstdint>

namespace halvarn {

class CClockChangeMonitor {
public:
    CClockChangeMonitor();
    ~CClockChangeMonitor();
    CClockChangeMonitor(const CClockChangeMonitor&) = delete;
    CClockChangeMonitor& operator=(const CClockChangeMonitor&) = delete;

    // True once for each change of the clock since the previous poll.
    bool Poll();
    // Readable when the kernel saw the clock set (for a window layer's notifier); -1 if none.
    int Fd() const { return fd_; }

private:
    bool Arm();
    int fd_ = -1;
    int64_t offsetMs_ = 0;  // wall clock minus steady clock at the last poll
};

}  // namespace halvarn
