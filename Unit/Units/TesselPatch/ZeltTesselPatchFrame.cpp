// One frame through the composition: from an input sample to an output sample on the processed
// queue, with the input's timing, a checked sequence number and the pending discontinuity flags.

#include "Unit/Units/TesselPatch/ZeltTesselPatch.h"

#include "Platform/Core/DeferredRelease.h"
#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/FourCC.h"
#include "Unit/Units/Helpers/NuvoUtilities/NuvoUtilities.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

#include <array>
#include <string>
#include <string_view>

namespace Zelt::Unit {

using namespace Zelt::Platform;
using Utility::kDebugModule_TesselPatch;

namespace {

// Runs an input sample's picture through the offline renderer and queues the result, holding
// mStateMutex for the whole frame. Without a patch path the input goes to the processed queue as
// it is. Otherwise the image is wrapped, rendered, and given the input's timing and some of its
// attachments. Discontinuity flags gather in mPendingDiscontinuityFlags over dropped and failed
// frames until an output sample carries them away. The renderer and the two formats outlive a
// call; a changed input format discards the renderer and the output format.
constexpr uint32_t kVideoMediaType = fourcc("vide");

// The sample attachments an output sample takes over from its input, in this order.
constexpr std::array<std::string_view, 6> kCopiedSampleAttachmentKeys = {
    kSampleAttachmentKey_HDV1PackData, kSampleAttachmentKey_HDV2VAUX,
    kSampleAttachmentKey_SMPTETime,    kSampleAttachmentKey_NativeSMPTEFrameCount,
    kSampleAttachmentKey_HostTime,     kSampleAttachmentKey_PulldownCadenceInfo,
};

} // namespace

// Needs mStateMutex held and a patch path set, because mPatchPath is read without a check;
// doProcessBuffer has already returned when there is no path.
void ZeltTesselPatch::logRenderFailure() {
    // A frame that does not render is dropped, so this log line is the only place its reason
    // shows; a composition failing every frame for one reason says so once, not per frame.
    std::string reason;
    if (!mOfflineRenderer)
        reason = "no renderer could be made for " + std::string(mPatchPath->view());
    else
        reason = mOfflineRenderer->lastFailure();
    if (reason == mLoggedRenderFailure) return;
    // An empty reason is stored as well, so a failure that comes back is logged again: the reasons
    // A, A, empty, A give a line for the first and the last A.
    mLoggedRenderFailure = reason;
    if (!reason.empty())
        ZELT_LOG(kDebugModule_TesselPatch, 1, "doProcessBuffer", "frames are dropped: %s", reason.c_str());
}

int32_t ZeltTesselPatch::doProcessBuffer(Ref<SampleBuffer> input, bool drain,
                                         uint32_t extraDiscontinuityFlags, uint32_t sequenceAdvance,
                                         Ref<SampleBuffer>& outSlot) {
    // Declared ahead of the state lock, so it is destroyed after it and the scope ends once the
    // mutex is free.
    DeferredReleaseScope deferredReleases;
    outSlot.reset();
    if (!input || drain) return 0;

    Utility::HamuMutex::Locker stateLock(mStateMutex);
    ZELT_LOG(kDebugModule_TesselPatch, 9, "doProcessBuffer", "input %p", static_cast<void*>(input.get()));

    if (!mPatchPath) {
        // The queue mutex is taken inside the state mutex here and in the render path; taking them
        // the other way round elsewhere could deadlock.
        Utility::HamuMutex::Locker queueLock(mQueueMutex);
        mProcessedQueue.push_back(std::move(input));
        mProcessedCount.fetch_add(1);
        return 0;
    }
    if (!input->dataBuffer() && !input->imageBuffer()) {
        // A data-less sample replaces whatever was pending.
        mPendingDiscontinuityFlags = kDiscontinuityFlag_SampleWithoutData;
        return 0;
    }
    FormatDescription* format = input->formatDescription();
    if (!format || format->mediaType() != kVideoMediaType) return 0;

    // Flags are added, not assigned, so those left by frames that gave no output reach the next
    // sample that is made.
    mPendingDiscontinuityFlags |= extraDiscontinuityFlags;
    if (!mInputFormat) {
        mInputFormat = Ref<FormatDescription>::retain(format);
    } else if (!format->isEqual(*mInputFormat)) {
        // The old format is still needed for this comparison, so mInputFormat is replaced
        // afterwards. Formats can differ without counting as a discontinuity; the renderer and
        // output format are rebuilt even then.
        if (FormatDescription::isFormatChangeDiscontinuity(format, mInputFormat.get()))
            mPendingDiscontinuityFlags |= kDiscontinuityFlag_FormatChanged;
        mInputFormat = Ref<FormatDescription>::retain(format);
        mOutputFormat.reset();
        mOfflineRenderer.reset();
    }

    int32_t status = 0;
    Ref<PixelBuffer> inputImage;
    Ref<PixelBuffer> outputImage;
    // Everything that can fail ends the render path with its status.
    [&] {
        // A return in here leaves the lambda, not the method, so the cleanup and the error flag
        // below it are reached on each way out.
        ImageDescription description;
        status = GetImageDescriptionFromSampleBuffer(nullptr, input.get(), &description);
        if (status != 0) return;
        PixelBuffer* wrapped = nullptr;
        status = CreateImageBufferFromSampleBuffer(
            nullptr, input.get(), description.width, description.height, description.pixelFormat,
            description.bytesPerRow, description.attachments.get(), &wrapped);
        description.attachments.reset();
        if (status != 0) return;
        inputImage = adopt(wrapped);

        if (!mOfflineRenderer) {
            int32_t width = description.width;
            int32_t height = description.height;
            // Both requested sides must be positive, or the input's own size is used: 1280 x 0 on
            // a 1920 x 1080 input renders at 1920 x 1080. If no format can be made for the fit,
            // the requested size stays as it is and status is not touched.
            if (mDimensions.width > 0 && mDimensions.height > 0) {
                width = mDimensions.width;
                height = mDimensions.height;
                if (mMaintainSourcePixelAspectRatio != 0) {
                    FormatDescription* imageFormat = nullptr;
                    if (FormatDescription::createForImageBuffer(nullptr, inputImage.get(), &imageFormat) ==
                        0) {
                        FitDimensionsToPresentationSize(imageFormat, &width, &height);
                        imageFormat->release();
                    }
                }
            }
            // Checked before the casts, since a negative side would turn into a huge unsigned one.
            if (width > 0 && height > 0)
                mOfflineRenderer = OfflineRenderer::initWithCompositionPath(
                    mPatchPath->view(), static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        }
        CompositionRenderer* renderer = mOfflineRenderer ? mOfflineRenderer->renderer() : nullptr;
        // The renderer can be null here, and the image given to postRender can be null too;
        // callbacks have to cope with both.
        if (mCallbacks.preRender) mCallbacks.preRender(renderer, inputImage.get(), mCallbacks.refCon);

        // Composition time is the input's media time in seconds; every attempt counts as a frame,
        // also one without a renderer or without a picture.
        SampleTimingInfo frameTiming{};
        const bool timed = input->getSampleTimingInfo(0, &frameTiming) == 0;
        const CompositionRenderer::FrameTime time =
            mCompositionClock.next(timed ? &frameTiming : nullptr, mRenderFrameCount);
        ++mRenderFrameCount;
        if (mOfflineRenderer)
            outputImage = mOfflineRenderer->bitmapImageForTime(time, inputImage.get(), mRenderSettings.get());
        logRenderFailure();

        if (mCallbacks.postRender) mCallbacks.postRender(renderer, outputImage.get(), mCallbacks.refCon);
        // A missing picture drops the frame with status 0. The sequence numbers stay as they were,
        // so the gap shows later: after output 7, a dropped 8 makes input 9 differ from the
        // expected 8 and sets FramesMissing.
        if (!outputImage) return;

        if (!mOutputFormat) {
            FormatDescription* made = nullptr;
            status = FormatDescription::createForImageBuffer(nullptr, outputImage.get(), &made);
            if (status != 0) return;
            mOutputFormat = adopt(made);
        }
        SampleTimingInfo timing{};
        status = input->getSampleTimingInfo(0, &timing);
        if (status != 0) return;

        const uint64_t sequenceNumber = input->sequenceNumber();
        mLastInputSequenceNumber = sequenceNumber;
        // UINT64_MAX means that no output number exists yet, so the first frame is not checked.
        if (mLastOutputSequenceNumber != UINT64_MAX && mLastOutputSequenceNumber + 1 != sequenceNumber) {
            ZELT_LOG(kDebugModule_TesselPatch, 1, "doProcessBuffer",
                     "invalid seqence number:  %lld (expecting %lld)", static_cast<long long>(sequenceNumber),
                     static_cast<long long>(mLastOutputSequenceNumber + 1));
            mPendingDiscontinuityFlags |= kDiscontinuityFlag_FramesMissing;
        }
        // The advance counts towards the next expected number: input 5 with an advance of 2 gives
        // output 7, and input 8 is expected next.
        mLastOutputSequenceNumber = sequenceNumber + sequenceAdvance;

        SampleBuffer* output = nullptr;
        status = SampleBuffer::createForImageBuffer(nullptr, outputImage.get(), mOutputFormat.get(), &timing,
                                                    mLastOutputSequenceNumber, mPendingDiscontinuityFlags,
                                                    &output);
        if (status != 0) return;
        outSlot = adopt(output);
        for (std::string_view key : kCopiedSampleAttachmentKeys) {
            AttachmentMode mode = AttachmentMode::ShouldNotPropagate;
            if (Object* value = input->getAttachment(key, &mode)) outSlot->setAttachment(key, value, mode);
        }
        // Cleared after the sample has been created with these flags; a failed creation returns
        // earlier and keeps them for a later frame.
        mPendingDiscontinuityFlags = 0;

        Utility::HamuMutex::Locker queueLock(mQueueMutex);
        mProcessedQueue.push_back(std::move(outSlot));
        mProcessedCount.fetch_add(1);
    }();

    inputImage.reset();
    outputImage.reset();
    input.reset();
    // The failed frame has no sample to carry the flag, so it waits for the next output.
    if (status != 0) mPendingDiscontinuityFlags |= kDiscontinuityFlag_ProcessingError;
    return status;
}

} // namespace Zelt::Unit
