/*
 * Combines two signs of a clock set: a cancelled kernel timer and a jump in wall minus steady
 * time. Without a usable timer, fd_ is -1 and Poll relies on the jump alone.
 */
#include "layers/clock_change_monitor.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "layers/layer_clock.h"

namespace halvarn {
namespace {

constexpr int64_t kToleranceMs = 1000;

int64_t Offset() {
    const CLayerClock& clock = LayerClock();
    return clock.UtcMilliseconds() - clock.SteadyMilliseconds();
}

}  // namespace

CClockChangeMonitor::CClockChangeMonitor() {
    fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd_ >= 0 && !Arm()) {
        close(fd_);
        fd_ = -1;
    }
    offsetMs_ = Offset();
}

CClockChangeMonitor::~CClockChangeMonitor() {
    if (fd_ >= 0) close(fd_);
}

// An absolute timer far in the future: it never expires, but a clock set cancels it.
bool CClockChangeMonitor::Arm() {
    itimerspec spec{};
    spec.it_value.tv_sec = static_cast<time_t>(INT32_MAX);
    return timerfd_settime(fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) == 0;
}

bool CClockChangeMonitor::Poll() {
    bool changed = false;
    if (fd_ >= 0) {
        uint64_t expirations = 0;
        // The descriptor is non-blocking, so while the timer is pending the read fails at once
        // with EAGAIN and changed stays false.
        if (read(fd_, &expirations, sizeof expirations) < 0 && errno == ECANCELED) {
            changed = true;
            Arm();
        }
    }
    const int64_t offset = Offset();
    if (std::llabs(offset - offsetMs_) > kToleranceMs) changed = true;
    // Stored on every poll, so one jump counts once and slow drift doesn't add up: two polls, each
    // 600 ms further on, report nothing.
    offsetMs_ = offset;
    return changed;
}

}  // namespace halvarn
