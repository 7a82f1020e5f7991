/*
 * Checks with real threads that CTimedLock gives up after its time-out, lets its owner enter again
 * and becomes free at the last Unlock, and that CLockedValue can be read and written from several
 * threads at once. Lock takes the time-out in milliseconds first, with 0 meaning no limit. Holder
 * occupies a lock from a second thread, so that the test thread has something to wait for.
 */
#include "foundation/timed_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace halvarn {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Holds a lock on another thread for a while; ready() once it is held.
class Holder {
public:
    // Returns once the other thread owns the lock, so a Lock call made right after it finds the
    // lock taken until hold has passed.
    Holder(CTimedLock& lock, milliseconds hold)
        : thread_([this, &lock, hold] {
              lock.Lock(0, 1);
              held_ = true;
              std::this_thread::sleep_for(hold);
              lock.Unlock();
          }) {
        while (!held_) std::this_thread::yield();
    }
    ~Holder() { thread_.join(); }

private:
    // Declared before thread_ so that it exists when the thread starts and writes to it.
    std::atomic<bool> held_{false};
    std::thread thread_;
};

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

TEST(TimedLockThreads, GivesUpWithinItsTimeOutAndLaterClearsTimedOut) {
    CTimedLock lock;
    lock.Initialise();
    {
        // Held ten times as long as the time-out, so returning before 900 ms shows that Lock gave
        // up rather than waited for the owner.
        Holder holder(lock, milliseconds(1000));
        const auto start = Clock::now();
        EXPECT_FALSE(lock.Lock(100, 5));
        const long long took = MsSince(start);
        EXPECT_TRUE(lock.TimedOut());
        EXPECT_GE(took, 100);
        EXPECT_LT(took, 900) << "gave up long after its time-out";
        EXPECT_FALSE(lock.IsHeldByCurrentThread());
    }
    EXPECT_TRUE(lock.Lock(100, 5));
    EXPECT_FALSE(lock.TimedOut());
    lock.Unlock();
    lock.Delete();
}

TEST(TimedLockThreads, ZeroTimeOutWaitsUntilTheOwnerLeaves) {
    CTimedLock lock;
    Holder holder(lock, milliseconds(200));
    const auto start = Clock::now();
    EXPECT_TRUE(lock.Lock(0, 5));
    // The owner's 200 ms began before start was taken, so slightly less may be measured.
    EXPECT_GE(MsSince(start), 150);
    EXPECT_TRUE(lock.IsHeldByCurrentThread());
    lock.Unlock();
}

TEST(TimedLockThreads, OwnerReentersAndOthersWaitUntilTheLastUnlock) {
    CTimedLock lock;
    ASSERT_TRUE(lock.Lock(10, 1));
    ASSERT_TRUE(lock.Lock(10, 1));
    ASSERT_TRUE(lock.Lock(10, 1));
    int count = 0;
    EXPECT_TRUE(lock.IsHeldByCurrentThread(&count));
    EXPECT_EQ(count, 3);

    // Tries from a new thread, since this one would just enter again.
    auto otherTry = [&lock] {
        bool got = false;
        std::thread t([&] {
            got = lock.Lock(20, 1);
            if (got) lock.Unlock();
        });
        t.join();
        return got;
    };
    bool otherSeesHeld = true;
    std::thread([&] { otherSeesHeld = lock.IsHeldByCurrentThread(); }).join();
    EXPECT_FALSE(otherSeesHeld);

    lock.Unlock();
    lock.Unlock();
    EXPECT_TRUE(lock.IsHeldByCurrentThread(&count));
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(otherTry());
    lock.Unlock();
    EXPECT_FALSE(lock.IsHeldByCurrentThread());
    EXPECT_TRUE(otherTry());
}

TEST(LockedValueThreads, ManyThreadsReadAndWriteUnderTheLock) {
    CLockedValue value;
    value.Init(0);
    constexpr int kThreads = 8, kRounds = 500;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                int32_t seen = -1;
                if (!value.Get(&seen, 5000) || seen < 0 || seen >= kThreads * kRounds)
                    ++failures;
                if (!value.Set(t * kRounds + i, 5000)) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    int32_t last = -1;
    ASSERT_TRUE(value.Get(&last, 5000));
    // Thread t writes t * 500 + i, so its last value is t * 500 + 499; whichever thread finishes
    // last, the remainder is 499.
    EXPECT_EQ(last % kRounds, kRounds - 1) << "the last write of some thread must win";
}

TEST(LockedValue, MissingOutputAnswersFalse) {
    CLockedValue value(7);
    EXPECT_FALSE(value.Get(nullptr, 10));
    int32_t out = 0;
    EXPECT_TRUE(value.Get(&out, 10));
    EXPECT_EQ(out, 7);
}

}  // namespace
}  // namespace halvarn
