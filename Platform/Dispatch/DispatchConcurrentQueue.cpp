/*
 * Keeps one queue per pool level and passes submitted work on to the shared pool under that level.
 * A synchronous block skips the pool and runs on the calling thread. Which queue a priority gets
 * is settled by levelOf, whose result is the index into the queue array.
 */
#include "Platform/Dispatch/DispatchConcurrentQueue.h"

#include "Platform/Core/DeferredRelease.h"
#include "Platform/Dispatch/DispatchPool.h"

namespace Zelt::Platform {

DispatchConcurrentQueue* DispatchConcurrentQueue::forPriority(int32_t priority) noexcept {
    // Never destroyed: detached pool threads may still use them while the process exits.
    static DispatchConcurrentQueue* const queues[DispatchPool::kLevelCount] = {
        new DispatchConcurrentQueue(DispatchPool::kLevelHigh, "zelt.queue.high"),
        new DispatchConcurrentQueue(DispatchPool::kLevelDefault, "zelt.queue.default"),
        new DispatchConcurrentQueue(DispatchPool::kLevelLow, "zelt.queue.low"),
        new DispatchConcurrentQueue(DispatchPool::kLevelBackground, "zelt.queue.background"),
    };
    return queues[levelOf(priority)];
}

// Open at both ends, so every priority yields an index from 0 to 3.
int DispatchConcurrentQueue::levelOf(int32_t priority) noexcept {
    if (priority <= kPriorityBackground) return DispatchPool::kLevelBackground;
    if (priority == kPriorityLow) return DispatchPool::kLevelLow;
    if (priority < kPriorityHigh) return DispatchPool::kLevelDefault;
    return DispatchPool::kLevelHigh;
}

DispatchConcurrentQueue::DispatchConcurrentQueue(int level, std::string label)
    : DispatchQueue(DispatchQueueKind::Concurrent, std::move(label)), mLevel(level) {}

void DispatchConcurrentQueue::enqueue(DispatchWorkItem&& item) {
    DispatchPool::shared().submit(mLevel, std::move(item));
}

void DispatchConcurrentQueue::runSync(DispatchBlock&& block) {
    // Nothing orders a concurrent queue's blocks, so the caller's thread runs it at once.
    DeferredReleaseScope scope;
    // Destroyed before the scope, so what the block captured is let go while the scope still
    // stands, even when the block throws.
    DispatchBlock running = std::move(block);
    running();
}

} // namespace Zelt::Platform
