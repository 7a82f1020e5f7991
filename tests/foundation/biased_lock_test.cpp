#include "foundation/biased_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace halvarn {
namespace {

// The total is plain: ThreadSanitizer reports any access the lock fails to order. The count of
// threads inside is atomic, so that the compiler cannot keep it in a register across the
// section, and catches two threads inside at once in any build.
struct Shared {
    CBiasedLock lock;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    long total = 0;
    volatile unsigned work = 0;

    void Enter(int sectionLength = 64) {
        std::lock_guard<CBiasedLock> hold(lock);
        if (++inside != 1) ++overlaps;
        // A section of some length, so that a second thread let in too early meets this one.
        for (int i = 0; i < sectionLength; ++i) work = work * 31 + static_cast<unsigned>(i);
        ++total;
        if (inside != 1) ++overlaps;
        --inside;
    }
};

TEST(BiasedLockThreads, ARunEarnsTheFavourAndAnotherThreadWithdrawsIt) {
    if (!CBiasedLock::CanFavour()) GTEST_SKIP() << "the kernel refuses expedited memory barriers";
    Shared shared;
    for (uint32_t i = 0; i < CBiasedLock::kFavourAfter; ++i) shared.Enter();
    EXPECT_TRUE(shared.lock.IsFavoured());
    shared.Enter();  // the favoured way in
    EXPECT_TRUE(shared.lock.IsFavoured());

    std::thread other([&] {
        shared.Enter();
        EXPECT_FALSE(shared.lock.IsFavoured());
    });
    other.join();
    EXPECT_FALSE(shared.lock.IsFavoured());
    shared.Enter();
    EXPECT_EQ(shared.total, static_cast<long>(CBiasedLock::kFavourAfter) + 3);
    EXPECT_EQ(shared.overlaps.load(), 0);
}

// One thread enters without pause until it is favoured and goes on; the test thread then comes
// in, which withdraws the favour while the other is most likely inside (its sections, once it
// is favoured, outlast the barrier the withdrawal runs): it must wait.
TEST(BiasedLockThreads, WithdrawingWaitsUntilTheFavouredThreadIsOut) {
    if (!CBiasedLock::CanFavour()) GTEST_SKIP() << "the kernel refuses expedited memory barriers";
    Shared shared;
    long entries = 0;
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> favoured{false};
        std::atomic<bool> stop{false};
        std::atomic<long> runnerEntries{0};
        std::thread runner([&] {
            long n = 0;
            while (!stop.load()) {
                shared.Enter(favoured.load(std::memory_order_relaxed) ? 20000 : 64);
                ++n;
                if (!favoured.load(std::memory_order_relaxed) && shared.lock.IsFavoured()) favoured = true;
            }
            runnerEntries = n;
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!favoured.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_TRUE(favoured.load()) << "round " << round;
        for (int i = 0; i < 20; ++i) shared.Enter();
        stop = true;
        runner.join();
        entries += runnerEntries.load() + 20;
    }
    EXPECT_EQ(shared.overlaps.load(), 0);
    EXPECT_EQ(shared.total, entries);
}

// Threads take turns in bursts long enough to earn the favour, so the favour is given and
// withdrawn again and again while the others keep coming through the mutex.
TEST(BiasedLockThreads, BurstsFromSeveralThreadsNeverOverlap) {
    Shared shared;
    constexpr int kThreads = 4;
    constexpr int kBursts = 12;
    const int burst = static_cast<int>(CBiasedLock::kFavourAfter) * 2;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int b = 0; b < kBursts; ++b) {
                // Uneven bursts: some end before the favour, some long after it.
                const int length = (b + t) % 3 == 0 ? burst / 4 : burst;
                for (int i = 0; i < length; ++i) shared.Enter();
                std::this_thread::yield();
            }
        });
    }
    long expected = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int b = 0; b < kBursts; ++b) expected += (b + t) % 3 == 0 ? burst / 4 : burst;
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(shared.overlaps.load(), 0);
    EXPECT_EQ(shared.total, expected);
}

}  // namespace
}  // namespace halvarn
