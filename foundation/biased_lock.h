#pragma once
// A lock for very short sections that one thread usually enters over and over. After a run of
// entries by one thread with no other thread in between, that thread becomes the favoured one
// and enters with two plain stores and a load, no atomic read-modify-write (which on its own
// costs as much as a short section). Any other thread takes the inner mutex, withdraws the
// favour and waits until the favoured thread is out; the favoured thread then also goes
// through the mutex until it earns the favour again. Withdrawing orders both threads' memory
// with the membarrier system call; where the kernel refuses it, no thread is ever favoured and
// this is a plain mutex. Meets BasicLockable (std::lock_guard); not re-entrant.
#include <atomic>
#include <cstdint>
#include <mutex>

namespace halvarn {

class CBiasedLock {
public:
    // Entries in a row through the mutex by one thread before it is favoured.
    static constexpr uint32_t kFavourAfter = 1024;

    constexpr CBiasedLock() = default;
    CBiasedLock(const CBiasedLock&) = delete;
    CBiasedLock& operator=(const CBiasedLock&) = delete;

    void lock() {
        const uintptr_t self = ThisThread();
        if (favoured_.load(std::memory_order_relaxed) == self) {
            favouredInside_.store(true, std::memory_order_relaxed);
            // Keeps the store before the load for the compiler; the processor's order comes
            // from the barrier a withdrawing thread runs on this one.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            if (favoured_.load(std::memory_order_relaxed) == self) [[likely]] {
                heldWithoutMutex_ = true;
                return;
            }
            favouredInside_.store(false, std::memory_order_release);
        }
        LockThroughMutex(self);
    }
    void unlock() {
        if (heldWithoutMutex_) [[likely]] {
            heldWithoutMutex_ = false;
            favouredInside_.store(false, std::memory_order_release);
            return;
        }
        UnlockMutex();
    }
    // False where the kernel refuses the barrier: then no thread is ever favoured.
    static bool CanFavour();
    // True while the calling thread is the favoured one.
    bool IsFavoured() const { return favoured_.load(std::memory_order_relaxed) == ThisThread(); }

private:
    // Unique among the running threads and never 0.
    static uintptr_t ThisThread() { return reinterpret_cast<uintptr_t>(__builtin_thread_pointer()); }
    void LockThroughMutex(uintptr_t self);
    void UnlockMutex();
    void WithdrawFavour();

    std::mutex inner_;
    std::atomic<uintptr_t> favoured_{0};      // the favoured thread's token, 0 for none
    std::atomic<bool> favouredInside_{false};  // written by the favoured thread only
    // Written by the holder only, under the lock itself.
    bool heldWithoutMutex_ = false;
    // Under inner_: who came through the mutex last and how many times in a row.
    uintptr_t lastThread_ = 0;
    uint32_t run_ = 0;
};

}  // namespace halvarn
