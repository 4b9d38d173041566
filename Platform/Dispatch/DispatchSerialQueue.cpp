#include "Platform/Dispatch/DispatchSerialQueue.h"

#include "Platform/Core/DeferredRelease.h"
#include "Platform/Dispatch/DispatchDrainFrame.h"
#include "Platform/Dispatch/DispatchSyncWaiter.h"

#include <exception>

namespace Zelt::Platform {
namespace {

// Blocks one drain runs before it gives the target's threads to other work and queues itself anew.
constexpr size_t kDrainBatch = 32;

} // namespace

Ref<DispatchQueue> DispatchSerialQueue::create(std::string_view label) {
    return Ref<DispatchQueue>::adopt(new DispatchSerialQueue(std::string(label)));
}

DispatchSerialQueue::DispatchSerialQueue(std::string label)
    : DispatchQueue(DispatchQueueKind::Serial, std::move(label)),
      mTarget(Ref<DispatchQueue>::retain(globalQueue(kPriorityDefault))) {}

bool DispatchSerialQueue::setTarget(DispatchQueue* target) {
    if (!target) target = globalQueue(kPriorityDefault);
    // A chain of targets that led back here would have the queue wait for itself.
    for (Ref<DispatchQueue> link = Ref<DispatchQueue>::retain(target); link; link = link->copyTarget())
        if (link.get() == this) return false;
    std::lock_guard lock(mMutex);
    mTarget = Ref<DispatchQueue>::retain(target);
    return true;
}

Ref<DispatchQueue> DispatchSerialQueue::copyTarget() const {
    std::lock_guard lock(mMutex);
    return mTarget.share();
}

void DispatchSerialQueue::enqueue(DispatchWorkItem&& item) {
    Ref<DispatchQueue> target;
    {
        std::lock_guard lock(mMutex);
        mItems.push(std::move(item));
        if (mScheduled) return;
        mScheduled = true;
        target = mTarget.share();
    }
    target->submit(makeDrain(Ref<DispatchSerialQueue>::retain(this)));
}

DispatchBlock DispatchSerialQueue::makeDrain(Ref<DispatchSerialQueue> self) {
    return [self = std::move(self)]() mutable { drain(std::move(self)); };
}

void DispatchSerialQueue::drain(Ref<DispatchSerialQueue> self) {
    DispatchSerialQueue* const queue = self.get();
    DispatchDrainFrame frame(queue);
    for (size_t ran = 1;; ++ran) {
        DispatchWorkItem item;
        {
            std::lock_guard lock(queue->mMutex);
            item = queue->mItems.pop();
        }
        runDispatchBlock(item.block);

        bool idle = false;
        Ref<DispatchQueue> yieldTo;
        {
            std::lock_guard lock(queue->mMutex);
            if (queue->mItems.empty()) {
                idle = true;
                queue->mScheduled = false;
            } else if (ran >= kDrainBatch) {
                yieldTo = queue->mTarget.share();
            }
        }
        if (idle) {
            // The queue's own reference goes before the waiters hear of the block, so that a
            // caller who waited and then lets the queue go finds it gone.
            self.reset();
            frame.finishItem(item.completion, true);
            return;
        }
        if (yieldTo) {
            yieldTo->submit(makeDrain(std::move(self)));
            frame.finishItem(item.completion, false);
            return;
        }
        frame.finishItem(item.completion, false);
    }
}

void DispatchSerialQueue::runSync(DispatchBlock&& block) {
    {
        std::unique_lock lock(mMutex);
        // An idle queue on a concurrent target needs no thread of the target: the caller's thread
        // takes the queue's turn and runs the block itself.
        const bool runHere =
            !mScheduled && mItems.empty() && mTarget->kind() == DispatchQueueKind::Concurrent;
        if (runHere) mScheduled = true;
        lock.unlock();
        if (runHere) {
            std::exception_ptr error;
            {
                DispatchDrainFrame frame(this);
                DeferredReleaseScope scope;
                DispatchBlock running = std::move(block);
                try {
                    running();
                } catch (...) {
                    error = std::current_exception();
                }
            }
            Ref<DispatchQueue> target;
            lock.lock();
            if (mItems.empty())
                mScheduled = false;
            else
                target = mTarget.share();
            lock.unlock();
            // Blocks submitted meanwhile waited for this one; now they get their drain.
            if (target) target->submit(makeDrain(Ref<DispatchSerialQueue>::retain(this)));
            if (error) std::rethrow_exception(error);
            return;
        }
    }
    DispatchSyncWaiter::run(*this, std::move(block));
}

} // namespace Zelt::Platform
