#include "foundation/timed_lock.h"

#include <chrono>

namespace halvarn {

bool CTimedLock::TryEnter() {
    if (!mutex_.try_lock()) return false;
    if (depth_++ == 0) owner_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    return true;
}

bool CTimedLock::Lock(uint64_t timeoutMs, uint32_t pollMs) {
    timedOut_.store(false, std::memory_order_relaxed);
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (TryEnter()) return true;
        if (pollMs == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
        const auto elapsed = std::chrono::steady_clock::now() - start;
        if (timeoutMs != 0 && elapsed >= std::chrono::milliseconds(timeoutMs)) {
            timedOut_.store(true, std::memory_order_relaxed);
            return false;
        }
    }
}

void CTimedLock::Unlock() {
    // Leaving a section the thread does not hold is a caller fault; refuse it quietly
    // rather than corrupt the owner's state.
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
    if (--depth_ == 0) owner_.store(std::thread::id(), std::memory_order_relaxed);
    mutex_.unlock();
}

bool CTimedLock::IsHeldByCurrentThread(int* count) const {
    // Only the owner can see its own id here, and only the owner changes depth_.
    if (owner_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return false;
    if (depth_ <= 0) return false;
    if (count) *count = depth_;
    return true;
}

void CLockedValue::Init(int32_t value) {
    lock_.Initialise();
    if (lock_.Lock(0, 5)) {
        value_ = value;
        lock_.Unlock();
    }
}

bool CLockedValue::Get(int32_t* value, uint64_t timeoutMs) {
    if (!value) return false;
    if (!lock_.Lock(timeoutMs, 5)) return false;
    *value = value_;
    lock_.Unlock();
    return true;
}

bool CLockedValue::Set(int32_t value, uint64_t timeoutMs) {
    if (!lock_.Lock(timeoutMs, 5)) return false;
    value_ = value;
    lock_.Unlock();
    return true;
}

}  // namespace halvarn
