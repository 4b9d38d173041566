#pragma once
// The built-in test pattern, drawn in the host: eight colour bars that move left by a few pixels
// every frame across the top two thirds, a grey ramp from black to white below, and the frame
// number in a black box over the ramp. Frames are 'BGRA' image buffers from a pool, or '2vuy'
// ones converted from them. A still pattern is frame 0 every time, in one image buffer that every
// sample shares, so that the source costs nothing per frame (for measuring what comes after it).

#include "Platform/Media/PixelBufferPool.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Media/BgraCanvas.h"
#include "Tools/tessel/Media/FrameSource.h"
#include "Tools/tessel/Media/PixelConverter.h"

#include <optional>
#include <string>
#include <string_view>

namespace Zelt::Tessel {

struct TestPatternOptions {
    int32_t width = 640;
    int32_t height = 360;
    Rational frameRate{30, 1};
    int64_t frameCount = 90;
    SampleStorage storage = SampleStorage::ImageBuffer;
    uint32_t pixelFormat = 0; // 0: 'BGRA'; or '2vuy'
    bool still = false;
};

// "testpattern", optionally followed by ":" and fields separated by ":": a size "WxH", a rate
// "@RATE" (both may share a field: "1280x720@30000/1001"), a frame count, "2vuy" (or "BGRA") for
// the pixel format and "still". None, with the reason in `error`, for anything else.
std::optional<TestPatternOptions> parseTestPatternArgument(std::string_view argument, std::string* error);
bool isTestPatternArgument(std::string_view argument) noexcept;

// Draws frame `frameIndex` of the pattern; `digits` is the least number of digits of the counter.
void drawTestPattern(BgraCanvas& canvas, int64_t frameIndex, size_t digits) noexcept;
// Pixels the bars move left per frame at this width.
int32_t testPatternBarStep(int32_t width) noexcept;
// The first row of the ramp; the bars fill the rows above it.
int32_t testPatternRampTop(int32_t height) noexcept;

class TestPatternSource final : public FrameSource {
public:
    // Throws ToolError for a size the media layer refuses.
    explicit TestPatternSource(const TestPatternOptions& options);

    const SourceInfo& info() const noexcept override { return mInfo; }
    Platform::Ref<Platform::SampleBuffer> nextFrame() override;
    bool holdsItsFrames() const noexcept override { return mOptions.still; }

private:
    Platform::Ref<Platform::PixelBuffer> drawFrame(int64_t frameIndex);

    TestPatternOptions mOptions;
    SourceInfo mInfo;
    Platform::Ref<Platform::PixelBufferPool> mPool;
    Platform::Ref<Platform::PixelBufferPool> mConvertedPool; // '2vuy' frames
    PixelConverter mConverter;
    Platform::Ref<Platform::PixelBuffer> mStill;
    SampleFactory mSamples;
    size_t mDigits;
    int64_t mNextFrame = 0;
};

} // namespace Zelt::Tessel
