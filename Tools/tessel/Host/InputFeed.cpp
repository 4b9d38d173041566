/*
 * Answers each pull of the first unit with a frame, with nothing yet, or with the end of the data.
 * Once mEnded is set, by the limit, an exhausted source or a failure, the source is not asked
 * again.
 */
#include "Tools/tessel/Host/InputFeed.h"

#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitProperties.h"
#include "Units/ZeltUPublic/ZeltUBase/ZeltUnitStatus.h"

namespace Zelt::Tessel {

using namespace Zelt::Platform;

InputFeed::InputFeed(FrameSource& source, std::optional<int64_t> frameLimit, RunStatistics& statistics)
    : mSource(source), mFrameLimit(frameLimit), mStatistics(statistics) {}

int32_t InputFeed::pull(void* refCon, uint32_t, uint32_t, uint32_t* actionFlags,
                        SampleBuffer** sample) noexcept {
    if (!refCon || !actionFlags || !sample) return Unit::kZeltStatus_BadParameter;
    auto* feed = static_cast<InputFeed*>(refCon);
    *actionFlags = 0;
    *sample = nullptr;
    // The function is noexcept, so an exception that got past this block would end the process.
    try {
        return feed->deliver(actionFlags, sample);
    } catch (...) {
        // Kept for the host; the unit sees a failed pull, and the next one the end of the data.
        feed->mFailure = std::current_exception();
        feed->mEnded = true;
        return Unit::kZeltStatus_Failure;
    }
}

int32_t InputFeed::deliver(uint32_t* actionFlags, SampleBuffer** sample) {
    // Success with a null sample and no flags means "nothing yet", as pull has already cleared
    // both.
    if (holding()) return 0;
    // Tested before the source is asked, so no frame is read and thrown away: with a limit of 2,
    // the third pull ends the feed.
    if (!mEnded && mFrameLimit && mDelivered >= *mFrameLimit) mEnded = true;
    if (!mEnded) {
        Ref<SampleBuffer> next = mSource.nextFrame();
        if (next) {
            // Recorded while `next` still holds the frame; detaching then gives that reference to
            // the caller.
            mStatistics.recordInput(*next);
            ++mDelivered;
            *sample = next.detach();
            return 0;
        }
        mEnded = true;
    }
    *actionFlags = Unit::kZeltRenderFlag_EndOfData;
    return 0;
}

void InputFeed::rethrowFailure() const {
    // The failure is not cleared, so each later call throws it again.
    if (mFailure) std::rethrow_exception(mFailure);
}

} // namespace Zelt::Tessel
