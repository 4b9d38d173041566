#pragma once
// Ends another source after a stretch of media time: a frame is handed out while its presentation
// time lies less than the duration after the first frame's, so -t 2 at 30 frames a second gives
// 60 frames. Frames without a numeric time count as one nominal period each.

#include "Tools/tessel/Media/FrameSource.h"

#include <memory>
#include <optional>

namespace Zelt::Tessel {

class DurationLimitedSource final : public FrameSource {
public:
    DurationLimitedSource(std::unique_ptr<FrameSource> source, double seconds);

    const SourceInfo& info() const noexcept override { return mInfo; }
    Platform::Ref<Platform::SampleBuffer> nextFrame() override;
    bool holdsItsFrames() const noexcept override { return mSource->holdsItsFrames(); }

    // Frames of a nominal rate that fit the duration: the frames whose start lies before it.
    static int64_t framesWithin(double seconds, const Rational& rate);

private:
    std::unique_ptr<FrameSource> mSource;
    SourceInfo mInfo;
    double mSeconds;
    std::optional<double> mFirst;
    int64_t mHandedOut = 0;
    bool mEnded = false;
};

} // namespace Zelt::Tessel
