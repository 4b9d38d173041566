#pragma once
// Frames decoded from a video file with FFmpeg's libraries: the best video stream, converted to
// '2vuy' (YCbCr sources) or 'BGRA' (RGB sources and sources with alpha), each frame a sample over
// a data buffer with the stream's own times, the pixel aspect and, when the stream names it, the
// YCbCr matrix.

#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"
#include "Tools/tessel/Media/FrameSource.h"
#include "Tools/tessel/Media/PixelConverter.h"

#include <string>

namespace Zelt::Tessel {

class VideoFileSource final : public FrameSource {
public:
    // Throws ToolError for a missing file, one FFmpeg cannot read, or one without a video stream
    // it can decode.
    explicit VideoFileSource(const std::string& path);

    const SourceInfo& info() const noexcept override { return mInfo; }
    Platform::Ref<Platform::SampleBuffer> nextFrame() override;

private:
    // Decodes until a frame is ready in mFrame; false at the end of the stream.
    bool decodeFrame();

    std::string mPath;
    FfmpegInput mInput;
    FfmpegCodec mDecoder;
    FfmpegPacket mPacket = makeFfmpegPacket();
    FfmpegFrame mFrame = makeFfmpegFrame();
    int mStreamIndex = -1;
    AVRational mTimeBase{1, 1};
    int64_t mDefaultDuration = 1;
    int64_t mNextPts = 0;
    bool mFlushed = false;
    SourceInfo mInfo;
    PixelConverter mConverter;
    PixelBufferSupply mSupply;
    SampleFactory mSamples{SampleStorage::DataBuffer};
};

} // namespace Zelt::Tessel
