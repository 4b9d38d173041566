// Construction, destruction, lifecycle and threading mode of the composition effect unit.

#include "Unit/Units/TesselPatch/ZeltTesselPatch.h"

#include "Platform/Core/Number.h"
#include "Platform/Host/HostObject.h"
#include "Platform/Media/FourCC.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

namespace Zelt::Unit {

using namespace Zelt::Platform;
using Utility::kDebugModule_TesselPatch;

namespace {

constexpr uint32_t kVideoMediaType = fourcc("vide");
constexpr uint32_t kWatermarkCount = 6;
constexpr double kWatermarks[kWatermarkCount] = {0.5, 0.65, 0.75, 0.83, 0.9, 0.95};
constexpr uint32_t kFrameDropValues[kWatermarkCount] = {0, 1, 2, 3, 4, 5};

} // namespace

ZeltTesselPatch::ZeltTesselPatch(HostObject* hostObject)
    : ZeltUOneToOneBase(hostObject), SignaledThread("Tessel Thread", 0, 0, false) {
    ZELT_LOG(kDebugModule_TesselPatch, 1, "ZeltTesselPatch", "%s", "");
}

ZeltTesselPatch::~ZeltTesselPatch() {
    ZELT_LOG(kDebugModule_TesselPatch, 1, "~ZeltTesselPatch", "%s", "");
    // The worker stops first: no DoWork may run while the members below go.
    StopQueuedWork(false);
    ReleaseComposition();
    mWatermarkInformer.reset();
    mPatchPath.reset();
    mInputFormat.reset();
    mRenderSettings.reset();
    mProcessedQueue.clear();
    mToBeProcessedQueue.clear();
}

void ZeltTesselPatch::ElementsChanged() {
    for (uint32_t scope : {kZeltUnitScope_Input, kZeltUnitScope_Output}) {
        ZeltUElement* element = GetScope(scope).SafeGetElement(0);
        if (!element) continue;
        element->SetDefaultMediaType(kVideoMediaType);
        element->SetCurrentMediaType(kVideoMediaType);
    }
}

int32_t ZeltTesselPatch::Initialize() {
    if (mInitialized) return 0;
    {
        // A worker left running by a cleanup without a stop may still be inside a frame.
        Utility::HamuMutex::Locker lock(mStateMutex);
        mPendingDiscontinuityFlags = 0;
    }
    if (!mWatermarkInformer) {
        try {
            mWatermarkInformer = std::make_unique<ProcessingBandwidthWatermarkInformer>(
                GetHostObject(), kWatermarks, kWatermarks, kFrameDropValues, kWatermarkCount);
        } catch (const std::bad_alloc&) {
            return kZeltStatus_OutOfMemory;
        }
    }
    mWatermarkInformer->ResetLevel();
    mFrameDropValue.store(0);
    if (const int32_t status = ZeltUOneToOneBase::Initialize(); status != 0) return status;
    mInitialized = true;
    return 0;
}

void ZeltTesselPatch::Cleanup() {
    ReleaseComposition();
    ZeltUOneToOneBase::Cleanup();
}

int32_t ZeltTesselPatch::GlobalReset() {
    {
        // The flags belong to the composition state: whichever thread renders writes them under
        // this lock, and a reset between two render calls may meet the worker inside a frame.
        Utility::HamuMutex::Locker lock(mStateMutex);
        mPendingDiscontinuityFlags = 0;
    }
    return ZeltUOneToOneBase::GlobalReset();
}

int32_t ZeltTesselPatch::Start() {
    if (mCoprocessingRequested) {
        const bool wasRunning = IsRunning();
        if (const int32_t status = StartQueuedWork(); status != 0) return status;
        mProcessOnSeparateThread.store(true);
        if (!wasRunning) {
            // A render that raced the last Stop can have queued frames after the queues were
            // emptied, while no worker could take its signal. The worker takes one frame per
            // signal, so each of them gets one now; otherwise the worker would stay a frame
            // behind and the end of the input would never be reached.
            Utility::HamuMutex::Locker lock(mQueueMutex);
            for (size_t waiting = mToBeProcessedQueue.size(); waiting > 0; --waiting)
                (void)Signal();
        }
        ZELT_LOG(kDebugModule_TesselPatch, 1, "Start", "processing on separate thread");
    } else if (mProcessOnSeparateThread.load()) {
        ZELT_LOG(kDebugModule_TesselPatch, 1, "Start", "processing on separate thread");
    } else {
        ZELT_LOG(kDebugModule_TesselPatch, 1, "Start", "processing on graph thread");
    }
    return ZeltUOneToOneBase::Start();
}

int32_t ZeltTesselPatch::Stop() {
    if (IsRunning()) {
        // Work still queued is skipped; the call waits for the frame being rendered.
        StopQueuedWork(false);
        mProcessOnSeparateThread.store(false);
    }
    {
        // Finished frames that the graph never received are gone: the next output says so (the
        // sequence check cannot, as they did count as output). Both happen under the state lock,
        // so that no frame rendered meanwhile on the graph's thread comes out before the mark.
        Utility::HamuMutex::Locker lock(mStateMutex);
        if (EmptyQueues() != 0) mPendingDiscontinuityFlags |= kDiscontinuityFlag_FramesMissing;
    }
    if (mWatermarkInformer) {
        mWatermarkInformer->ResetLevel();
        mFrameDropValue.store(0);
    }
    return ZeltUOneToOneBase::Stop();
}

size_t ZeltTesselPatch::EmptyQueues() {
    Utility::HamuMutex::Locker lock(mQueueMutex);
    const size_t finished = mProcessedQueue.size();
    mProcessedQueue.clear();
    mProcessedCount.store(0);
    mToBeProcessedQueue.clear();
    mQueuedCount.store(0);
    mWorkedCount.store(0);
    mQueuedNoDataCount.store(0);
    mWorkedNoDataCount.store(0);
    return finished;
}

void ZeltTesselPatch::ReleaseComposition() {
    Utility::HamuMutex::Locker lock(mStateMutex);
    mOfflineRenderer.reset();
    mOutputFormat.reset();
    mComposition.reset();
    mInitialized = false;
}

int32_t ZeltTesselPatch::AddMonitorData(MutableDictionary* data) {
    int64_t waiting = 0;
    int64_t finished = 0;
    {
        Utility::HamuMutex::Locker lock(mQueueMutex);
        waiting = static_cast<int64_t>(mToBeProcessedQueue.size());
        finished = static_cast<int64_t>(mProcessedQueue.size());
    }
    if (data) {
        data->set("input", Number::fromInt(waiting));
        data->set("output", Number::fromInt(finished));
    }
    return ZeltUOneToOneBase::AddMonitorData(data);
}

TesselDimensions ZeltTesselPatch::RendererDimensionsForTesting() {
    Utility::HamuMutex::Locker lock(mStateMutex);
    if (!mOfflineRenderer) return {0, 0};
    return {static_cast<int32_t>(mOfflineRenderer->width()),
            static_cast<int32_t>(mOfflineRenderer->height())};
}

size_t ZeltTesselPatch::ToBeProcessedCountForTesting() {
    Utility::HamuMutex::Locker lock(mQueueMutex);
    return mToBeProcessedQueue.size();
}

} // namespace Zelt::Unit
