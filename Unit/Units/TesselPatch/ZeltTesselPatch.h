#pragma once
// The composition effect unit: one video input, one video output, every frame rendered through a
// composition. Frames are processed on the graph's thread, or on the unit's own worker behind a
// bounded queue that drops frames, stretches the duration of the frame it keeps and reports its
// load through a watermark informer.
//
// Locks: mStateMutex guards the composition state (path, renderer, formats, settings, callbacks)
// and is held for one whole frame; mQueueMutex guards both queues and their counters. Where both
// are taken, mStateMutex comes first.

#include "Platform/Composition/Composition.h"
#include "Platform/Core/Dictionary.h"
#include "Platform/Core/String.h"
#include "Platform/Media/FormatDescription.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/SampleBuffer.h"
#include "PublicUtility/ProcessingBandwidthWatermarkInformer.h"
#include "Unit/Units/TesselPatch/CompositionClock.h"
#include "Unit/Units/TesselPatch/OfflineRenderer.h"
#include "Unit/Units/TesselPatch/ZeltTesselPatchProperties.h"
#include "Units/ZeltUPublic/OtherBases/ZeltUOneToOneBase.h"
#include "Utility/Zelt_Synchronization.h"
#include "Utility/Zelt_VoskThread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace Zelt::Unit {

// The sample has neither a data buffer nor an image buffer.
inline constexpr int32_t kZeltUnitErr_SampleWithoutData = -67422;

// An input frame waiting for the worker.
struct ToBeProcessedEntry {
    Platform::Ref<Platform::SampleBuffer> sample;
    uint32_t discontinuityFlags = 0;
    uint32_t dropCount = 0;
    bool hasValidTiming = false;
    bool canStretch = false;
    Platform::MediaTime originalDuration = Platform::kMediaTimeInvalid;
    Platform::MediaTime stretchedDuration = Platform::kMediaTimeInvalid;
};

struct TesselDimensions {
    int32_t width;
    int32_t height;
};

class ZeltTesselPatch : public ZeltUOneToOneBase, public VoskThread::SignaledThread {
public:
    explicit ZeltTesselPatch(Platform::HostObject* hostObject);
    ~ZeltTesselPatch() override;

    void ElementsChanged() override;
    int32_t Initialize() override;
    void Cleanup() override;
    int32_t Start() override;
    int32_t Stop() override;
    int32_t GlobalReset() override;
    int32_t AddToStateDictionary(Platform::MutableDictionary* dictionary) override;
    int32_t GetPropertyInfo(uint32_t property, uint32_t scope, uint32_t element, uint32_t& outSize,
                            bool& outWritable) override;
    int32_t GetProperty(uint32_t property, uint32_t scope, uint32_t element, void* outData) override;
    int32_t SetProperty(uint32_t property, uint32_t scope, uint32_t element, const void* data,
                        uint32_t size) override;
    int32_t AddMonitorData(Platform::MutableDictionary* data) override;
    int32_t DoOneToOne(Platform::SampleBuffer* input, uint32_t renderFlags, uint32_t& flags,
                       Platform::Ref<Platform::SampleBuffer>& outSample) override;
    // The worker's work hook: processes at most the oldest queued frame.
    void DoWork() override;

    // Holding mStateMutex, drops the renderer, the output format and the composition.
    void ReleaseComposition();

    // Turns one input sample into at most one output sample on mProcessedQueue. Takes over the
    // caller's reference to `input`; `outSlot` is empty again when it returns.
    // Logs (level 1) why the frame just attempted did not render, once per run of one reason.
    void logRenderFailure();
    int32_t doProcessBuffer(Platform::Ref<Platform::SampleBuffer> input, bool drain,
                            uint32_t extraDiscontinuityFlags, uint32_t sequenceAdvance,
                            Platform::Ref<Platform::SampleBuffer>& outSlot);

    // A new sample sharing the source's data or image buffer, with the given sequence number and,
    // when asked, another duration; its attachments are copied.
    static int32_t CopySampleBufferWithDuration(Platform::SampleBuffer* source, uint64_t sequenceNumber,
                                                bool replaceDuration, const Platform::MediaTime& newDuration,
                                                Platform::Ref<Platform::SampleBuffer>& outCopy);

    // Visitor of the sub-patch walk: sets *context (a bool) for a live video-input patch.
    static void ContainsVideoInputPatch(Platform::Patch* subpatch, void* context);

    // For tests: the renderer's size, or 0 x 0 without one (reads under mStateMutex).
    TesselDimensions RendererDimensionsForTesting();
    size_t ToBeProcessedCountForTesting();

private:
    int32_t SetPatchPath(uint32_t scope, uint32_t element, const void* data, uint32_t size);
    int32_t SetPatchSettings(uint32_t scope, uint32_t element, const void* data, uint32_t size);
    // Returns how many finished samples it released.
    size_t EmptyQueues();
    void TraceSample(const Platform::SampleBuffer* sample, const char* marker);
    // The back-pressure wait: while dropping is not allowed and the informer reports load, the
    // graph's thread waits for the worker; it also ends when the worker stops running (the unit is
    // stopped or being destroyed), so a stop on another thread never deadlocks against it.
    void WaitForBackPressure();

    bool mInitialized = false;
    Platform::Ref<Platform::String> mPatchPath;
    // Render attempts since the path was set: the FRAMEINDEX of the next frame.
    uint64_t mRenderFrameCount = 0;
    // TIME and TIMEDELTA of the next frame, from the input's media time; restarted with the count.
    CompositionClock mCompositionClock;
    Platform::Ref<Platform::FormatDescription> mOutputFormat;
    Platform::Ref<Platform::FormatDescription> mInputFormat;
    std::unique_ptr<OfflineRenderer> mOfflineRenderer;
    // The reason of the last frame that did not render, as logged; a frame that renders clears it,
    // so a run of failures for one reason is logged once.
    std::string mLoggedRenderFailure;
    Platform::Ref<Platform::MutableDictionary> mRenderSettings;
    Platform::Ref<Platform::Composition> mComposition;
    uint32_t mPendingDiscontinuityFlags = 0;
    Utility::HamuMutex mStateMutex{"Zelt_Unit_Patch_mStateMutex"};
    Utility::HamuMutex mQueueMutex{"Zelt_Unit_Patch_mQueueMutex"};
    uint64_t mLastOutputSequenceNumber = UINT64_MAX;
    // Written by whichever thread renders, read by the graph thread's admission.
    std::atomic<uint64_t> mLastInputSequenceNumber{UINT64_MAX};
    uint32_t mDroppedDiscontinuityFlags = 0;
    uint32_t mCoprocessingQueueSize = 0;
    // Both flags hold the byte last written to their property, which reads it back unchanged;
    // any nonzero byte counts as true.
    uint8_t mCoprocessingAllowedToDropFrames = 1;
    uint8_t mMaintainSourcePixelAspectRatio = 0;
    std::atomic<uint32_t> mFrameDropValue{0};
    TesselDimensions mDimensions{0, 0};
    TesselCompositionCallbacks mCallbacks{nullptr, nullptr, nullptr};
    std::atomic<uint32_t> mProcessedCount{0};
    std::atomic<uint32_t> mQueuedCount{0};
    std::atomic<uint32_t> mWorkedCount{0};
    std::atomic<uint32_t> mQueuedNoDataCount{0};
    std::atomic<uint32_t> mWorkedNoDataCount{0};
    bool mCoprocessingRequested = false;
    std::atomic<bool> mProcessOnSeparateThread{false};
    Platform::MediaTime mMaximumLatencyBeforeDropping = Platform::kMediaTimeInvalid;
    std::deque<Platform::Ref<Platform::SampleBuffer>> mProcessedQueue;
    std::deque<ToBeProcessedEntry> mToBeProcessedQueue;
    std::unique_ptr<ProcessingBandwidthWatermarkInformer> mWatermarkInformer;
};

} // namespace Zelt::Unit
