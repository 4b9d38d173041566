#pragma once
// The composition time of the frames the effect unit renders: seconds of media time since the
// first frame rendered after the composition was set, so that an animation runs at the speed of
// its input whatever the frame rate, the drops and the frames the worker never saw.
//
// A frame's media time is its presentation time, or its decode time where that is all it has,
// minus the first such time seen since the restart. A frame with neither (or one that cannot be
// set against the first, such as a time of another epoch) comes the last valid duration after the
// previous frame; it stays at the previous time while no duration is known. The first frame after
// a restart is at 0, and so is its time delta; the frame index is the caller's own count.

#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Media/MediaTime.h"
#include "Platform/Media/SampleTimingInfo.h"

#include <cstdint>

namespace Zelt::Unit {

class CompositionClock {
public:
    // The next frame is the first again.
    void restart() noexcept { *this = CompositionClock(); }
    // The clock of the next rendered frame from its timing (null when the sample has none).
    Platform::CompositionRenderer::FrameTime next(const Platform::SampleTimingInfo* timing,
                                                  uint64_t frameIndex) noexcept;

private:
    bool mStarted = false;
    // The media time that composition time `mOriginSeconds` stands for; invalid until a frame
    // with a usable time has come.
    Platform::MediaTime mOrigin = Platform::kMediaTimeInvalid;
    double mOriginSeconds = 0.0;
    double mLastSeconds = 0.0;
    double mLastDuration = 0.0;
};

} // namespace Zelt::Unit
