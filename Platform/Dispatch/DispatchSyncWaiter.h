#pragma once
// A synchronous submission that has to wait its turn: the block goes through the queue like any
// other and the caller sleeps until the queue has run it (internal to the facility).

#include "Platform/Dispatch/DispatchBlock.h"

#include <condition_variable>
#include <exception>
#include <mutex>

namespace Zelt::Platform {

class DispatchQueue;

class DispatchSyncWaiter {
public:
    // Submits the block to the queue and returns once it has run; rethrows what it threw.
    static void run(DispatchQueue& queue, DispatchBlock&& block);

private:
    DispatchSyncWaiter() = default;
    void finished();
    void wait();

    std::mutex mMutex;
    std::condition_variable mFinished;
    bool mDone = false;
    std::exception_ptr mError;
};

} // namespace Zelt::Platform
