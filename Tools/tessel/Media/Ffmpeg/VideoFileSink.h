#pragma once
// Writes frames to a video file with FFmpeg's libraries. The container follows the file name's
// extension and the encoder the container's usual one: H.264 through libx264 where the container
// carries it (.mp4, .mkv, .mov), else the container's built-in default (MPEG-4 Visual for
// MP4 without libx264). Every packet keeps the presentation time and duration the unit gave its
// frame, so a frame stretched over dropped ones lasts longer in the file.

#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"
#include "Tools/tessel/Media/FrameSink.h"
#include "Tools/tessel/Media/OutputFiles.h"
#include "Tools/tessel/Media/PixelConverter.h"

#include <map>
#include <string>

namespace Zelt::Tessel {

class VideoFileSink final : public FrameSink {
public:
    // Chooses container and encoder. Throws ToolError for a name FFmpeg cannot place, a container
    // without a video encoder, or a missing output folder.
    VideoFileSink(const std::string& path, const OutputStreamInfo& stream);
    ~VideoFileSink() override;

    void write(Platform::SampleBuffer& sample) override;
    void commit() override;
    std::string description() const override;

private:
    void open(const ImageView& first, const Platform::SampleBuffer& sample);
    // Sends a frame (null: the end) and writes every packet the encoder hands back.
    void encode(AVFrame* frame);

    std::string mPath;
    OutputStreamInfo mStream;
    OutputFiles mFiles;
    std::string mTemporaryPath;
    FfmpegOutput mOutput;
    const AVCodec* mCodec = nullptr;
    FfmpegCodec mEncoder;
    AVStream* mVideoStream = nullptr;
    FfmpegFrame mFrame = makeFfmpegFrame();
    FfmpegPacket mPacket = makeFfmpegPacket();
    PixelConverter mConverter;
    int32_t mFirstWidth = 0;
    int32_t mFirstHeight = 0;
    Platform::YCbCrMatrix mMatrix = Platform::YCbCrMatrix::BT601;
    // Durations by presentation time, in the encoder's time base, until their packet comes out.
    std::map<int64_t, int64_t> mDurations;
    int64_t mLastPts = INT64_MIN;
    int64_t mNextPts = 0;
    int64_t mFramesWritten = 0;
};

} // namespace Zelt::Tessel
