#pragma once
// Work queues. A queue runs blocks on threads it does not own: the concurrent queue of each
// priority runs them on a shared pool of worker threads, as many at once as the pool allows; a
// serial queue runs one block at a time, in submission order, by scheduling itself onto its target
// queue as a single drain item; the main queue runs blocks only when a thread drains it. Queues
// are platform objects, so one can travel in a dictionary.

#include "Platform/Core/Ref.h"
#include "Platform/Dispatch/DispatchBlock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace Zelt::Platform {

class DispatchGroup;
struct DispatchWorkItem;

enum class DispatchQueueKind { Concurrent, Serial, Main };

class DispatchQueue : public Object {
public:
    ZELT_DECLARE_TYPE();

    static constexpr int32_t kPriorityBackground = -2;
    static constexpr int32_t kPriorityLow = -1;
    static constexpr int32_t kPriorityDefault = 0;
    static constexpr int32_t kPriorityHigh = 2;

    // The process-wide concurrent queue of a priority; borrowed, it lives as long as the process.
    // Other values map to the nearest of the levels above (1 to the default), so it is never null.
    static DispatchQueue* globalQueue(int32_t priority = kPriorityDefault) noexcept;
    // The queue that runs its blocks only on a thread that drains it (the main thread, by
    // convention). Borrowed, it lives as long as the process.
    static DispatchQueue* mainQueue() noexcept;
    // A new serial queue (one reference for the caller) that targets the default-priority
    // concurrent queue.
    [[nodiscard]] static Ref<DispatchQueue> createSerial(std::string_view label);

    // Runs, on the calling thread, the main-queue blocks pending when called (blocks they submit
    // to the main queue wait for the next drain); returns how many ran. Called from a main-queue
    // block it does nothing: the outer drain goes on with the queue afterwards.
    static size_t drainMainQueue();
    // Runs main-queue blocks as they arrive until `done` returns true or the timeout has passed;
    // returns the last result of `done`.
    static bool drainMainQueueUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout);
    // Runs main-queue blocks as they arrive until the timeout has passed; returns how many ran.
    static size_t drainMainQueueUntil(std::chrono::nanoseconds timeout);

    const std::string& label() const noexcept { return mLabel; }
    DispatchQueueKind kind() const noexcept { return mKind; }

    // Serial queues only: the queue's blocks run on threads of `target` (null: the default-priority
    // concurrent queue) from its next scheduling on. Refused (false) for the other kinds and for a
    // target whose own chain of targets leads back to this queue.
    virtual bool setTarget(DispatchQueue* target);
    // A serial queue's target; null for the other kinds.
    [[nodiscard]] virtual Ref<DispatchQueue> copyTarget() const;

    // Queues `block` for running. `completion` runs after the block has run and been destroyed and
    // the queue has settled its own state (a serial queue left idle has given up its reference to
    // itself by then); groups and synchronous callers are told through it, so that when they wake
    // nothing of the block is left.
    void submit(DispatchBlock block, DispatchBlock completion = {});

protected:
    DispatchQueue(DispatchQueueKind kind, std::string label);
    ~DispatchQueue() override;

    virtual void enqueue(DispatchWorkItem&& item) = 0;
    // Runs `block` in the queue's order and returns after it has run; the block's exception, if
    // any, reaches the caller.
    virtual void runSync(DispatchBlock&& block) = 0;

private:
    friend void sync(DispatchQueue* queue, DispatchBlock block);

    const DispatchQueueKind mKind;
    const std::string mLabel;
};

// Queues the block and returns at once; it runs later on the queue. A null queue does nothing.
// Exceptions thrown by the block are caught and dropped where it runs; the queue goes on.
void async(DispatchQueue* queue, DispatchBlock block);
// As async; the group counts the block until it has run and its captures are gone. A null group
// makes it a plain async.
void async(DispatchGroup* group, DispatchQueue* queue, DispatchBlock block);
// Runs the block on the queue and returns after it has run. On a serial queue (and the main queue)
// that is after every block submitted before it; a block of a concurrent queue runs on the calling
// thread. An exception thrown by the block reaches the caller. The caller keeps its reference to
// the queue for the call. Calling it for a queue the calling thread is running a block of (or one
// whose targets lead there) would never return, and stops the process with a message instead; a
// block for the main queue, or a queue on it, waits for some other thread to drain the main queue.
// A pool thread that waits here (or in a group wait) makes room for another, so the work it waits
// for finds a thread. A null queue does nothing.
void sync(DispatchQueue* queue, DispatchBlock block);

} // namespace Zelt::Platform
