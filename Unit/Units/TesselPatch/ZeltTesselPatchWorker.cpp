// The worker loop: one queued frame per signal, given the duration of the frames dropped in its
// favour, then rendered.

#include "Unit/Units/TesselPatch/ZeltTesselPatch.h"

#include "Platform/Dispatch/MemoryBarrier.h"
#include "Unit/Units/Helpers/NuvoUtilities/NuvoUtilities.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

namespace Zelt::Unit {

using namespace Zelt::Platform;
using Utility::kDebugModule_TesselPatch;

namespace {
// The cast makes the argument match %lld on platforms where int64_t is long rather than long long.
long long ll(int64_t value) noexcept {
    return static_cast<long long>(value);
}
// A null sample reads as sequence 0, so the log lines of DoWork can be built for an entry that
// carries no sample.
long long sequenceOf(const SampleBuffer* sample) noexcept {
    return sample ? static_cast<long long>(sample->sequenceNumber()) : 0;
}
} // namespace

// Takes at most one entry per call. The queue lock covers only the inner block, so whoever fills
// the queue is not held up while the frame is copied and rendered. The inner try guards the work
// on the entry, the outer one the taking of it, and only an entry that was taken reaches the
// counters.
void ZeltTesselPatch::DoWork() {
    try {
        ToBeProcessedEntry entry;
        {
            Utility::HamuMutex::Locker lock(mQueueMutex);
            // A wake-up that finds nothing queued leaves before the counters, so they count
            // entries and not signals.
            if (mToBeProcessedQueue.empty()) return;
            entry = std::move(mToBeProcessedQueue.front());
            mToBeProcessedQueue.pop_front();
            if (mWatermarkInformer) {
                // A queue size of 0 would divide by zero, so it counts as 1. The level is measured
                // after the pop: with a size of 4 and 3 entries left the informer gets 0.75.
                const double limit = mCoprocessingQueueSize ? double(mCoprocessingQueueSize) : 1.0;
                mWatermarkInformer->CheckDecreasingLevel(mFrameDropValue,
                                                         double(mToBeProcessedQueue.size()) / limit);
            }
        }
        SampleBuffer* sample = entry.sample.get();
        // Worked out now because the entry gives its sample away below, while the count at the end
        // still needs the answer.
        const bool dataless = sample && !sample->dataBuffer() && !sample->imageBuffer();
        try {
            if (entry.hasValidTiming) {
                // The comparison is by time and not by field: 1/30 and 20/600 are equal, and such
                // a frame goes on without a copy.
                if (MediaTimeCompare(entry.stretchedDuration, entry.originalDuration) == 0) {
                    ZELT_LOG(kDebugModule_TesselPatch, 1, "DoWork", "%p (%d - %lld):  duration %lld : %d",
                             static_cast<void*>(sample), RetainCount(sample), sequenceOf(sample),
                             ll(entry.originalDuration.value), entry.originalDuration.timescale);
                } else {
                    MediaTime duration = entry.stretchedDuration;
                    // The new duration is brought to the original's timescale: a stretched 2/30 on
                    // a frame timed in 600ths becomes 40/600.
                    if (duration.timescale != entry.originalDuration.timescale)
                        duration = MediaTimeConvertScale(duration, entry.originalDuration.timescale);
                    ZELT_LOG(kDebugModule_TesselPatch, 1, "DoWork",
                             "adjusting duration of %p (%d - %lld):  %lld : %d -> %lld : %d",
                             static_cast<void*>(sample), RetainCount(sample), sequenceOf(sample),
                             ll(entry.originalDuration.value), entry.originalDuration.timescale,
                             ll(duration.value), duration.timescale);
                    Ref<SampleBuffer> copy;
                    const int32_t status =
                        CopySampleBufferWithDuration(sample, sample->sequenceNumber(), true, duration, copy);
                    if (status == 0) {
                        // From here the entry holds the copy and has dropped its reference to the
                        // original, so the raw pointer taken earlier must not be used after this.
                        entry.sample = std::move(copy);
                    } else {
                        ZELT_LOG(kDebugModule_TesselPatch, 1, "DoWork",
                                 "could not increase duration (%d) -- setting discontinuity flags", status);
                        // The original sample is still in the entry and goes on with its short
                        // duration; the flag tells the next stage about the gap that the longer
                        // duration would have covered.
                        entry.discontinuityFlags |= kDiscontinuityFlag_FramesMissing;
                    }
                }
            } else {
                ZELT_LOG(kDebugModule_TesselPatch, 1, "DoWork",
                         "%p (%d - %lld):  no timing information (no data proxy = %c",
                         static_cast<void*>(sample), RetainCount(sample), sequenceOf(sample),
                         dataless ? 'T' : 'F');
            }
            Ref<SampleBuffer> slot;
            // Read before the call, since the order in which arguments are evaluated is not fixed
            // and the move could empty the entry first.
            const bool none = !entry.sample;
            doProcessBuffer(std::move(entry.sample), none, entry.discontinuityFlags, entry.dropCount, slot);
            // The worker has nobody to pass an output to, so a returned buffer is logged and its
            // reference dropped.
            if (slot) {
                ZELT_LOG(kDebugModule_TesselPatch, 1, "DoWork",
                         "doProcessBuffer() returned a buffer:  %p - tossing it!",
                         static_cast<void*>(slot.get()));
                slot.reset();
            }
        } catch (...) {
            // The frame is lost, but it still counts as worked so that the end-of-input rule does
            // not wait for it forever; its sample goes with the entry.
        }
        // Reached after success and after a caught failure alike. The total rises before the
        // no-data count, so a reader between the two steps can see the first without the second.
        mWorkedCount.fetch_add(1);
        if (dataless) mWorkedNoDataCount.fetch_add(1);
        MemoryBarrier();
    } catch (...) {
        // A failure while taking the entry (a lock failure) ends the call; nothing was taken.
    }
}

// Builds a second sample around the source's own data or image buffer, changing the duration if
// asked, then carries the attachments over. The out reference is cleared first and filled last, so
// a failing step never leaves a half-made copy with the caller.
int32_t ZeltTesselPatch::CopySampleBufferWithDuration(SampleBuffer* source, uint64_t sequenceNumber,
                                                      bool replaceDuration, const MediaTime& newDuration,
                                                      Ref<SampleBuffer>& outCopy) {
    outCopy.reset();
    if (!source) return kZeltStatus_BadParameter;
    BlockBuffer* data = source->dataBuffer();
    PixelBuffer* image = source->imageBuffer();
    if (!data && !image) return kZeltUnitErr_SampleWithoutData;

    size_t size = 0;
    int64_t count = 0;
    if (data) {
        if (const int32_t status = source->getSampleSizeArray(1, &size, &count)) return status;
        // The create call below is given exactly one size and one timing entry, so a source with
        // another count is refused.
        if (count != 1) return kZeltUnitErr_FormatNotSupported;
    }
    SampleTimingInfo timing{};
    if (const int32_t status = source->getSampleTimingInfoArray(1, &timing, &count)) return status;
    if (count != 1) return kZeltUnitErr_FormatNotSupported;
    const uint32_t flags = source->discontinuityFlags();
    // Only the duration is replaced; the other timing fields stay as the source reported them.
    if (replaceDuration) timing.duration = newDuration;

    SampleBuffer* made = nullptr;
    // The data buffer wins when a sample has both kinds; the image path passes no sizes.
    const int32_t status =
        data ? SampleBuffer::createWithDataBuffer(nullptr, data, source->dataReady(),
                                                  source->formatDescription(), source->numSamples(), 1,
                                                  &timing, 1, &size, sequenceNumber, flags, &made)
             : SampleBuffer::createForImageBuffer(nullptr, image, source->formatDescription(), &timing,
                                                  sequenceNumber, flags, &made);
    if (status != 0) return status;
    // Takes over the reference made by the create call, so the early returns below release the
    // unfinished copy.
    Ref<SampleBuffer> copy = adopt(made);
    for (AttachmentMode mode : {AttachmentMode::ShouldPropagate, AttachmentMode::ShouldNotPropagate})
        if (const int32_t result = SampleBuffer::copyNonRequiredAttachments(source, copy.get(), mode))
            return result;
    if (const int32_t result = SampleBuffer::copyPerSampleAttachments(source, copy.get())) return result;
    outCopy = std::move(copy);
    return 0;
}

} // namespace Zelt::Unit
