/*
 * Checks a mutex that knows its holder but keeps no count: a second lock by the same thread adds
 * nothing, and one Unlock frees it. Lockers build on this by releasing only what they took
 * themselves. Other threads are used to see the lock from outside, since the holder's own attempts
 * succeed.
 */
#include "Utility/Zelt_Synchronization.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zelt::Utility;

namespace {

// Runs `body` on a second thread and waits for it.
template <class F>
void onOtherThread(F&& body) {
    // Joining before the return lets the bodies capture the test's locals by reference and puts
    // their checks before the caller's next step.
    std::thread thread(std::forward<F>(body));
    thread.join();
}

} // namespace

TEST(HamuMutex, StartsFreeAndOwnedByNobody) {
    HamuMutex mutex("TestMutex");
    EXPECT_STREQ(mutex.Name(), "TestMutex");
    EXPECT_TRUE(mutex.IsFree());
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
}

TEST(HamuMutex, NestedLockersTakeTheLockOnceAndReleaseItWithTheOuterOne) {
    HamuMutex mutex("TestMutex");
    {
        HamuMutex::Locker outer(mutex);
        EXPECT_TRUE(outer.TookLock());
        {
            HamuMutex::Locker inner(mutex);
            // The inner locker found the lock already held, so its destructor must leave it alone;
            // otherwise the mutex would be free while the outer scope still runs.
            EXPECT_FALSE(inner.TookLock());
            EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
        }
        EXPECT_FALSE(mutex.IsFree());
        EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
        onOtherThread([&] {
            bool took = true;
            EXPECT_FALSE(mutex.Try(took));
            EXPECT_FALSE(took);
        });
    }
    EXPECT_TRUE(mutex.IsFree());
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
}

TEST(HamuMutex, ASecondLockByTheHolderReturnsFalseAndOneUnlockFreesIt) {
    HamuMutex mutex("TestMutex");
    EXPECT_TRUE(mutex.Lock());
    // False here means "already held by this thread", not a failure. The other thread's Lock below
    // would block forever if this call had added a level.
    EXPECT_FALSE(mutex.Lock());
    mutex.Unlock();
    EXPECT_TRUE(mutex.IsFree());
    onOtherThread([&] {
        EXPECT_TRUE(mutex.Lock());
        EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
        mutex.Unlock();
    });
    EXPECT_TRUE(mutex.IsFree());
}

TEST(HamuMutex, UnlockByAThreadThatDoesNotHoldItIsIgnored) {
    HamuMutex mutex("TestMutex");
    onOtherThread([&] { mutex.Unlock(); }); // free and not the caller's: nothing to do
    EXPECT_TRUE(mutex.IsFree());

    ASSERT_TRUE(mutex.Lock());
    onOtherThread([&] {
        // Ignored, because the caller is not the holder; the failed Try then confirms that the
        // first thread's lock survived.
        mutex.Unlock();
        EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
        EXPECT_FALSE(mutex.IsFree());
        bool took = true;
        EXPECT_FALSE(mutex.Try(took));
        EXPECT_FALSE(took);
    });
    EXPECT_TRUE(mutex.IsOwnedByCurrentThread());
    EXPECT_FALSE(mutex.IsFree());
    mutex.Unlock();
    EXPECT_TRUE(mutex.IsFree());
}

TEST(HamuMutex, TryReportsWhetherTheCallerHoldsTheLockAndWhetherItTookIt) {
    HamuMutex mutex("TestMutex");
    bool took = false;
    ASSERT_TRUE(mutex.Try(took));
    EXPECT_TRUE(took);
    // Set to the opposite of the expected result, so that a Try which leaves it unwritten is
    // noticed.
    took = true;
    EXPECT_TRUE(mutex.Try(took)); // the holder again
    EXPECT_FALSE(took);

    std::atomic<bool> otherHolds{false};
    std::atomic<bool> release{false};
    // Must come before the second thread starts, or that thread's Try would find the mutex taken.
    mutex.Unlock();
    std::thread other([&] {
        bool otherTook = false;
        EXPECT_TRUE(mutex.Try(otherTook));
        EXPECT_TRUE(otherTook);
        otherHolds.store(true);
        while (!release.load())
            std::this_thread::yield();
        mutex.Unlock();
    });
    // From here until release is set the other thread surely holds the mutex, so the Try below has
    // one possible outcome. The checks in between do not end the test, since leaving with a
    // joinable thread would terminate the process.
    while (!otherHolds.load())
        std::this_thread::yield();
    took = true;
    EXPECT_FALSE(mutex.Try(took));
    EXPECT_FALSE(took);
    EXPECT_FALSE(mutex.IsOwnedByCurrentThread());
    release.store(true);
    // Once joined, the other thread has unlocked, so the next Try must succeed.
    other.join();

    EXPECT_TRUE(mutex.Try(took));
    EXPECT_TRUE(took);
    mutex.Unlock();
}

TEST(HamuMutex, LockersExcludeEachOtherAcrossThreads) {
    HamuMutex mutex("TestMutex");
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    long counter = 0; // guarded by the mutex only
    int insideAtOnce = 0;
    int mostInside = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                HamuMutex::Locker outer(mutex);
                HamuMutex::Locker inner(mutex);
                // Counts the threads inside the locked region. With exclusion it goes from 0 to 1
                // and back, so the maximum stays 1.
                mostInside = std::max(mostInside, ++insideAtOnce);
                ++counter;
                --insideAtOnce;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
    EXPECT_EQ(mostInside, 1);
    EXPECT_TRUE(mutex.IsFree());
}
