#pragma once
// Frames from PNG files: one picture, or a numbered sequence ("frame%04d.png") that starts at the
// first existing number from 0 to 4 and runs while the files exist. Frames are 'BGRA' image
// buffers, timed at the given rate.

#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Media/FramePattern.h"
#include "Tools/tessel/Media/FrameSource.h"

#include <optional>
#include <string>

namespace Zelt::Tessel {

class PngSource final : public FrameSource {
public:
    // Throws ToolError when the file (or the sequence's first file) does not exist or cannot be
    // read.
    PngSource(const std::string& path, Rational frameRate);

    const SourceInfo& info() const noexcept override { return mInfo; }
    Platform::Ref<Platform::SampleBuffer> nextFrame() override;

private:
    std::string pathOfFrame(int64_t index) const;

    std::string mPath;
    std::optional<FramePattern> mPattern;
    int64_t mFirstNumber = 0;
    int64_t mNextFrame = 0;
    SourceInfo mInfo;
    PixelBufferSupply mSupply;
    SampleFactory mSamples{SampleStorage::ImageBuffer};
};

} // namespace Zelt::Tessel
