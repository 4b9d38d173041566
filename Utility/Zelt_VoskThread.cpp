#include "Utility/Zelt_VoskThread.h"

#include "Platform/Dispatch/Dispatch.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"
#include "Utility/Zelt_FatalAssert.h"

#include <cstring>
#include <new>
#include <utility>

namespace Zelt::VoskThread {

using Platform::DispatchGroup;
using Platform::DispatchQueue;
using Platform::Ref;

namespace {

constexpr char kSourceFile[] = "Utility/Zelt_VoskThread";

// One answer for the whole process, refreshed by every construction, so that signals and work
// invocations do not ask the preferences gate again.
std::atomic<bool> sThreadDebugEnabled{false};

bool ThreadDebugEnabled() noexcept {
    return sThreadDebugEnabled.load(std::memory_order_relaxed);
}

// Resource exhaustion while setting up the queue is fatal, like a platform that returns nothing.
template <class Make>
auto MakeOrNull(Make make) noexcept -> decltype(make()) {
    try {
        return make();
    } catch (...) {
        return nullptr;
    }
}

} // namespace

SignaledThread::SignaledThread(const char* label, int32_t priority, uint32_t queueKind, bool startNow)
    : mPriority(priority), mQueueKind(queueKind) {
    sThreadDebugEnabled.store(Utility::IsDebugLevelEnabled(Utility::kDebugModule_Thread, 1),
                              std::memory_order_relaxed);
    ZELT_LOG_IF(ThreadDebugEnabled(), "SignaledThread", "ctor SignaledThread %p", static_cast<void*>(this));

    const size_t length = label ? std::strlen(label) : 0;
    mLabel.reset(new (std::nothrow) char[length + 1]);
    if (!mLabel) Utility::FatalAssertionFailure("NULL != mLabel", "SignaledThread", kSourceFile, __LINE__);
    if (length) std::memcpy(mLabel.get(), label, length);
    mLabel[length] = '\0';

    if (startNow) StartQueuedWork();
}

SignaledThread::~SignaledThread() {
    Platform::MemoryBarrier();
    if (mStarted.load()) StopQueuedWork(false);
    mLabel.reset();
    ZELT_LOG_IF(ThreadDebugEnabled(), "~SignaledThread", "dtor SignaledThread %p", static_cast<void*>(this));
}

int32_t SignaledThread::StartQueuedWork() {
    Utility::Mutex::Locker locker(mMutex);
    if (mStarted.load()) return 0;

    mPerformWork.store(true);
    mStopping = false;
    Platform::MemoryBarrier();

    switch (mQueueKind) {
    case kSignaledThreadQueue_PrivateSerial:
        mQueue = MakeOrNull([this] { return DispatchQueue::createSerial(mLabel.get()); });
        if (!mQueue)
            Utility::FatalAssertionFailure("NULL != mQueue", "StartQueuedWork", kSourceFile, __LINE__);
        mQueue->setTarget(DispatchQueue::globalQueue(mPriority));
        break;
    case kSignaledThreadQueue_SharedConcurrent:
        mQueue = Platform::retain(DispatchQueue::globalQueue(mPriority));
        if (!mQueue)
            Utility::FatalAssertionFailure("NULL != mQueue", "StartQueuedWork", kSourceFile, __LINE__);
        mGroup = MakeOrNull([] { return DispatchGroup::create(); });
        if (!mGroup)
            Utility::FatalAssertionFailure("NULL != mGroup", "StartQueuedWork", kSourceFile, __LINE__);
        break;
    case kSignaledThreadQueue_Main:
        mQueue = Platform::retain(DispatchQueue::mainQueue());
        mGroup = MakeOrNull([] { return DispatchGroup::create(); });
        if (!mGroup)
            Utility::FatalAssertionFailure("NULL != mGroup", "StartQueuedWork", kSourceFile, __LINE__);
        break;
    default:
        // Not a queue kind: there is nothing to run the work on.
        Utility::FatalAssertionFailure("NULL != mQueue", "StartQueuedWork", kSourceFile, __LINE__);
    }

    mStarted.store(true);
    return 0;
}

int32_t SignaledThread::Signal() {
    Utility::Mutex::Locker locker(mMutex);
    if (mStopping || !mStarted.load()) return kZeltUnitErr_NotRunning;

    if (ThreadDebugEnabled()) {
        mSignalCount.fetch_add(1);
        LogDebugSignalCount();
    }
    // Capturing `this` is safe: StopQueuedWork, which the destructor runs, waits for this block.
    Platform::DispatchBlock invocation([this] { PerformQueuedInvocation(); });
    if (mQueueKind == kSignaledThreadQueue_PrivateSerial)
        Platform::async(mQueue.get(), std::move(invocation));
    else
        Platform::async(mGroup.get(), mQueue.get(), std::move(invocation));
    return 0;
}

void SignaledThread::PerformQueuedInvocation() noexcept {
    try {
        if (ThreadDebugEnabled()) {
            mSignalCount.fetch_sub(1);
            LogDebugSignalCount();
        }
        if (mPerformWork.load()) DoWork();
    } catch (...) {
        // A failing piece of work must not stop the queue; later signals are still served.
    }
}

void SignaledThread::WaitForQueuedWork() {
    // The references are taken under the lock so that a concurrent stop cannot free them while
    // this waits; the lock itself is not held while waiting.
    Ref<DispatchQueue> queue;
    Ref<DispatchGroup> group;
    {
        Utility::Mutex::Locker locker(mMutex);
        queue = mQueue.share();
        group = mGroup.share();
    }
    if (!queue) return;

    if (mQueueKind == kSignaledThreadQueue_PrivateSerial) {
        if (ThreadDebugEnabled()) {
            mSignalCount.fetch_add(1);
            LogDebugSignalCount();
        }
        // On a serial queue this returns after every block submitted before it.
        Platform::sync(queue.get(), [] {});
    } else if (group) {
        group->wait();
    }
}

int32_t SignaledThread::StopQueuedWork(bool performPendingWork) {
    Utility::Mutex::Locker locker(mMutex);
    if (!mStarted.load() || mStopping) return 0;

    mPerformWork.store(performPendingWork);
    mStopping = true;
    Platform::MemoryBarrier();
    // Released before waiting, so that running invocations and refused signals never block on it.
    locker.Unlock();

    WaitForQueuedWork();

    // Taken again for the teardown, so that a concurrent start or wait sees either the running
    // worker or none; the queue and group go after the lock is released.
    Ref<DispatchQueue> queue;
    Ref<DispatchGroup> group;
    {
        Utility::Mutex::Locker teardown(mMutex);
        group = std::move(mGroup);
        queue = std::move(mQueue);
        mStarted.store(false);
    }
    return 0;
}

bool SignaledThread::IsRunning() const {
    Platform::MemoryBarrier();
    return mStarted.load();
}

void SignaledThread::LogDebugSignalCount() {
    ZELT_LOG_IF(ThreadDebugEnabled(), "LogDebugSignalCount", "\nThread Signal Count: %ld %d",
                static_cast<long>(reinterpret_cast<intptr_t>(this)), mSignalCount.load());
}

Ref<DispatchQueue> SignaledThread::CopyQueue() {
    Utility::Mutex::Locker locker(mMutex);
    return mQueue.share();
}

} // namespace Zelt::VoskThread
