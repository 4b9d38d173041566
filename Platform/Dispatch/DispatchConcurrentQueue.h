#pragma once
// The concurrent queue of one priority level: its blocks go to the shared pool and may run at the
// same time (internal to the facility). One per level, for the whole process.

#include "Platform/Dispatch/DispatchQueue.h"

namespace Zelt::Platform {

class DispatchConcurrentQueue final : public DispatchQueue {
public:
    // The queue of the level nearest to `priority`.
    static DispatchConcurrentQueue* forPriority(int32_t priority) noexcept;
    // The pool level of a priority (see DispatchPool).
    static int levelOf(int32_t priority) noexcept;

private:
    DispatchConcurrentQueue(int level, std::string label);
    ~DispatchConcurrentQueue() override = default;

    void enqueue(DispatchWorkItem&& item) override;
    void runSync(DispatchBlock&& block) override;
    // Process-wide queues outlive every reference; an unbalanced release must not end them.
    void lastReferenceReleased() const noexcept override {}

    const int mLevel;
};

} // namespace Zelt::Platform
