// Render dispatch: the render notifications around the subclass's RenderBus, the first render failure for
// kZeltUnitProperty_LastRenderError, the output format, the smoothed render interval and the monitor data
// sent to an attached monitoring client.

#include "Units/ZeltUPublic/ZeltUBase/ZeltUBase.h"

#include "Platform/Core/Number.h"
#include "Platform/Media/SampleBuffer.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUStatusTranslation.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

#include <algorithm>

namespace Zelt::Unit {

using namespace Zelt::Platform;

namespace {

// Calls the notifications from the last registered to the first. Each may replace the sample it is shown
// through the address it gets; the slot takes back whatever is there afterwards.
void CallNotifications(const std::vector<RenderNotification>& notifications, uint32_t outputElement,
                       uint32_t renderFlags, uint32_t* actionFlags, Ref<SampleBuffer>& sample) {
    for (auto it = notifications.rbegin(); it != notifications.rend(); ++it) {
        // While a procedure runs, `raw` holds the only reference this function had and `sample` is
        // empty. The destructor hands the pointer back even when the procedure throws, so the
        // reference is not lost. Only the pointer left in `raw` is adopted; a sample that was
        // swapped out is not released here.
        struct Slot {
            Ref<SampleBuffer>& owner;
            SampleBuffer* raw;
            ~Slot() { owner = Ref<SampleBuffer>::adopt(raw); }
        } slot{sample, sample.detach()};
        it->procedure(it->refCon, outputElement, renderFlags, actionFlags, &slot.raw);
    }
}

// The release function takes the address of a raw pointer, so the reference is detached first;
// otherwise `client` would release it a second time.
void ReleaseMonitorClient(Ref<RemoteMonitorClient>&& client) noexcept {
    if (!client) return;
    RemoteMonitorClient* raw = client.detach();
    RemoteMonitorClientRelease(&raw);
}

} // namespace

// Never edits the published list: it copies it, appends and swaps the pointer, so a render that is
// walking the old list is undisturbed. An entry that is already present returns 0 and is not added
// twice.
int32_t ZeltUBase::AddRenderNotify(RenderNotifyProc procedure, void* refCon) {
    if (!procedure) return kZeltStatus_BadParameter;
    const RenderNotification entry{procedure, refCon};
    std::lock_guard lock(mShareMutex);
    const NotificationList& current = *mRenderNotifications;
    if (std::find(current.begin(), current.end(), entry) != current.end()) return 0;
    auto next = std::make_shared<NotificationList>(current);
    next->push_back(entry);
    mRenderNotifications = std::move(next);
    return 0;
}

int32_t ZeltUBase::RemoveRenderNotify(RenderNotifyProc procedure, void* refCon) {
    const RenderNotification entry{procedure, refCon};
    // Declared before the lock, so it is destroyed after it: if this was the last reference, the
    // old list is freed with the mutex already released.
    std::shared_ptr<const NotificationList> previous;
    std::lock_guard lock(mShareMutex);
    const NotificationList& current = *mRenderNotifications;
    const auto found = std::find(current.begin(), current.end(), entry);
    if (found == current.end()) return 0;
    auto next = std::make_shared<NotificationList>(current);
    next->erase(next->begin() + (found - current.begin()));
    previous = std::exchange(mRenderNotifications, std::move(next));
    return 0;
}

int32_t ZeltUBase::AddMonitorData(MutableDictionary* data) {
    int32_t index = 0;
    int32_t designation = 0;
    {
        // Index and designation are read under one lock so that they belong together. DoRender
        // updates the render average without this lock and reaches this method on the same thread.
        std::lock_guard lock(mShareMutex);
        index = mMonitorIndex;
        designation = mMonitorDesignation;
    }
    data->set("index", Number::fromInt(index));
    data->set("designation", Number::fromInt(designation));
    data->set("render", Number::fromDouble(mRenderIntervalAverage));
    return 0;
}

// A thrown int32_t becomes the status, and the error and timing steps still run. Any other
// exception type leaves this method and is left to TranslateExceptions in DirectRender.
int32_t ZeltUBase::DoRender(uint32_t outputElement, uint32_t renderFlags, uint32_t* actionFlags,
                            SampleBuffer** outSample) {
    *outSample = nullptr;
    Ref<SampleBuffer> sample;
    int32_t status = 0;
    try {
        ZeltUIOElement* output =
            outputElement == kZeltUnitNoOutputElement ? nullptr : GetOutputElement(outputElement);
        // The render walks the list it took; a concurrent change swaps in a new one.
        std::shared_ptr<const NotificationList> notifications;
        {
            std::lock_guard lock(mShareMutex);
            notifications = mRenderNotifications;
        }
        // Notifications get a flags word of their own: zero before the render, a copy of the
        // render's flags after it. What they write there reaches neither RenderBus nor the caller.
        uint32_t notifyFlags = 0;
        CallNotifications(*notifications, outputElement, renderFlags | kZeltRenderNotify_PreRender,
                          &notifyFlags, sample);
        // The status is not tested yet, so the post-render notifications also run when RenderBus
        // returns an error, though not when it throws. RenderBus receives whatever sample the
        // pre-render notifications left.
        status = RenderBus(outputElement, renderFlags, actionFlags, sample);
        notifyFlags = *actionFlags;
        CallNotifications(*notifications, outputElement, renderFlags | kZeltRenderNotify_PostRender,
                          &notifyFlags, sample);
        if (output) {
            // Jumps to the handler below, which skips the format check and leaves `*outSample`
            // null.
            if (status != 0) throw status;
            output->CheckFormatChange(sample.get(), kZeltUnitScope_Output);
            *outSample = sample.detach();
        }
    } catch (int32_t thrown) {
        status = thrown;
    }

    if (status != 0) {
        int32_t none = 0;
        // Stores the status only while the field is still 0, so the first failure is kept and
        // reported once. With -5 followed by -7, the field stays -5 and the second failure sends
        // no notification.
        if (mLastRenderError.compare_exchange_strong(none, status))
            PropertyChanged(kZeltUnitProperty_LastRenderError, kZeltUnitScope_Global, 0);
    }
    sample = nullptr; // not handed out: a failed render, or no output element

    const uint64_t now = Uptime();
    // Moving average in which each new interval weighs one hundredth. With an average of 10 and
    // 20,000,000 ticks since the last render, the result is 9.9 + 0.2 = 10.1. The interval runs
    // from the end of one render to the end of the next, failed ones included.
    mRenderIntervalAverage =
        mRenderIntervalAverage * 0.99 + (static_cast<double>(now - mLastRenderTime) * 0.01) / 1e6;
    mLastRenderTime = now;
    if (now > mNextMonitorTime) {
        // Advances from the previous due time, not from `now`, so a late render does not shift the
        // schedule: due at 100 with an interval of 10, a render at 103 makes the next one due at
        // 110.
        mNextMonitorTime += mMonitorInterval;
        SendMonitorData();
    }
    return status;
}

// Takes its own references to client and queue under the lock, then transmits without it, so
// attaching or detaching on another thread does not wait for the transmission.
void ZeltUBase::SendMonitorData() {
    Ref<RemoteMonitorClient> client;
    Ref<Object> queue;
    {
        std::lock_guard lock(mShareMutex);
        if (!mMonitorClient || mMonitorLevel == 0) return;
        client = mMonitorClient.share();
        queue = mMonitorQueue.share();
    }
    // AddMonitorData locks mShareMutex itself, so it is called only after the block above has
    // released it. Its result is ignored, and whatever it managed to add is sent.
    auto data = MutableDictionary::create();
    (void)TranslateExceptions([&] { return AddMonitorData(data.get()); });
    RemoteMonitorClient* target = client.get();
    if (RemoteMonitorClientTransmit(&target, data.get(), queue.get()) == 0) return;

    ZELT_LOG(Utility::kDebugModule_UnitBase, 1, "DoRender", "TRANSMIT FAIL!");
    // Detach the client that failed, unless another one has been attached meanwhile.
    Ref<RemoteMonitorClient> failed;
    // Both references are declared outside the locked block, so the client and queue are let go
    // after the mutex is released.
    Ref<Object> failedQueue;
    {
        std::lock_guard lock(mShareMutex);
        if (mMonitorClient.get() == client.get()) {
            failed = std::move(mMonitorClient);
            failedQueue = std::move(mMonitorQueue);
        }
    }
    ReleaseMonitorClient(std::move(failed));
}

// Entry point with a plain function signature, which input elements of other units store and call.
// Being noexcept, it would end the process if an exception escaped, hence the translation into a
// status.
int32_t ZeltUBase::DirectRender(void* unit, uint32_t outputElement, uint32_t renderFlags,
                                uint32_t* actionFlags, SampleBuffer** outSample) noexcept {
    // Tested before `unit`, because the next branch already writes through `outSample`.
    if (!actionFlags || !outSample) return kZeltStatus_BadParameter;
    if (!unit) {
        *outSample = nullptr;
        return kZeltStatus_BadParameter;
    }
    return TranslateExceptions([&] {
        return static_cast<ZeltUBase*>(unit)->DoRender(outputElement, renderFlags, actionFlags, outSample);
    });
}

} // namespace Zelt::Unit
