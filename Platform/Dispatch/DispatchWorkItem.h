#pragma once
// One queued piece of work, and how every queue runs one (internal to the facility).

#include "Platform/Dispatch/DispatchBlock.h"

namespace Zelt::Platform {

struct DispatchWorkItem {
    DispatchBlock block;
    // Runs after the block has been destroyed and its queue has settled; tells the waiters.
    DispatchBlock completion;
};

// Runs the block inside a deferred-release scope of its own, so that values handed out during it
// go with it, drops whatever it throws (a block must never end a worker thread) and destroys it,
// captures and all.
void runDispatchBlock(DispatchBlock& block) noexcept;
// Runs and destroys a completion; completions do not throw, but a worker survives one that does.
void runDispatchCompletion(DispatchBlock& completion) noexcept;

} // namespace Zelt::Platform
