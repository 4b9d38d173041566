#pragma once
// The shared pool of worker threads behind the concurrent queues (internal to the facility). It
// keeps one list of work per priority level and serves the highest non-empty level first. Threads
// start lazily, up to the machine's concurrency; while a worker waits inside the facility (a
// synchronous submission, a group wait) it does not count, and the pool may start another thread
// in its place, so that work which the waiter depends on always finds a thread. Threads beyond the
// regular number end after a while without work.

#include "Platform/Dispatch/DispatchWorkList.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace Zelt::Platform {

class DispatchPool {
public:
    // Levels, most urgent first.
    static constexpr int kLevelHigh = 0;
    static constexpr int kLevelDefault = 1;
    static constexpr int kLevelLow = 2;
    static constexpr int kLevelBackground = 3;
    static constexpr int kLevelCount = 4;

    // The process-wide pool; it is never destroyed, because its detached threads outlive every
    // static destructor.
    static DispatchPool& shared() noexcept;

    void submit(int level, DispatchWorkItem&& item);

    // Number of threads the pool keeps running work at once (at least 2).
    size_t concurrency() const noexcept { return mConcurrency; }

    // For the lifetime of the scope the calling thread, when it is one of the pool's, waits for
    // other work and is not counted as running.
    class WaitingScope {
    public:
        WaitingScope() noexcept;
        ~WaitingScope();
        WaitingScope(const WaitingScope&) = delete;
        WaitingScope& operator=(const WaitingScope&) = delete;

    private:
        DispatchPool* mPool;
    };

private:
    DispatchPool();
    ~DispatchPool() = delete;

    void workerLoop();
    size_t capacityLocked() const noexcept;
    void startWorkersLocked();
    void waitingBegins();
    void waitingEnds();

    const size_t mConcurrency;
    const size_t mMaxWorkers;
    std::mutex mMutex;
    std::condition_variable mWorkArrived;
    DispatchWorkList mLists[kLevelCount];
    size_t mPending = 0;  // items in all lists
    size_t mWorkers = 0;  // threads started and not ended
    size_t mStarting = 0; // threads started that have not looked for work yet
    size_t mIdle = 0;     // threads waiting for work
    size_t mWaiting = 0;  // threads waiting inside the facility
    bool mReportedStartFailure = false;
};

} // namespace Zelt::Platform
