#pragma once
// Where the frames of a run come from. A source hands out one video sample at a time, each with
// its timing, a sequence number counting from 0 and the host-time attachment, until it ends.

#include "Platform/Core/Ref.h"
#include "Platform/Media/SampleBuffer.h"
#include "Tools/tessel/Media/Rational.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Zelt::Tessel {

class InputMedia;

struct SourceInfo {
    int32_t width = 0;
    int32_t height = 0;
    // The nominal rate; the frames' own times may vary around it.
    Rational frameRate{30, 1};
    // Timescale of the frames' presentation times and durations.
    int32_t timescale = 30;
    // Number of frames, when the source knows it in advance.
    std::optional<int64_t> frameCount;
    // For messages and the summary: "test pattern 640x360 @ 30".
    std::string description;
    // Width / height of one stored pixel, when the source says.
    std::optional<Rational> pixelAspect;
    // What a video file holds besides the pictures (its other streams, metadata, chapters, the
    // pictures' colour and orientation), for a writer that keeps it; null for other sources.
    std::shared_ptr<InputMedia> media;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual const SourceInfo& info() const noexcept = 0;
    // The next frame (the caller's reference), or null once the source has ended. Throws ToolError
    // when the source cannot be read.
    virtual Platform::Ref<Platform::SampleBuffer> nextFrame() = 0;
    // True when every frame is a picture the source already holds (a still frame shared by every
    // sample), so that handing one out costs next to nothing and reading ahead on another thread
    // would overlap no work, only add a wake-up per frame.
    virtual bool holdsItsFrames() const noexcept { return false; }
};

} // namespace Zelt::Tessel
