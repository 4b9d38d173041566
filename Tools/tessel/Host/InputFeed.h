#pragma once
// The first unit's input callback: hands out the source's frames one pull at a time, counts them,
// and signals the end of data once the source (or the frame limit) is exhausted. A failure of the
// source must not cross into the unit, so it is kept here for the host to report after the render
// call that met it.

#include "Platform/Media/SampleBuffer.h"
#include "Tools/tessel/Media/FrameSource.h"
#include "Tools/tessel/Run/RunStatistics.h"

#include <cstdint>
#include <exception>
#include <optional>

namespace Zelt::Tessel {

class InputFeed {
public:
    InputFeed(FrameSource& source, std::optional<int64_t> frameLimit, RunStatistics& statistics);

    // The procedure of the input callback property; `refCon` is the InputFeed.
    static int32_t pull(void* refCon, uint32_t number, uint32_t renderFlags, uint32_t* actionFlags,
                        Platform::SampleBuffer** sample) noexcept;

    // A held feed hands out its first frame and then nothing (no frame and no end of data) until
    // it is released: for a live-paced source, whose clock should start only once the units are
    // ready, so that building their renderer for the first frame is not taken for lateness.
    void holdAfterFirstFrame() noexcept { mHeld = true; }
    void release() noexcept { mHeld = false; }
    bool holding() const noexcept { return mHeld && mDelivered > 0 && !mEnded; }

    bool ended() const noexcept { return mEnded; }
    int64_t framesDelivered() const noexcept { return mDelivered; }
    // Rethrows the source's failure, if one happened.
    void rethrowFailure() const;

private:
    int32_t deliver(uint32_t* actionFlags, Platform::SampleBuffer** sample);

    FrameSource& mSource;
    std::optional<int64_t> mFrameLimit;
    RunStatistics& mStatistics;
    int64_t mDelivered = 0;
    bool mEnded = false;
    bool mHeld = false;
    std::exception_ptr mFailure;
};

} // namespace Zelt::Tessel
