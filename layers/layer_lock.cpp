/*
 * Takes a contended lock by yielding first, then sleeping between tries until the deadline.
 */
#include "layers/layer_lock.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace halvarn {

bool CLayerLock::LockSlow(int64_t timeoutMs) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(timeoutMs);
    // Comes before any look at the deadline, so a zero time-out still gets these 50 tries.
    for (int i = 0; i < 50; ++i) {
        std::this_thread::yield();
        if (mutex_.try_lock()) return true;
    }
    auto pause = microseconds(50);
    for (;;) {
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        if (mutex_.try_lock()) return true;
        // 50 µs doubles to 3200 µs; the next, 6400, is cut to 5 ms.
        pause = std::min<microseconds>(pause * 2, milliseconds(5));
    }
}

}  // namespace halvarn
