/*
 * Passes frames through until one starts at or past the limit, then stays ended without reading
 * the wrapped source again. The frame count in the info is worked out from the nominal rate, while
 * the cut itself follows the frames' own times where they have them, so the two can differ when
 * frames are unevenly spaced.
 */
#include "Tools/tessel/Media/Feeding/DurationLimitedSource.h"

#include "Tools/tessel/Host/HostLibrary.h"

#include <algorithm>
#include <cmath>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

// Times that differ by less than this are the same: rates such as 30000/1001 do not land on
// whole microseconds.
constexpr double kTolerance = 1e-6;

} // namespace

int64_t DurationLimitedSource::framesWithin(double seconds, const Rational& rate) {
    // Written as a negation so that NaN gives 0 too.
    if (!(seconds > 0)) return 0;
    // 0.05 s at 30 frames a second is 1.5, so 2 frames: the second starts at 0.033 s. The
    // tolerance keeps a product a hair above 60 from becoming 61.
    return static_cast<int64_t>(std::ceil(seconds * rate.toDouble() - kTolerance));
}

DurationLimitedSource::DurationLimitedSource(std::unique_ptr<FrameSource> source, double seconds)
    : mSource(std::move(source)), mInfo(mSource->info()), mSeconds(seconds) {
    const int64_t within = framesWithin(seconds, mInfo.frameRate);
    mInfo.frameCount = mInfo.frameCount ? std::min(*mInfo.frameCount, within) : within;
}

Ref<SampleBuffer> DurationLimitedSource::nextFrame() {
    if (mEnded) return nullptr;
    Ref<SampleBuffer> frame = mSource->nextFrame();
    if (!frame) {
        mEnded = true;
        return frame;
    }
    double offset = static_cast<double>(mHandedOut) / mInfo.frameRate.toDouble();
    if (const auto timing = firstSampleTiming(*frame); timing && timing->presentationTimeStamp.isNumeric()) {
        const double time = MediaTimeGetSeconds(timing->presentationTimeStamp);
        if (!mFirst) mFirst = time;
        // With a first frame at 10 s and a limit of 2 s, the frame at 12 s has offset 2 and ends
        // the source.
        offset = time - *mFirst;
    }
    if (offset >= mSeconds - kTolerance) {
        mEnded = true;
        return nullptr;
    }
    ++mHandedOut;
    return frame;
}

} // namespace Zelt::Tessel
