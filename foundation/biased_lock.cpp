#include "foundation/biased_lock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace halvarn {
namespace {

long Membarrier(int command) { return ::syscall(SYS_membarrier, command, 0, 0); }

// Registers the process for expedited barriers once; false when the kernel refuses them.
bool ExpeditedBarriersAvailable() {
    static const bool available = [] {
        const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
        if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
        return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    }();
    return available;
}

}  // namespace

bool CBiasedLock::CanFavour() { return ExpeditedBarriersAvailable(); }

void CBiasedLock::LockThroughMutex(uintptr_t self) {
    inner_.lock();
    if (favoured_.load(std::memory_order_relaxed) != 0) WithdrawFavour();
    if (lastThread_ == self) {
        if (run_ < kFavourAfter) ++run_;
    } else {
        lastThread_ = self;
        run_ = 1;
    }
    heldWithoutMutex_ = false;
}

void CBiasedLock::UnlockMutex() {
    // Favoured from the next entry on: nobody else came in between for a while.
    if (run_ >= kFavourAfter && ExpeditedBarriersAvailable()) {
        run_ = 0;
        favoured_.store(lastThread_, std::memory_order_relaxed);
    }
    inner_.unlock();
}

void CBiasedLock::WithdrawFavour() {
    favoured_.store(0, std::memory_order_relaxed);
    // A full barrier on every thread of the process: either the favoured thread's next check
    // sees the withdrawal, or its mark of being inside is visible below.
    // The process registered before any favour was given, so the barrier cannot be refused;
    // without it exclusion could not be kept, so stop rather than go on unsafely.
    if (Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0) std::abort();
    for (int spins = 0; favouredInside_.load(std::memory_order_acquire); ++spins) {
        if (spins < 64) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else {
            std::this_thread::yield();
        }
    }
}

}  // namespace halvarn
