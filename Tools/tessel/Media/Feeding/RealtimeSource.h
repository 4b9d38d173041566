#pragma once
// Hands out another source's frames no sooner than their presentation times fall due on the wall
// clock, counted from the moment the first frame was handed out: a file is fed at its own frame
// rate, as a camera would feed it. A consumer that falls behind gets the frames that are due at
// once (none is skipped here; dropping is the unit's business), so the pace never runs ahead of
// the media. Frames without a numeric time go out at once. An interruption request ends the wait,
// and the source then ends. The clock can be started again, for a consumer that becomes ready
// only after the first frame, from another thread than the one that reads the frames.

#include "Platform/Media/MediaTime.h"
#include "Tools/tessel/Media/FrameSource.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Zelt::Tessel {

class RealtimeSource final : public FrameSource {
public:
    using Clock = std::chrono::steady_clock;
    // The clock and the sleep are the system's unless given (tests give a clock of their own).
    struct Timekeeping {
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        std::function<void(Clock::duration)> sleep;
        std::function<bool()> interrupted;
    };

    explicit RealtimeSource(std::unique_ptr<FrameSource> source);
    RealtimeSource(std::unique_ptr<FrameSource> source, Timekeeping timekeeping);

    const SourceInfo& info() const noexcept override { return mSource->info(); }
    // Starts the clock again: the next timed frame goes out at once and paces those after it. Safe
    // from any thread: the reading thread takes the request with its next frame.
    void restartClock() noexcept { mRestartRequested.store(true, std::memory_order_relaxed); }
    Platform::Ref<Platform::SampleBuffer> nextFrame() override;

private:
    std::unique_ptr<FrameSource> mSource;
    Timekeeping mTime;
    // Wall time and media time of the frame that started the clock.
    std::optional<Clock::time_point> mStartWall;
    Platform::MediaTime mStartMedia{};
    std::atomic<bool> mRestartRequested{false};
};

} // namespace Zelt::Tessel
