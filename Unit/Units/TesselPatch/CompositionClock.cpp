/*
 * Gives a rendered frame its time, its delta and the caller's index, carrying the origin, last
 * time and last duration between calls. Each call of next() moves that state, so it must be called
 * once per frame, in rendering order.
 */
#include "Unit/Units/TesselPatch/CompositionClock.h"

#include <cmath>

namespace Zelt::Unit {

using namespace Zelt::Platform;

namespace {

// The frame's presentation time, else its decode time; invalid when neither is numeric.
MediaTime stampOf(const SampleTimingInfo* timing) noexcept {
    if (!timing) return kMediaTimeInvalid;
    if (timing->presentationTimeStamp.isNumeric()) return timing->presentationTimeStamp;
    if (timing->decodeTimeStamp.isNumeric()) return timing->decodeTimeStamp;
    return kMediaTimeInvalid;
}

} // namespace

CompositionRenderer::FrameTime CompositionClock::next(const SampleTimingInfo* timing,
                                                      uint64_t frameIndex) noexcept {
    const MediaTime stamp = stampOf(timing);
    // Where the frame lies without a usable time of its own.
    double seconds = mStarted ? mLastSeconds + mLastDuration : 0.0;
    if (stamp.isNumeric()) {
        if (!mOrigin.isNumeric()) {
            // The first usable stamp is pinned to where the clock already stands, so it causes no
            // jump. After two unstamped frames of 0.04 s, a stamp of 10 s means 0.08, and 10.04 s
            // then gives 0.12.
            mOrigin = stamp;
            mOriginSeconds = seconds;
        } else {
            const MediaTime since = MediaTimeSubtract(stamp, mOrigin);
            if (since.isNumeric()) seconds = mOriginSeconds + MediaTimeGetSeconds(since);
        }
    }
    const double delta = mStarted ? seconds - mLastSeconds : 0.0;
    // Stored after the time is computed, because a duration places the next frame, not its own.
    if (timing && timing->duration.isNumeric()) {
        const double duration = MediaTimeGetSeconds(timing->duration);
        if (std::isfinite(duration)) mLastDuration = duration;
    }
    mStarted = true;
    mLastSeconds = seconds;
    return {seconds, delta, static_cast<int64_t>(frameIndex)};
}

} // namespace Zelt::Unit
