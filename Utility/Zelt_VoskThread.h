#pragma once
// SignaledThread gives an object a worker of its own without owning a thread: every accepted
// Signal submits one invocation of DoWork to a work queue, which runs it on a thread of the
// work-queue facility.

#include "Platform/Core/Ref.h"
#include "Utility/Zelt_Synchronization.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Zelt::Platform {
class DispatchGroup;
class DispatchQueue;
} // namespace Zelt::Platform

namespace Zelt::VoskThread {

// Signal on a worker that is not started or is stopping.
inline constexpr int32_t kZeltUnitErr_NotRunning = -67446;

// How the worker's queue is obtained.
enum SignaledThreadQueueKind : uint32_t {
    // A private serial queue named after the label, targeting the shared queue of the priority:
    // DoWork runs one call at a time, in the order of the signals.
    kSignaledThreadQueue_PrivateSerial = 0,
    // The shared concurrent queue of the priority, with a group: DoWork calls may overlap.
    kSignaledThreadQueue_SharedConcurrent = 1,
    // The main queue, with a group: DoWork runs in order, on the thread that drains the main queue.
    kSignaledThreadQueue_Main = 2,
};

// A mix-in base. Every work invocation captures `this`; that is safe only because StopQueuedWork
// waits for every invocation submitted before it, and the destructor stops a running worker.
//
// Rules for subclasses and callers:
// - A subclass calls StopQueuedWork(false) first thing in its own destructor, before any of its
//   members go: an invocation still running DoWork when the base destructor starts would run on a
//   half-destroyed object.
// - StopQueuedWork, WaitForQueuedWork and the destructor must not be called from inside DoWork of
//   the same object: they would wait for the invocation that calls them.
// - With the main-queue kind, waiting from the thread that drains the main queue while invocations
//   are pending never returns: drain the main queue first, or stop from another thread.
class SignaledThread {
public:
    // A null label gives an empty queue name. The queue kind must be one of the three above.
    SignaledThread(const char* label, int32_t priority, uint32_t queueKind, bool startNow);
    virtual ~SignaledThread();
    SignaledThread(const SignaledThread&) = delete;
    SignaledThread& operator=(const SignaledThread&) = delete;

    // Called on a queue thread once per accepted signal, unless the worker is being stopped
    // without performing pending work. Exceptions it throws are dropped.
    virtual void DoWork() = 0;

    // Sets up the queue; does nothing on a running worker. Always 0.
    int32_t StartQueuedWork();
    // Submits one work invocation: 0, or kZeltUnitErr_NotRunning when not started or stopping.
    int32_t Signal();
    // Refuses further signals, waits for every submitted invocation (which skip DoWork unless
    // `performPendingWork`) and tears the queue down. Does nothing unless running. Always 0.
    int32_t StopQueuedWork(bool performPendingWork);
    // Returns once every invocation submitted so far has finished; at once when not started.
    void WaitForQueuedWork();
    bool IsRunning() const;

    // Diagnostic line with the object's address and the count of outstanding signals.
    void LogDebugSignalCount();

    // The private serial queue's name (empty when constructed without a label).
    const char* Label() const noexcept { return mLabel.get(); }
    uint32_t QueueKind() const noexcept { return mQueueKind; }
    // The queue the invocations go to while running; null otherwise. One reference for the caller.
    [[nodiscard]] Platform::Ref<Platform::DispatchQueue> CopyQueue();

private:
    void PerformQueuedInvocation() noexcept;

    std::atomic<bool> mStarted{false};
    Utility::Mutex mMutex;
    Platform::Ref<Platform::DispatchQueue> mQueue;
    Platform::Ref<Platform::DispatchGroup> mGroup;
    std::unique_ptr<char[]> mLabel;
    int32_t mPriority;
    std::atomic<bool> mPerformWork{true};
    bool mStopping = false;
    uint32_t mQueueKind;
    std::atomic<int32_t> mSignalCount{0};
};

} // namespace Zelt::VoskThread
