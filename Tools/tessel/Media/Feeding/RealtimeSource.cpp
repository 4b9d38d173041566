#include "Tools/tessel/Media/Feeding/RealtimeSource.h"

#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Run/Interruption.h"

#include <algorithm>
#include <thread>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

// Longest single sleep, so that Ctrl-C is noticed while a slow source waits.
constexpr auto kLongestSleep = std::chrono::milliseconds(50);

// The media time from `start` to `time` on the steady clock, exact for times of one timescale
// (a rate such as 30000/1001 does not fall on whole nanoseconds in doubles); none before `start`.
RealtimeSource::Clock::duration sinceStart(const MediaTime& time, const MediaTime& start) {
    const MediaTime span = MediaTimeSubtract(time, start);
    if (!span.isNumeric() || span.value <= 0 || span.timescale <= 0) return {};
    const auto nanoseconds = static_cast<__int128>(span.value) * 1'000'000'000 / span.timescale;
    return std::chrono::duration_cast<RealtimeSource::Clock::duration>(
        std::chrono::nanoseconds(static_cast<int64_t>(std::min<__int128>(nanoseconds, INT64_MAX))));
}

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
    const MediaTime& media = timing->presentationTimeStamp;
    if (mRestartRequested.exchange(false, std::memory_order_relaxed) || !mStartWall) {
        mStartWall = mTime.now();
        mStartMedia = media;
        return frame;
    }
    const auto due = *mStartWall + sinceStart(media, mStartMedia);
    for (auto now = mTime.now(); now < due; now = mTime.now()) {
        if (mTime.interrupted()) return nullptr;
        mTime.sleep(std::min<Clock::duration>(due - now, kLongestSleep));
    }
    return frame;
}

} // namespace Zelt::Tessel
