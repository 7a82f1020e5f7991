#pragma once
// The locks of a layer: recursive, entered with a time-out so that no thread blocks for long
// on another (a holder may take the same lock again, as the nested lock order needs).
#include <cstdint>
#include <mutex>

namespace halvarn {

inline constexpr int64_t kLayerLockTimeoutMs = 5000;

class CLayerLock {
public:
    bool Lock(int64_t timeoutMs = kLayerLockTimeoutMs) {
        return mutex_.try_lock_for(std::chrono::milliseconds(timeoutMs));
    }
    void Unlock() { mutex_.unlock(); }

private:
    std::recursive_timed_mutex mutex_;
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
