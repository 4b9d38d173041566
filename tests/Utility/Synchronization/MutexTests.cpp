/*
 * Checks a mutex that counts the levels its holder takes and reports status codes, 0 for success
 * and EBUSY for a lock held elsewhere. The holder can always lock again, so tryOnOtherThread asks
 * from a second thread whether any level is left.
 */
#include "Utility/Zelt_Synchronization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>
#include <vector>

using namespace Zelt::Utility;

namespace {

// The answer of TryLock on another thread, which gives back what it took.
int32_t tryOnOtherThread(Mutex& mutex) {
    int32_t status = -1;
    std::thread other([&] {
        status = mutex.TryLock();
        // Given back on the thread that took it, so the probe leaves the mutex as it found it.
        if (status == 0) mutex.Unlock();
    });
    other.join();
    return status;
}

} // namespace

TEST(Mutex, IsFreeAfterConstruction) {
    Mutex mutex;
    EXPECT_EQ(tryOnOtherThread(mutex), 0);
}

TEST(Mutex, TheHolderMayLockAgainAndEachLockNeedsItsUnlock) {
    Mutex mutex;
    ASSERT_EQ(mutex.Lock(), 0);
    ASSERT_EQ(mutex.Lock(), 0);
    // A successful TryLock counts as a level too, which makes three. The probes after the first
    // two unlocks still see EBUSY, and only the third lets another thread in.
    ASSERT_EQ(mutex.TryLock(), 0);
    EXPECT_EQ(tryOnOtherThread(mutex), EBUSY);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(tryOnOtherThread(mutex), EBUSY);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(tryOnOtherThread(mutex), EBUSY);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(tryOnOtherThread(mutex), 0);
}

TEST(Mutex, LockerReleasesItsOwnLevelOnce) {
    Mutex mutex;
    ASSERT_EQ(mutex.Lock(), 0);
    {
        Mutex::Locker locker(mutex);
        EXPECT_TRUE(locker.IsLocked());
    }
    EXPECT_EQ(tryOnOtherThread(mutex), EBUSY);
    {
        Mutex::Locker locker(mutex);
        // The count goes from 2 to 1 here. The second Unlock and the destructor must both do
        // nothing, or the outer level would be lost and the probe would return 0.
        locker.Unlock(); // early release; the end of the scope must not release again
        EXPECT_FALSE(locker.IsLocked());
        locker.Unlock();
    }
    // Exactly the outer level is left.
    EXPECT_EQ(tryOnOtherThread(mutex), EBUSY);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(tryOnOtherThread(mutex), 0);

    // An early release lets other threads in before the scope ends.
    {
        Mutex::Locker locker(mutex);
        EXPECT_EQ(tryOnOtherThread(mutex), EBUSY);
        locker.Unlock();
        EXPECT_EQ(tryOnOtherThread(mutex), 0);
    }
}

TEST(Mutex, LockersExcludeEachOtherAcrossThreads) {
    Mutex mutex;
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                Mutex::Locker outer(mutex);
                Mutex::Locker inner(mutex);
                // A plain long guarded by the mutex alone; 4 threads times 2000 rounds must give
                // exactly 8000.
                ++counter;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(MutexDeathTest, APlatformThatGivesNoMutexStopsTheProcess) {
    // This style runs the statement in a re-executed child process, so the forced creation
    // failure, set inside the statement, does not reach this process or its other tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Mutex::SetCreateFailureForTesting(true);
            Mutex mutex;
        },
        ::testing::AllOf(::testing::HasSubstr("Utility/Zelt_Synchronization:"),
                         ::testing::HasSubstr(":Mutex Assertion failed: NULL != mMutex")));
}
