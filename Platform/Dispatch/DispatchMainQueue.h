#pragma once
// The main queue: blocks wait until a thread drains the queue and then run on that thread, one at
// a time in submission order (internal to the facility). One for the whole process.

#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchWorkList.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace Zelt::Platform {

class DispatchMainQueue final : public DispatchQueue {
public:
    static DispatchMainQueue& shared() noexcept;

    // See DispatchQueue::drainMainQueue and drainMainQueueUntil. `done` may be null: then the
    // drain lasts until the deadline. `ran` receives the number of blocks run.
    size_t drainPending();
    bool drainUntil(const std::function<bool()>* done, std::chrono::steady_clock::time_point deadline,
                    size_t& ran);

private:
    DispatchMainQueue();
    ~DispatchMainQueue() override = default;

    void enqueue(DispatchWorkItem&& item) override;
    void runSync(DispatchBlock&& block) override;
    void lastReferenceReleased() const noexcept override {}

    // Takes the oldest item, if there is one.
    bool take(DispatchWorkItem& item);

    std::mutex mMutex;
    std::condition_variable mArrived;
    DispatchWorkList mItems;
    // Held by the draining thread: two drains at once would run blocks side by side.
    std::mutex mDrainMutex;
};

} // namespace Zelt::Platform
