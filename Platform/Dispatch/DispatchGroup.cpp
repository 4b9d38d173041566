/*
 * Forwards a group's counting to a shared state and ties submitted blocks to that count through
 * their completions.
 */
#include "Platform/Dispatch/DispatchGroup.h"

#include "Platform/Dispatch/DispatchGroupState.h"
#include "Platform/Dispatch/DispatchQueue.h"

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(DispatchGroup, "DispatchGroup")

Ref<DispatchGroup> DispatchGroup::create() {
    return Ref<DispatchGroup>::adopt(new DispatchGroup);
}

DispatchGroup::DispatchGroup() : Object(staticType()), mState(std::make_shared<DispatchGroupState>()) {}

DispatchGroup::~DispatchGroup() = default;

void DispatchGroup::enter() {
    mState->enter();
}

void DispatchGroup::leave() {
    mState->leave();
}

void DispatchGroup::wait() {
    mState->wait();
}

bool DispatchGroup::waitFor(std::chrono::nanoseconds timeout) {
    return mState->waitFor(timeout);
}

void async(DispatchGroup* group, DispatchQueue* queue, DispatchBlock block) {
    if (!queue) return;
    if (!group) {
        async(queue, std::move(block));
        return;
    }
    // Counted before submitting, since the block may finish on another thread before submit
    // returns, and its leave must find the count raised.
    group->mState->enter();
    try {
        queue->submit(std::move(block), [state = group->mState] { state->leave(); });
    } catch (...) {
        // No completion will come from a failed submission; without this leave, wait would never
        // return.
        group->mState->leave();
        throw;
    }
}

} // namespace Zelt::Platform
