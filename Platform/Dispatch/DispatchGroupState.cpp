#include "Platform/Dispatch/DispatchGroupState.h"

#include "Platform/Dispatch/DispatchPool.h"

#include <cstdio>

namespace Zelt::Platform {

void DispatchGroupState::enter() {
    std::lock_guard lock(mMutex);
    ++mCount;
}

void DispatchGroupState::leave() {
    std::lock_guard lock(mMutex);
    if (mCount == 0) {
        std::fprintf(stderr, "DispatchGroup: leave without a matching enter ignored\n");
        return;
    }
    // Notified under the lock: a waiter may let the group go as soon as it has seen the zero.
    if (--mCount == 0) mEmptied.notify_all();
}

void DispatchGroupState::wait() {
    DispatchPool::WaitingScope waiting;
    std::unique_lock lock(mMutex);
    mEmptied.wait(lock, [this] { return mCount == 0; });
}

bool DispatchGroupState::waitFor(std::chrono::nanoseconds timeout) {
    DispatchPool::WaitingScope waiting;
    std::unique_lock lock(mMutex);
    return mEmptied.wait_for(lock, timeout, [this] { return mCount == 0; });
}

} // namespace Zelt::Platform
