#pragma once
// A serial queue: one block at a time, in submission order, on threads of its target (internal to
// the facility). It owns no thread: while it has blocks it schedules itself onto the target as one
// drain item, which holds a reference to the queue, so a queue whose owners let go with blocks
// still pending lives until they have run.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchWorkList.h"

#include <mutex>

namespace Zelt::Platform {

class DispatchSerialQueue final : public DispatchQueue {
public:
    [[nodiscard]] static Ref<DispatchQueue> create(std::string_view label);

    bool setTarget(DispatchQueue* target) override;
    [[nodiscard]] Ref<DispatchQueue> copyTarget() const override;

private:
    explicit DispatchSerialQueue(std::string label);
    ~DispatchSerialQueue() override = default;

    void enqueue(DispatchWorkItem&& item) override;
    void runSync(DispatchBlock&& block) override;

    // The drain item, carrying the queue's reference to itself.
    static DispatchBlock makeDrain(Ref<DispatchSerialQueue> self);
    static void drain(Ref<DispatchSerialQueue> self);

    mutable std::mutex mMutex;
    Ref<DispatchQueue> mTarget;
    DispatchWorkList mItems;
    // A drain item is queued or running, or a synchronous caller runs a block in its place.
    bool mScheduled = false;
};

} // namespace Zelt::Platform
