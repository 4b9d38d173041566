#pragma once
// A thread that runs one stage of a run. What the stage throws is recorded as the run's failure
// and `onExit` runs whether it threw or not (a stage closes or cancels its queues there, so that
// the stages beside it do not wait for it forever). The destructor waits for the thread.

#include "Tools/tessel/Run/Stages/StageFailure.h"

#include <functional>
#include <thread>

namespace Zelt::Tessel {

class StageThread {
public:
    StageThread() = default;
    StageThread(StageFailure& failure, std::function<void()> body, std::function<void()> onExit = {});
    ~StageThread();
    StageThread(StageThread&&) noexcept = default;
    StageThread& operator=(StageThread&& other) noexcept;
    StageThread(const StageThread&) = delete;
    StageThread& operator=(const StageThread&) = delete;

    void join();
    bool running() const noexcept { return mThread.joinable(); }

private:
    std::thread mThread;
};

} // namespace Zelt::Tessel
