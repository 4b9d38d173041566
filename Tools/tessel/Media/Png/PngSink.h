#pragma once
// Writes frames as PNG files: numbered files for a name with a frame number ("out%04d.png",
// numbered from 0), or the first frame alone for a plain name.

#include "Tools/tessel/Media/FramePattern.h"
#include "Tools/tessel/Media/FrameSink.h"
#include "Tools/tessel/Media/OutputFiles.h"
#include "Tools/tessel/Media/PixelConverter.h"

#include <optional>

namespace Zelt::Tessel {

class PngSink final : public FrameSink {
public:
    // Throws ToolError for a malformed pattern or a missing output folder.
    explicit PngSink(const std::string& path);

    void write(Platform::SampleBuffer& sample) override;
    void commit() override;
    std::string description() const override;

private:
    std::string mPath;
    std::optional<FramePattern> mPattern;
    OutputFiles mFiles;
    PixelConverter mConverter;
    OwnedImage mConverted;
    int64_t mFramesWritten = 0;
    int64_t mFramesSeen = 0;
};

} // namespace Zelt::Tessel
