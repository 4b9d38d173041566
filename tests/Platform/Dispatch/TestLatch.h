#pragma once
// A count-down latch whose waits give up after a generous time, so that a fault shows up as a
// failed check instead of a hung test program.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Zelt::Test {

class TestLatch {
public:
    static constexpr std::chrono::seconds kPatience{30};

    explicit TestLatch(size_t count) : mCount(count) {}

    void countDown() {
        std::lock_guard lock(mMutex);
        if (mCount > 0 && --mCount == 0) mReached.notify_all();
    }

    // True once the count has reached zero; false when the patience ran out first.
    bool wait() {
        std::unique_lock lock(mMutex);
        return mReached.wait_for(lock, kPatience, [this] { return mCount == 0; });
    }

    bool arriveAndWait() {
        countDown();
        return wait();
    }

private:
    std::mutex mMutex;
    std::condition_variable mReached;
    size_t mCount;
};

} // namespace Zelt::Test
