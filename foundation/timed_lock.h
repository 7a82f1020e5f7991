#pragma once
// The system's lock: a re-entrant critical section entered by polling with a time-out, so a
// thread that cannot get it in time reports failure instead of blocking. CLockedValue is an
// integer that carries its own lock (request and state flags shared with a worker).
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

namespace halvarn {

class CTimedLock {
public:
    CTimedLock() = default;
    CTimedLock(const CTimedLock&) = delete;
    CTimedLock& operator=(const CTimedLock&) = delete;

    // The section lives with the object; these keep the owner's set-up and tear-down calls.
    void Initialise() { timedOut_.store(false, std::memory_order_relaxed); }
    void Delete() {}

    // Polls until entered (true) or until timeoutMs has passed (false, TimedOut() set).
    // A time-out of 0 never expires. The first try is made at once.
    bool Lock(uint64_t timeoutMs = 5000, uint32_t pollMs = 5);
    void Unlock();
    // True when the calling thread holds the lock; count (optional) gets its recursion depth.
    bool IsHeldByCurrentThread(int* count = nullptr) const;
    bool TimedOut() const { return timedOut_.load(std::memory_order_relaxed); }

private:
    bool TryEnter();

    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    int depth_ = 0;  // touched only by the owner while it holds mutex_
    std::atomic<bool> timedOut_{false};
};

class CLockedValue {
public:
    explicit CLockedValue(int32_t value = 0) : value_(value) {}
    void Init(int32_t value);
    // Both answer false on time-out and then leave the output or the value unchanged.
    bool Get(int32_t* value, uint64_t timeoutMs = 5000);
    bool Set(int32_t value, uint64_t timeoutMs = 5000);

private:
    CTimedLock lock_;
    int32_t value_;
};

}  // namespace halvarn
