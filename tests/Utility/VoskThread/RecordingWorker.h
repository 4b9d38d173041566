#pragma once
// A worker that records every DoWork call (order, thread, overlap, calls after its destructor
// began) and can run a hook inside a call, plus a gate to hold a call until the test opens it.
// Waits give up after a generous time, so that a fault shows up as a failed check instead of a
// hung test program.

#include "Utility/Zelt_VoskThread.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Zelt::Test {

inline constexpr std::chrono::seconds kPatience{30};

class Gate {
public:
    void open() {
        std::lock_guard lock(mMutex);
        mOpen = true;
        mChanged.notify_all();
    }
    // True once open; false when the patience ran out first.
    bool waitOpen() {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, kPatience, [this] { return mOpen; });
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    bool mOpen = false;
};

class RecordingWorker : public VoskThread::SignaledThread {
public:
    // With `stopInDestructor` the subclass stops the worker before its members go, as every
    // subclass should; without it only the base destructor stops it.
    RecordingWorker(const char* label, uint32_t queueKind, bool startNow = false,
                    bool stopInDestructor = true, int32_t priority = 0)
        : SignaledThread(label, priority, queueKind, startNow), mStopInDestructor(stopInDestructor) {}

    ~RecordingWorker() override {
        mDestructorBegan.store(true);
        if (mStopInDestructor) StopQueuedWork(false);
    }

    // Runs inside every DoWork call with the call's number (1 for the first); may block or throw.
    std::function<void(int call)> hook;

    void DoWork() override {
        const int call = mCalls.fetch_add(1) + 1;
        if (mInFlight.fetch_add(1) != 0) mOverlapped.store(true);
        if (mDestructorBegan.load()) mRanAfterDestructorBegan.store(true);
        record("start " + std::to_string(call));
        struct Finish {
            RecordingWorker& worker;
            int call;
            ~Finish() {
                worker.record("end " + std::to_string(call));
                worker.mInFlight.fetch_sub(1);
                std::lock_guard lock(worker.mMutex);
                ++worker.mFinished;
                worker.mChanged.notify_all();
            }
        } finish{*this, call};
        if (hook) hook(call);
    }

    int calls() const { return mCalls.load(); }
    bool overlapped() const { return mOverlapped.load(); }
    bool ranAfterDestructorBegan() const { return mRanAfterDestructorBegan.load(); }

    // True once `count` calls have begun.
    bool waitForStartedCalls(int count) {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, kPatience, [&] { return static_cast<int>(mThreads.size()) >= count; });
    }

    // True once `count` calls have finished (thrown or not).
    bool waitForFinishedCalls(int count) {
        std::unique_lock lock(mMutex);
        return mChanged.wait_for(lock, kPatience, [&] { return mFinished >= count; });
    }

    std::vector<std::string> events() {
        std::lock_guard lock(mMutex);
        return mEvents;
    }
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mMutex);
        return mThreads;
    }

private:
    void record(std::string event) {
        std::lock_guard lock(mMutex);
        if (event.starts_with("start")) {
            mThreads.push_back(std::this_thread::get_id());
            mChanged.notify_all();
        }
        mEvents.push_back(std::move(event));
    }

    const bool mStopInDestructor;
    std::atomic<bool> mDestructorBegan{false};
    std::atomic<int> mCalls{0};
    std::atomic<int> mInFlight{0};
    std::atomic<bool> mOverlapped{false};
    std::atomic<bool> mRanAfterDestructorBegan{false};
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mFinished = 0;
    std::vector<std::string> mEvents;
    std::vector<std::thread::id> mThreads;
};

// Signals until the worker refuses, which shows that a stop on another thread has begun; returns
// how many signals were still accepted (-1 when the patience ran out first).
inline int SignalUntilRefused(VoskThread::SignaledThread& worker) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    int accepted = 0;
    while (worker.Signal() == 0) {
        if (std::chrono::steady_clock::now() > deadline) return -1;
        ++accepted;
        std::this_thread::yield();
    }
    return accepted;
}

} // namespace Zelt::Test
