#include "Platform/Dispatch/DispatchQueue.h"

#include "Platform/Dispatch/DispatchConcurrentQueue.h"
#include "Platform/Dispatch/DispatchDrainFrame.h"
#include "Platform/Dispatch/DispatchMainQueue.h"
#include "Platform/Dispatch/DispatchSerialQueue.h"
#include "Platform/Dispatch/DispatchWorkItem.h"

#include <cstdio>
#include <cstdlib>

namespace Zelt::Platform {
namespace {

// The process-wide queues are made when the library loads, before anyone takes a snapshot of the
// live-object counters, so that their first use does not look like a leak.
[[maybe_unused]] const bool kProcessQueuesMade =
    (DispatchQueue::globalQueue(), DispatchQueue::mainQueue(), true);

// A synchronous block for a queue whose blocks (or whose target's blocks) the calling thread is
// running could only run after the caller returned: stop with a message instead of hanging.
void stopIfWaitingForItself(DispatchQueue* queue) {
    for (Ref<DispatchQueue> link = Ref<DispatchQueue>::retain(queue); link; link = link->copyTarget()) {
        if (DispatchDrainFrame::isRunning(link.get())) {
            std::fprintf(stderr,
                         "DispatchQueue: sync onto queue \"%s\" from a block running on \"%s\" would never "
                         "return\n",
                         queue->label().c_str(), link->label().c_str());
            std::abort();
        }
    }
}

} // namespace

ZELT_DEFINE_TYPE(DispatchQueue, "DispatchQueue")

DispatchQueue::DispatchQueue(DispatchQueueKind kind, std::string label)
    : Object(staticType()), mKind(kind), mLabel(std::move(label)) {}

DispatchQueue::~DispatchQueue() = default;

DispatchQueue* DispatchQueue::globalQueue(int32_t priority) noexcept {
    return DispatchConcurrentQueue::forPriority(priority);
}

DispatchQueue* DispatchQueue::mainQueue() noexcept {
    return &DispatchMainQueue::shared();
}

Ref<DispatchQueue> DispatchQueue::createSerial(std::string_view label) {
    return DispatchSerialQueue::create(label);
}

size_t DispatchQueue::drainMainQueue() {
    return DispatchMainQueue::shared().drainPending();
}

bool DispatchQueue::drainMainQueueUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout) {
    size_t ran = 0;
    return DispatchMainQueue::shared().drainUntil(&done, std::chrono::steady_clock::now() + timeout, ran);
}

size_t DispatchQueue::drainMainQueueUntil(std::chrono::nanoseconds timeout) {
    size_t ran = 0;
    DispatchMainQueue::shared().drainUntil(nullptr, std::chrono::steady_clock::now() + timeout, ran);
    return ran;
}

bool DispatchQueue::setTarget(DispatchQueue* /*target*/) {
    return false;
}

Ref<DispatchQueue> DispatchQueue::copyTarget() const {
    return nullptr;
}

void DispatchQueue::submit(DispatchBlock block, DispatchBlock completion) {
    enqueue(DispatchWorkItem{std::move(block), std::move(completion)});
}

void async(DispatchQueue* queue, DispatchBlock block) {
    if (queue) queue->submit(std::move(block));
}

void sync(DispatchQueue* queue, DispatchBlock block) {
    if (!queue) return;
    stopIfWaitingForItself(queue);
    queue->runSync(std::move(block));
}

} // namespace Zelt::Platform
