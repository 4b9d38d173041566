#include "Platform/Dispatch/DispatchSyncWaiter.h"

#include "Platform/Dispatch/DispatchPool.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace Zelt::Platform {

void DispatchSyncWaiter::run(DispatchQueue& queue, DispatchBlock&& block) {
    DispatchSyncWaiter waiter;
    queue.submit(
        [&waiter, block = std::move(block)]() mutable {
            try {
                block();
            } catch (...) {
                // Read by the caller only after the completion below, which orders it.
                waiter.mError = std::current_exception();
            }
        },
        [&waiter] { waiter.finished(); });
    waiter.wait();
    if (waiter.mError) std::rethrow_exception(waiter.mError);
}

void DispatchSyncWaiter::finished() {
    // Notified under the lock: the waiter, and with it this object, may go the moment the lock
    // is free again.
    std::lock_guard lock(mMutex);
    mDone = true;
    mFinished.notify_one();
}

void DispatchSyncWaiter::wait() {
    DispatchPool::WaitingScope waiting;
    std::unique_lock lock(mMutex);
    mFinished.wait(lock, [this] { return mDone; });
}

} // namespace Zelt::Platform
