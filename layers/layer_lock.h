#pragma once
// The locks of a layer: recursive, entered with a time-out so that no thread blocks for long
// on another (a holder may take the same lock again, as the nested lock order needs).
#include <cstdint>
#include <mutex>

namespace halvarn {

inline constexpr int64_t kLayerLockTimeoutMs = 5000;

// Entered by polling with try_lock: at once when free, then with short sleeps that grow to
// 5 ms, so a briefly held lock (the job queue between two workers) costs little.
class CLayerLock {
public:
    bool Lock(int64_t timeoutMs = kLayerLockTimeoutMs) {
        if (mutex_.try_lock()) return true;
        return LockSlow(timeoutMs);
    }
    void Unlock() { mutex_.unlock(); }

private:
    bool LockSlow(int64_t timeoutMs);
    std::recursive_mutex mutex_;
};

// Holds a CLayerLock for a scope when it could be taken.
class CLayerLockHolder {
public:
    explicit CLayerLockHolder(CLayerLock& lock, int64_t timeoutMs = kLayerLockTimeoutMs)
        : lock_(lock), held_(lock.Lock(timeoutMs)) {}
    ~CLayerLockHolder() {
        if (held_) lock_.Unlock();
    }
    CLayerLockHolder(const CLayerLockHolder&) = delete;
    CLayerLockHolder& operator=(const CLayerLockHolder&) = delete;
    bool Held() const { return held_; }
    void Release() {
        if (held_) lock_.Unlock();
        held_ = false;
    }

private:
    CLayerLock& lock_;
    bool held_;
};

}  // namespace halvarn
