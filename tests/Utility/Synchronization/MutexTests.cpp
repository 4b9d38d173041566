#include "Utility/Zelt_Synchronization.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zelt::Utility;

TEST(Mutex, TheHolderMayLockAgainAndEachLockNeedsItsUnlock) {
    Mutex mutex;
    ASSERT_EQ(mutex.Lock(), 0);
    ASSERT_EQ(mutex.Lock(), 0);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_NE(mutex.Unlock(), 0); // nothing left to release
}

TEST(Mutex, AnotherThreadGetsTheLockOnlyAfterTheLastUnlock) {
    Mutex mutex;
    std::atomic<int> stage{0};
    std::atomic<bool> waiting{false};
    int stageSeenByOther = -1;

    ASSERT_EQ(mutex.Lock(), 0);
    ASSERT_EQ(mutex.Lock(), 0);
    std::thread other([&] {
        waiting.store(true);
        Mutex::Locker locker(mutex);
        EXPECT_TRUE(locker.IsLocked());
        stageSeenByOther = stage.load();
    });
    while (!waiting.load())
        std::this_thread::yield();
    stage.store(1);
    mutex.Unlock(); // one level is still held
    for (int i = 0; i < 1000; ++i)
        std::this_thread::yield();
    stage.store(2);
    mutex.Unlock();
    other.join();
    EXPECT_EQ(stageSeenByOther, 2);
}

TEST(Mutex, LockerReleasesItsOwnLevelOnce) {
    Mutex mutex;
    ASSERT_EQ(mutex.Lock(), 0);
    {
        Mutex::Locker locker(mutex);
        EXPECT_TRUE(locker.IsLocked());
    }
    {
        Mutex::Locker locker(mutex);
        locker.Unlock(); // early release; the end of the scope must not release again
        EXPECT_FALSE(locker.IsLocked());
        locker.Unlock();
    }
    // Exactly the outer level is left.
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_NE(mutex.Unlock(), 0);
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
                ++counter;
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
}

TEST(MutexDeathTest, APlatformThatGivesNoMutexStopsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Mutex::SetCreateFailureForTesting(true);
            Mutex mutex;
        },
        ::testing::AllOf(::testing::HasSubstr("Utility/Zelt_Synchronization:"),
                         ::testing::HasSubstr(":Mutex Assertion failed: NULL != mMutex")));
}
