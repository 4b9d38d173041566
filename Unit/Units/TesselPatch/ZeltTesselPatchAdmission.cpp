// Frame admission on the graph's thread: in place, or onto the worker's queue by the drop policy,
// and the hand-out of finished samples.

#include "Unit/Units/TesselPatch/ZeltTesselPatch.h"

#include "Platform/Core/Number.h"
#include "Platform/Dispatch/MemoryBarrier.h"
#include "Platform/Host/HostClock.h"
#include "Platform/Media/AttachmentKeys.h"
#include "Utility/Zelt_Debug.h"
#include "Utility/Zelt_DebugModules.h"

#include <chrono>
#include <thread>

namespace Zelt::Unit {

using namespace Zelt::Platform;
using Utility::kDebugModule_TesselPatch;

namespace {

// The mask keeps bits 0x01, 0x04, 0x08 and 0x10, and what is left must equal the valid flag alone.
// Bit 0x02 is outside the mask and has no influence on the result.
bool isNumeric(const MediaTime& time) noexcept {
    return (time.flags & 0x1D) == kMediaTimeFlag_Valid;
}

// int64_t may be long or long long depending on the platform, while %lld in the log formats needs
// exactly long long.
long long ll(int64_t value) noexcept {
    return static_cast<long long>(value);
}

// The host clock's timebase, read once per process.
const HostTimebase& processTimebase() {
    static const HostTimebase timebase = HostClock::timebase();
    return timebase;
}

// The sample's host time in milliseconds; -1 when it carries none.
long long hostTimeMilliseconds(const SampleBuffer& sample) {
    const auto* hostTime = cast<Number>(sample.getAttachment(kSampleAttachmentKey_HostTime));
    // -1 doubles as the mark for a missing attachment, so an attached value of -1 is reported as
    // missing too.
    const int64_t ticks = hostTime ? hostTime->int64Value() : -1;
    if (ticks == -1) return -1;
    const HostTimebase& timebase = processTimebase();
    // Working in double avoids the integer overflow that ticks times numerator could cause. With a
    // timebase of 125/3, 24000000 ticks give 1000000000 ns, hence 1000 ms; fractions of a
    // millisecond are cut off.
    const double nanoseconds = static_cast<double>(ticks) / timebase.denominator * timebase.numerator;
    return static_cast<long long>(static_cast<uint64_t>(nanoseconds) / 1000000);
}

} // namespace

// The sample must not be null. DoOneToOne calls this only with debug level 2 on, marking inputs
// with "6sn=" and outputs with "7sn=".
void ZeltTesselPatch::TraceSample(const SampleBuffer* sample, const char* marker) {
    if (sample->numSamples() > 0) {
        // The status of the timing call is ignored, so the invalid preset keeps the logged numbers
        // defined if that call fails.
        SampleTimingInfo timing = kSampleTimingInfoInvalid;
        sample->getSampleTimingInfo(0, &timing);
        ZELT_LOG(kDebugModule_TesselPatch, 2, "DoOneToOne",
                 "%p\t%p\t%d\t%s\t%lld\tpts\t%lld\t%d\t\tdts=\t%lld\t%d\t\tdur\t%lld\t%d\t\tht_ms\t%"
                 "lld\tflags\t0x%08x",
                 static_cast<void*>(this), static_cast<const void*>(sample), sample->retainCount(), marker,
                 ll(static_cast<int64_t>(sample->sequenceNumber())), ll(timing.presentationTimeStamp.value),
                 timing.presentationTimeStamp.timescale, ll(timing.decodeTimeStamp.value),
                 timing.decodeTimeStamp.timescale, ll(timing.duration.value), timing.duration.timescale,
                 hostTimeMilliseconds(*sample), sample->discontinuityFlags());
    } else {
        ZELT_LOG(kDebugModule_TesselPatch, 2, "DoOneToOne",
                 "%p\t%p\t%d\t%s\t%lld\tno_timing_info\tflags\t0x%08x", static_cast<void*>(this),
                 static_cast<const void*>(sample), sample->retainCount(), marker,
                 ll(static_cast<int64_t>(sample->sequenceNumber())), sample->discontinuityFlags());
    }
}

// Takes in one input, then hands out at most one finished sample from mProcessedQueue. Both modes
// deliver through that queue, so with the worker the sample returned may belong to an earlier
// input. The flags argument goes both ways: end of data is read from it at the start, and more
// output is set in it at the end.
int32_t ZeltTesselPatch::DoOneToOne(SampleBuffer* input, uint32_t, uint32_t& flags,
                                    Ref<SampleBuffer>& outSample) {
    outSample.reset();
    const bool drain = (flags & kZeltRenderFlag_EndOfData) != 0;
    // Read once, so that the whole call follows one mode even if Start or Stop switches it on
    // another thread.
    const bool worker = mProcessOnSeparateThread.load();
    // The end of an input that never brought a frame ends at once. Frames the worker still holds,
    // or finished ones not yet handed out, keep the stream going although none has been rendered
    // yet: they would be lost otherwise.
    // The worker counts a frame as worked only after its output is queued, so the worked count is
    // read before the processed one: a frame finishing between the two reads is then seen.
    if (drain && mLastInputSequenceNumber == UINT64_MAX &&
        (!worker || mQueuedCount.load() == mWorkedCount.load()) && mProcessedCount.load() == 0)
        return 0;
    if (input && Utility::IsDebugLevelEnabled(kDebugModule_TesselPatch, 2)) TraceSample(input, "6sn=");

    int32_t status = 0;
    // Both branches report failure by throwing the int32_t status, which the handler below turns
    // into a discontinuity flag and the return value.
    try {
        if (!worker) {
            Ref<SampleBuffer> slot;
            // Unlike the worker branch, this one also runs without an input. The result arrives on
            // mProcessedQueue, not in the slot, which is empty again afterwards.
            if (const int32_t result = doProcessBuffer(Ref<SampleBuffer>::retain(input), drain, 0, 0, slot))
                throw result;
        } else if (input) {
            // Held until the frame is queued or dropped, so the worker cannot take the last entry
            // while its duration is being stretched, and the size read below stays true.
            Utility::HamuMutex::Locker lock(mQueueMutex);
            const bool dataless = !input->dataBuffer() && !input->imageBuffer();
            // A sample without data keeps this invalid timing, so it fails the validity test below
            // and is queued even when the queue is full.
            SampleTimingInfo timing = kSampleTimingInfoInvalid;
            if (!dataless)
                if (const int32_t result = input->getSampleTimingInfo(0, &timing)) throw result;
            const bool valid = isNumeric(timing.duration) &&
                               (isNumeric(timing.decodeTimeStamp) || isNumeric(timing.presentationTimeStamp));
            // With a limit of 3, a frame is admitted while 0, 1 or 2 are waiting; from 3 on the
            // timing decides. An empty queue admits even when the limit is 0.
            const size_t waiting = mToBeProcessedQueue.size();
            const uint32_t limit = mCoprocessingQueueSize;
            const int count = static_cast<int>(waiting);
            bool admit = true;
            if (waiting == 0) {
                ZELT_LOG(kDebugModule_TesselPatch, 1, "DoOneToOne",
                         "putting buffer %p on queue because queue is empty", static_cast<void*>(input));
            } else if (waiting < limit) {
                ZELT_LOG(kDebugModule_TesselPatch, 1, "DoOneToOne",
                         "putting buffer %p on queue because size of queue %d is less than limit %d",
                         static_cast<void*>(input), count, static_cast<int>(limit));
            } else {
                // A full queue counts as level 1.0, whether this frame is then queued or dropped.
                if (mWatermarkInformer) mWatermarkInformer->CheckIncreasingLevel(mFrameDropValue, 1.0);
                if (!valid) {
                    // Without a numeric duration there is nothing to add to the last queued frame,
                    // so the frame is queued past the limit.
                    ZELT_LOG(kDebugModule_TesselPatch, 1, "DoOneToOne",
                             "putting buffer %p on queue because its timing info is not valid",
                             static_cast<void*>(input));
                } else if (!mToBeProcessedQueue.back().hasValidTiming) {
                    ZELT_LOG(kDebugModule_TesselPatch, 1, "DoOneToOne",
                             "putting buffer %p on queue because queue's last frame has invalid timing info",
                             static_cast<void*>(input));
                } else {
                    // The only case that drops: the queue is full, and both this frame and the
                    // last queued one have valid timing.
                    admit = false;
                }
            }

            if (admit) {
                ToBeProcessedEntry entry;
                entry.sample = Ref<SampleBuffer>::retain(input);
                // Marks left by frames dropped since the last admission travel with this entry.
                // They are cleared after the push, so they are passed on only once.
                entry.discontinuityFlags = mDroppedDiscontinuityFlags;
                entry.hasValidTiming = valid;
                entry.canStretch =
                    valid && input->formatDescription() && input->formatDescription()->isKeyFramesOnly();
                entry.originalDuration = timing.duration;
                entry.stretchedDuration = timing.duration;
                mToBeProcessedQueue.push_back(std::move(entry));
                // Counted while the lock still keeps the worker from taking the entry, so the
                // worked count cannot run ahead of the queued one.
                mQueuedCount.fetch_add(1);
                mDroppedDiscontinuityFlags = 0;
                if (dataless) mQueuedNoDataCount.fetch_add(1);
                // The level includes the frame just added: 2 waiting and a limit of 4 give 3/4 =
                // 0.75. A limit of 0 gives 1.0 instead of a division by zero, and frames queued
                // past the limit give more than 1.
                if (mWatermarkInformer)
                    mWatermarkInformer->CheckIncreasingLevel(
                        mFrameDropValue, limit ? double(waiting + 1) / double(limit) : 1.0);
                ZELT_LOG(kDebugModule_TesselPatch, 1, "DoOneToOne",
                         "put %p (%d - %lld) on to-be-processed-queue (new size = %d, limit = %d)",
                         static_cast<void*>(input), input->retainCount(),
                         ll(static_cast<int64_t>(input->sequenceNumber())), count + 1,
                         static_cast<int>(limit));
                // The worker takes one frame per signal, so every push needs its own; a missing
                // one would leave the worker a frame behind.
                if (const int32_t result = Signal()) throw result;
            } else {
                ZELT_LOG(kDebugModule_TesselPatch, 1, "DoOneToOne",
                         "dropping %p (%d - %lld); size = %d, limit = %d)", static_cast<void*>(input),
                         input->retainCount(), ll(static_cast<int64_t>(input->sequenceNumber())), count,
                         static_cast<int>(limit));
                const uint32_t hard = input->discontinuityFlags() & kHardDiscontinuityMask;
                ToBeProcessedEntry& last = mToBeProcessedQueue.back();
                // A hard discontinuity is not covered by a longer duration. Its bits are kept for
                // the next admitted frame, and the last queued frame stays as it is.
                if (hard != 0) {
                    ZELT_LOG(
                        kDebugModule_TesselPatch, 1, "DoOneToOne",
                        "hard discontinuity flags = 0x%08x;  not extending duration of last frame of queue",
                        hard);
                    mDroppedDiscontinuityFlags |= hard;
                } else if (last.canStretch) {
                    // The last queued frame takes over the time of the dropped one. At 100/3000
                    // per frame, two drops stretch it to 300/3000 with a drop count of 2, while
                    // originalDuration stays 100/3000.
                    last.stretchedDuration = MediaTimeAdd(last.stretchedDuration, timing.duration);
                    last.dropCount += 1;
                    // This copy is rescaled for the log line only; the entry keeps the sum as it
                    // was added.
                    MediaTime shown = last.stretchedDuration;
                    if (shown.timescale != last.originalDuration.timescale)
                        shown = MediaTimeConvertScale(shown, last.originalDuration.timescale);
                    ZELT_LOG(
                        kDebugModule_TesselPatch, 1, "DoOneToOne",
                        "stretching duration of %p to %lld : %d to cover %d drops (original value %lld : %d)",
                        static_cast<void*>(last.sample.get()), ll(shown.value), shown.timescale,
                        static_cast<int>(last.dropCount), ll(last.originalDuration.value),
                        last.originalDuration.timescale);
                } else {
                    // The gap cannot be hidden by stretching, so the next admitted frame carries
                    // the frames-missing mark.
                    mDroppedDiscontinuityFlags |= kDiscontinuityFlag_FramesMissing;
                    ZELT_LOG(kDebugModule_TesselPatch, 1, "DoOneToOne",
                             "%p can't have its duration stretched, noting discontinuity",
                             static_cast<void*>(last.sample.get()));
                }
            }
        }
    } catch (int32_t failure) {
        ZELT_LOG(kDebugModule_TesselPatch, 1, "DoOneToOne", "EXCEPTION ON ERROR %d", failure);
        // Unwinding has already released the queue lock taken in the try block, so it can be taken
        // again here. With the worker the mark goes to the next admitted entry; otherwise it joins
        // the pending flags, which belong to the composition state and need the state lock.
        if (worker) {
            Utility::HamuMutex::Locker lock(mQueueMutex);
            mDroppedDiscontinuityFlags |= kDiscontinuityFlag_ProcessingError;
        } else {
            Utility::HamuMutex::Locker lock(mStateMutex);
            mPendingDiscontinuityFlags |= kDiscontinuityFlag_ProcessingError;
        }
        // A failed call hands out nothing. Finished samples stay queued, and the more-output flag
        // below still announces them.
        status = failure;
    }

    if (status == 0 && mProcessedCount.load() != 0) {
        // In graph-thread mode no other thread touches the queue while frames flow; the lock is
        // cheap and keeps the rule simple.
        Utility::HamuMutex::Locker lock(mQueueMutex);
        // The count was read before the lock was taken, and a Stop on another thread may have
        // emptied the queue in between.
        if (!mProcessedQueue.empty()) {
            outSample = std::move(mProcessedQueue.front());
            mProcessedQueue.pop_front();
            // fetch_sub returns the value before the subtraction, so a count of 3 gives 2
            // remaining.
            const uint32_t remaining = mProcessedCount.fetch_sub(1) - 1;
            ZELT_LOG(kDebugModule_TesselPatch, 1, "DoOneToOne",
                     "popped %p (%d - %d) from processed buffer queue (num on queue = %d)",
                     static_cast<void*>(outSample.get()), outSample->retainCount(),
                     static_cast<int>(static_cast<uint32_t>(outSample->sequenceNumber())),
                     static_cast<int>(remaining));
        }
    }

    MemoryBarrier();
    // Worked counts first, as above: a frame counted as worked has its output queued already, and
    // one not yet counted keeps the stream going, so no frame finishing meanwhile is missed.
    const uint32_t worked = mWorkedCount.load();
    const uint32_t workedNoData = mWorkedNoDataCount.load();
    // Ordinary frames still with the worker ask for another call only while draining; samples
    // without data do so at any time. With 5 queued, 3 worked and no dataless ones outstanding,
    // this is false normally and true on a drain.
    const bool workerHolds =
        worker && mQueuedCount.load() != worked && (drain || mQueuedNoDataCount.load() != workedNoData);
    if (workerHolds || mProcessedCount.load() != 0) flags |= kZeltRenderFlag_MoreOutput;

    if (outSample && Utility::IsDebugLevelEnabled(kDebugModule_TesselPatch, 2))
        TraceSample(outSample.get(), "7sn=");
    // Runs after every lock is released; waiting with the queue lock held would block the worker
    // whose progress ends the wait.
    WaitForBackPressure();
    return status;
}

void ZeltTesselPatch::WaitForBackPressure() {
    // Polls about once a millisecond. Without a running worker, or with dropping allowed, it
    // returns at once.
    while (mCoprocessingAllowedToDropFrames == 0 && mFrameDropValue.load() != 0 && IsRunning())
        std::this_thread::sleep_for(std::chrono::microseconds(1000));
}

} // namespace Zelt::Unit
