#pragma once
// One per thread and per queue whose blocks the thread is running right now (a serial queue's
// drain, a main-queue drain, a synchronous block run in a serial queue's place), innermost first
// (internal to the facility). It recognises a synchronous submission that could never return,
// and it orders completions: a drain that ends hands the completion of its last block to the
// drain that runs it, so that waiters hear of the block only once every queue on the way has
// settled and let go of its reference to itself.

#include "Platform/Dispatch/DispatchBlock.h"

#include <vector>

namespace Zelt::Platform {

class DispatchQueue;

class DispatchDrainFrame {
public:
    explicit DispatchDrainFrame(const DispatchQueue* queue) noexcept;
    ~DispatchDrainFrame();
    DispatchDrainFrame(const DispatchDrainFrame&) = delete;
    DispatchDrainFrame& operator=(const DispatchDrainFrame&) = delete;

    // Whether the calling thread is inside a block of `queue`.
    static bool isRunning(const DispatchQueue* queue) noexcept;

    // Called after a block of this frame's queue has run and the queue has settled: runs the
    // block's completion and those handed in by drains the block contained. With `ending` (the
    // drain stops here) they go to the enclosing frame instead, when there is one.
    void finishItem(DispatchBlock& completion, bool ending) noexcept;

private:
    const DispatchQueue* mQueue;
    DispatchDrainFrame* mOuter;
    std::vector<DispatchBlock> mHandedIn;
};

} // namespace Zelt::Platform
