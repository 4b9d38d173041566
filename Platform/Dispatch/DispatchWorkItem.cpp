#include "Platform/Dispatch/DispatchWorkItem.h"

#include "Platform/Core/DeferredRelease.h"

namespace Zelt::Platform {

void runDispatchBlock(DispatchBlock& block) noexcept {
    DeferredReleaseScope scope;
    try {
        block();
    } catch (...) {
        // Dropped on purpose: the queue goes on with its next block.
    }
    block.reset();
}

void runDispatchCompletion(DispatchBlock& completion) noexcept {
    try {
        completion();
    } catch (...) {
    }
    completion.reset();
}

} // namespace Zelt::Platform
