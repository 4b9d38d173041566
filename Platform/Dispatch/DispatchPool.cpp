/*
 * Runs submitted items on detached worker threads, started on demand. submit files an item under
 * its level and starts or wakes a worker; workerLoop takes items from the most urgent level down
 * and runs them with mMutex released. The counters under that mutex decide when a thread starts or
 * ends: a worker that waits through WaitingScope raises the capacity, up to the ceiling, so that
 * another can stand in for it.
 */
#include "Platform/Dispatch/DispatchPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

namespace Zelt::Platform {
namespace {

// How long a thread beyond the regular number stays without work before it ends.
constexpr std::chrono::seconds kSurplusIdleTime{5};

thread_local DispatchPool* tWorkerOf = nullptr;
thread_local bool tWaiting = false;

} // namespace

DispatchPool& DispatchPool::shared() noexcept {
    static DispatchPool* const pool = new DispatchPool;
    return *pool;
}

// hardware_concurrency may return 0, hence the floor of 2. With 8 the ceiling is 64 threads, with
// 32 it is 128.
DispatchPool::DispatchPool()
    : mConcurrency(std::max(2u, std::thread::hardware_concurrency())),
      mMaxWorkers(std::max<size_t>(64, mConcurrency * 4)) {}

size_t DispatchPool::capacityLocked() const noexcept {
    return std::min(mConcurrency + mWaiting, mMaxWorkers);
}

// Call with mMutex held. With 3 items pending, 1 idle thread and 1 starting, a single thread is
// added.
void DispatchPool::startWorkersLocked() {
    // Idle threads and threads still starting each take one item; a thread is started for every
    // item beyond those, as far as the capacity allows.
    while (mPending > mIdle + mStarting && mWorkers < capacityLocked()) {
        // Counted before the thread exists, so that the loop condition sees it; the catch takes
        // both back.
        ++mWorkers;
        ++mStarting;
        try {
            std::thread([this] { workerLoop(); }).detach();
        } catch (const std::exception& error) {
            --mWorkers;
            --mStarting;
            if (!mReportedStartFailure) {
                mReportedStartFailure = true;
                std::fprintf(
                    stderr, "DispatchPool: cannot start a worker thread (%s); work waits for a running one\n",
                    error.what());
            }
            return;
        }
    }
}

void DispatchPool::submit(int level, DispatchWorkItem&& item) {
    bool wake = false;
    {
        std::lock_guard lock(mMutex);
        mLists[std::clamp(level, 0, kLevelCount - 1)].push(std::move(item));
        ++mPending;
        startWorkersLocked();
        wake = mIdle > 0;
    }
    if (wake) mWorkArrived.notify_one();
}

void DispatchPool::workerLoop() {
    tWorkerOf = this;
    std::unique_lock lock(mMutex);
    --mStarting;
    for (;;) {
        if (mPending == 0) {
            ++mIdle;
            bool found = true;
            if (mWorkers > capacityLocked())
                found = mWorkArrived.wait_for(lock, kSurplusIdleTime, [this] { return mPending > 0; });
            else
                mWorkArrived.wait(lock, [this] { return mPending > 0; });
            --mIdle;
            if (!found) {
                // Asked again, since the capacity may have grown during the timed wait.
                if (mWorkers > capacityLocked()) {
                    --mWorkers;
                    return;
                }
                continue;
            }
        }
        DispatchWorkItem item;
        for (DispatchWorkList& list : mLists) {
            if (!list.empty()) {
                item = list.pop();
                break;
            }
        }
        --mPending;
        lock.unlock();
        runDispatchBlock(item.block);
        runDispatchCompletion(item.completion);
        lock.lock();
    }
}

void DispatchPool::waitingBegins() {
    std::lock_guard lock(mMutex);
    ++mWaiting;
    startWorkersLocked();
}

void DispatchPool::waitingEnds() {
    std::lock_guard lock(mMutex);
    --mWaiting;
}

// A nested scope on the same thread gets a null pool, so one thread counts as waiting once and
// only the outermost scope ends that.
DispatchPool::WaitingScope::WaitingScope() noexcept : mPool(tWaiting ? nullptr : tWorkerOf) {
    if (!mPool) return;
    tWaiting = true;
    try {
        mPool->waitingBegins();
    } catch (...) {
        // Starting a replacement failed for want of memory; the wait goes on without one.
    }
}

DispatchPool::WaitingScope::~WaitingScope() {
    if (!mPool) return;
    mPool->waitingEnds();
    tWaiting = false;
}

} // namespace Zelt::Platform
