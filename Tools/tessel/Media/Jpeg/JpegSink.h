#pragma once
// Writes frames as JPEG files through FFmpeg's JPEG encoder: numbered files for a name with a
// frame number ("out%04d.jpg", numbered from 0, as PNG sequences are), or the first frame alone
// for a plain name. Full-range 4:2:0 unless -pix_fmt says otherwise; quality from -q-like
// defaults (-b:v is taken when given).

#include "Tools/tessel/Media/Convert/ThreadedConverter.h"
#include "Tools/tessel/Media/Ffmpeg/Encode/VideoEncoding.h"
#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"
#include "Tools/tessel/Media/FramePattern.h"
#include "Tools/tessel/Media/FrameSink.h"
#include "Tools/tessel/Media/OutputFiles.h"

#include <memory>
#include <optional>

namespace Zelt::Tessel {

class JpegSink final : public FrameSink {
public:
    // Throws ToolError for a malformed pattern, a missing output folder or a -c:v other than JPEG.
    JpegSink(const std::string& path, const VideoEncoding& encoding);

    void write(Platform::SampleBuffer& sample) override;
    void commit() override;
    std::string description() const override;

private:
    void open(int32_t width, int32_t height);

    std::string mPath;
    std::optional<FramePattern> mPattern;
    VideoEncoding mEncoding;
    OutputFiles mFiles;
    const AVCodec* mCodec = nullptr;
    FfmpegCodec mEncoder;
    FfmpegFrame mFrame = makeFfmpegFrame();
    FfmpegPacket mPacket = makeFfmpegPacket();
    std::unique_ptr<ThreadedConverter> mConverter;
    int64_t mFramesWritten = 0;
    int64_t mFramesSeen = 0;
};

} // namespace Zelt::Tessel
