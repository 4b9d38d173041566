#include "Tools/tessel/Media/Feeding/RealtimeSource.h"

#include "Tools/tessel/Host/SampleTiming.h"
#include "Tools/tessel/Run/Interruption.h"

#include <algorithm>
#include <thread>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

// Longest single sleep, so that Ctrl-C is noticed while a slow source waits.
constexpr auto kLongestSleep = std::chrono::milliseconds(50);

} // namespace

RealtimeSource::RealtimeSource(std::unique_ptr<FrameSource> source)
    : RealtimeSource(std::move(source), Timekeeping{}) {}

RealtimeSource::RealtimeSource(std::unique_ptr<FrameSource> source, Timekeeping timekeeping)
    : mSource(std::move(source)), mTime(std::move(timekeeping)) {
    if (!mTime.sleep) mTime.sleep = [](Clock::duration span) { std::this_thread::sleep_for(span); };
    if (!mTime.interrupted) mTime.interrupted = [] { return interruptionRequested(); };
}

Ref<SampleBuffer> RealtimeSource::nextFrame() {
    Ref<SampleBuffer> frame = mSource->nextFrame();
    if (!frame) return frame;
    const auto timing = firstSampleTiming(*frame);
    if (!timing || !timing->presentationTimeStamp.isNumeric()) return frame;
    const double media = MediaTimeGetSeconds(timing->presentationTimeStamp);
    if (!mStartWall) {
        mStartWall = mTime.now();
        mStartMedia = media;
        return frame;
    }
    const auto due = *mStartWall + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(std::max(0.0, media - mStartMedia)));
    for (auto now = mTime.now(); now < due; now = mTime.now()) {
        if (mTime.interrupted()) return nullptr;
        mTime.sleep(std::min<Clock::duration>(due - now, kLongestSleep));
    }
    return frame;
}

} // namespace Zelt::Tessel
