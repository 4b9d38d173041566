#pragma once
// Frames decoded from a video file: the best video stream, read and decoded on a thread of its
// own (FileDemuxer), each frame brought into a pixel format the unit takes on the caller's thread
// by the cheapest path: 8-bit video-range YCbCr repacked into '2vuy' (the unit decodes it in its
// shader), other YCbCr through the scaler into '2vuy', RGB sources and sources with alpha into
// 'BGRA'. Each frame is a sample over a data buffer with the stream's own times, the pixel aspect
// and, when the stream names it, the YCbCr matrix.

#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Media/Convert/BandWorkers.h"
#include "Tools/tessel/Media/Convert/ThreadedConverter.h"
#include "Tools/tessel/Media/Ffmpeg/Demux/FileDemuxer.h"
#include "Tools/tessel/Media/FrameSource.h"

#include <string>

namespace Zelt::Tessel {

class VideoFileSource final : public FrameSource {
public:
    // Throws ToolError for a missing file, one FFmpeg cannot read, or one without a video stream
    // it can decode.
    explicit VideoFileSource(const std::string& path, const FileReadOptions& options = {});

    const SourceInfo& info() const noexcept override { return mInfo; }
    Platform::Ref<Platform::SampleBuffer> nextFrame() override;
    const std::shared_ptr<InputMedia>& media() const noexcept { return mDemuxer.media(); }
    // Hands every frame over as 'BGRA' (converted on this thread's scaler threads) instead of
    // '2vuy', for a composition that decodes YCbCr in a pass of its own.
    void setBgraForUnit(bool bgra) noexcept { mBgraForUnit = bgra; }

private:
    void convert(const AVFrame& frame, Platform::PixelBuffer& image, bool rgb);

    std::string mPath;
    FileDemuxer mDemuxer;
    AVRational mTimeBase{1, 1};
    int64_t mDefaultDuration = 1;
    int64_t mNextPts = 0;
    bool mBgraForUnit = false;
    SourceInfo mInfo;
    ThreadedConverter mConverter;
    BandWorkers mRepackers;
    PixelBufferSupply mSupply;
    SampleFactory mSamples{SampleStorage::DataBuffer};
};

} // namespace Zelt::Tessel
