#pragma once
// Frames from a YUV4MPEG2 stream. 4:2:0 and 4:2:2 pictures become '2vuy' (4:2:2) frames, 4:4:4
// pictures 'BGRA' ones, converted in the host; each frame is a sample over a data buffer. A
// stream cut short inside a frame ends, with a warning, after its last whole frame.

#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Media/FrameSource.h"
#include "Tools/tessel/Media/PixelConverter.h"
#include "Tools/tessel/Media/Y4m/Y4mReader.h"

namespace Zelt::Tessel {

class Y4mSource final : public FrameSource {
public:
    // "-" reads standard input. Throws ToolError as Y4mReader does.
    explicit Y4mSource(const std::string& path);

    const SourceInfo& info() const noexcept override { return mInfo; }
    Platform::Ref<Platform::SampleBuffer> nextFrame() override;

private:
    Y4mReader mReader;
    SourceInfo mInfo;
    uint32_t mPixelFormat;
    OwnedImage mPlanes;
    PixelConverter mConverter;
    PixelBufferSupply mSupply;
    SampleFactory mSamples{SampleStorage::DataBuffer};
};

} // namespace Zelt::Tessel
