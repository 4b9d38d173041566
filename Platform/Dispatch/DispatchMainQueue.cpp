/*
 * Collects submitted blocks and runs them on whichever thread drains the queue. enqueue adds under
 * mMutex and wakes a waiting drain; both drains hold mDrainMutex for their whole length, but
 * mMutex only while touching the list, so that running blocks can submit more. A drain frame marks
 * the thread, by which a nested drain is recognised.
 */
#include "Platform/Dispatch/DispatchMainQueue.h"

#include "Platform/Dispatch/DispatchDrainFrame.h"
#include "Platform/Dispatch/DispatchPool.h"
#include "Platform/Dispatch/DispatchSyncWaiter.h"

#include <algorithm>

namespace Zelt::Platform {
namespace {

// How often a drain waiting for blocks asks its predicate again, which may depend on other threads.
constexpr std::chrono::milliseconds kPredicatePoll{2};

} // namespace

DispatchMainQueue& DispatchMainQueue::shared() noexcept {
    // Never destroyed, like the concurrent queues.
    static DispatchMainQueue* const queue = new DispatchMainQueue;
    return *queue;
}

DispatchMainQueue::DispatchMainQueue() : DispatchQueue(DispatchQueueKind::Main, "zelt.queue.main") {}

void DispatchMainQueue::enqueue(DispatchWorkItem&& item) {
    {
        std::lock_guard lock(mMutex);
        mItems.push(std::move(item));
    }
    mArrived.notify_all();
}

void DispatchMainQueue::runSync(DispatchBlock&& block) {
    DispatchSyncWaiter::run(*this, std::move(block));
}

bool DispatchMainQueue::take(DispatchWorkItem& item) {
    std::lock_guard lock(mMutex);
    if (mItems.empty()) return false;
    item = mItems.pop();
    return true;
}

size_t DispatchMainQueue::drainPending() {
    // Called from a block of a running drain, this thread already holds mDrainMutex and would hang
    // locking it again.
    if (DispatchDrainFrame::isRunning(this)) return 0;
    std::lock_guard drainer(mDrainMutex);
    DispatchDrainFrame frame(this);
    size_t pending;
    {
        std::lock_guard lock(mMutex);
        // Fixes the limit up front: with 3 blocks queued, a fourth submitted by one of them waits
        // for the next drain.
        pending = mItems.size();
    }
    size_t ran = 0;
    DispatchWorkItem item;
    while (ran < pending && take(item)) {
        runDispatchBlock(item.block);
        frame.finishItem(item.completion, false);
        ++ran;
    }
    return ran;
}

bool DispatchMainQueue::drainUntil(const std::function<bool()>* done,
                                   std::chrono::steady_clock::time_point deadline, size_t& ran) {
    ran = 0;
    if (DispatchDrainFrame::isRunning(this)) return done && (*done)();
    std::lock_guard drainer(mDrainMutex);
    DispatchDrainFrame frame(this);
    DispatchWorkItem item;
    for (;;) {
        if (done && (*done)()) return true;
        if (take(item)) {
            runDispatchBlock(item.block);
            frame.finishItem(item.completion, false);
            ++ran;
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) break;
        // With 5 ms left, a predicate is asked again after about 2 ms; without one the wait may
        // last all 5.
        const auto until = done ? std::min(deadline, now + kPredicatePoll) : deadline;
        // Declared before the lock, so mMutex is free again before the pool hears that the wait is
        // over.
        DispatchPool::WaitingScope waiting;
        std::unique_lock lock(mMutex);
        mArrived.wait_until(lock, until, [this] { return !mItems.empty(); });
    }
    return done && (*done)();
}

} // namespace Zelt::Platform
