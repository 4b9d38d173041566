#pragma once
// Writes frames to a video file with FFmpeg's libraries. The container follows the file name's
// extension; the encoder, its pixel format and settings follow the user's VideoEncoding, else the
// container's usual ones (EncoderChoice). The caller's thread converts each frame into the
// encoder's format (on the scaler's slice threads, into frames of a pool); encoding and muxing run on a
// thread of their own behind a queue of two frames, beside the input file's other streams, which are copied
// (CarriedStreams). Every packet keeps the presentation time and duration the unit gave its
// frame, so a frame stretched over dropped ones lasts longer in the file.

#include "Tools/tessel/Media/Convert/ThreadedConverter.h"
#include "Tools/tessel/Media/Ffmpeg/Encode/CarriedStreams.h"
#include "Tools/tessel/Media/Ffmpeg/Encode/FramePool.h"
#include "Tools/tessel/Media/Ffmpeg/Encode/PictureTags.h"
#include "Tools/tessel/Media/Ffmpeg/Encode/VideoEncoding.h"
#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"
#include "Tools/tessel/Media/FrameSink.h"
#include "Tools/tessel/Media/OutputFiles.h"
#include "Tools/tessel/Run/Stages/BoundedQueue.h"
#include "Tools/tessel/Run/Stages/StageFailure.h"
#include "Tools/tessel/Run/Stages/StageThread.h"

#include <map>
#include <memory>
#include <string>

namespace Zelt::Tessel {

class VideoFileSink final : public FrameSink {
public:
    // Chooses container and encoder and tells what the output cannot hold of the input. Throws
    // ToolError for a name FFmpeg cannot place, an encoder the container does not take, or a
    // missing output folder.
    VideoFileSink(const std::string& path, const OutputStreamInfo& stream,
                  const VideoEncoding& encoding = {});
    ~VideoFileSink() override;

    void write(Platform::SampleBuffer& sample) override;
    // finish(), then the file moves into place.
    void commit() override;
    std::string description() const override;
    // Encodes what was written so far, writes the rest of the other streams up to the last frame
    // and the trailer, so that the file under its temporary name plays; later writes are refused.
    // Throws ToolError. Does nothing once done.
    void finish() override;

private:
    void open(const ImageView& first, const Platform::SampleBuffer& sample);
    void startEncoder();
    // Sends a frame (null: the end) and writes every packet the encoder hands back.
    void encode(AVFrame* frame);
    int64_t nextPresentationTime(const Platform::SampleBuffer& sample, int64_t* duration);

    std::string mPath;
    OutputStreamInfo mStream;
    VideoEncoding mEncoding;
    OutputFiles mFiles;
    std::string mTemporaryPath;
    FfmpegOutput mOutput;
    const AVCodec* mCodec = nullptr;
    AVPixelFormat mPixelFormat = AV_PIX_FMT_NONE;
    FfmpegCodec mEncoder;
    AVStream* mVideoStream = nullptr;
    std::unique_ptr<CarriedStreams> mCarried;
    FfmpegPacket mPacket = makeFfmpegPacket();
    std::unique_ptr<ThreadedConverter> mConverter;
    // The encoder's frames, converted into and handed back after the encoder copies them.
    std::unique_ptr<FramePool> mFramePool;
    PictureTags mTags;
    int32_t mFirstWidth = 0;
    int32_t mFirstHeight = 0;
    // Durations by presentation time, in the encoder's time base, until their packet comes out.
    std::map<int64_t, int64_t> mDurations;
    int64_t mLastPts = INT64_MIN;
    int64_t mNextPts = 0;
    int64_t mFramesWritten = 0;
    int64_t mFramesMerged = 0;
    bool mFinished = false;
    // The encoding thread and the frames on their way to it.
    BoundedQueue<FfmpegFrame> mFrames{2};
    StageFailure mFailure;
    StageThread mEncoderThread;
};

} // namespace Zelt::Tessel
