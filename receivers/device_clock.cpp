/*
 * Implements the device clock on the steady clock, so that measured waits are not disturbed when
 * the wall clock is set.
 */
#include "receivers/device_clock.h"

#include <chrono>
#include <thread>

namespace halvarn {
namespace {

class CSystemClock final : public CDeviceClock {
public:
    int64_t NowMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    void SleepMs(int64_t ms) override {
        // A zero or negative wait, such as a used-up remainder, returns at once.
        if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

}  // namespace

CDeviceClock& CDeviceClock::System() {
    static CSystemClock clock;
    return clock;
}

}  // namespace halvarn
