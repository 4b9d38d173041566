#pragma once
// Reads a video file on a thread of its own: demuxes it, decodes its picture stream with FFmpeg's
// frame and slice threads, and hands the decoded frames over through a small bounded queue, while
// the packets of the other streams go to the file's InputMedia for the writer (once one takes
// them). A start (-ss) seeks and drops what comes before it, a duration (-t) ends the reading,
// and the pictures' times then count from the start. A corrupt packet or a damaged frame is
// skipped with a warning, as FFmpeg does, unless corruption is fatal.

#include "Tools/tessel/Media/Ffmpeg/Demux/InputMedia.h"
#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"
#include "Tools/tessel/Run/Stages/BoundedQueue.h"
#include "Tools/tessel/Run/Stages/StageFailure.h"
#include "Tools/tessel/Run/Stages/StageThread.h"

#include <memory>
#include <optional>
#include <string>

namespace Zelt::Tessel {

struct FileReadOptions {
    // Seconds from the file's start.
    std::optional<double> start;
    std::optional<double> duration;
    // Carry the audio streams to the output (-an clears it).
    bool keepAudio = true;
    // A corrupt packet or damaged frame ends the run instead of being skipped.
    bool corruptionIsFatal = false;
    // Frames a second of a numbered image sequence (frame%04d.jpg), which carries no rate.
    std::string sequenceRate = "30";
};

class FileDemuxer {
public:
    // Opens the file and its decoder. Throws ToolError for a missing or unreadable file, or one
    // without a video stream that can be decoded.
    FileDemuxer(const std::string& path, const FileReadOptions& options);
    ~FileDemuxer();
    FileDemuxer(const FileDemuxer&) = delete;
    FileDemuxer& operator=(const FileDemuxer&) = delete;

    const AVStream& videoStream() const noexcept { return *mInput->streams[mStreamIndex]; }
    const AVCodec& codec() const noexcept { return *mCodec; }
    // The time base of the frames' times.
    AVRational timeBase() const noexcept { return mTimeBase; }
    const std::shared_ptr<InputMedia>& media() const noexcept { return mMedia; }

    // The next decoded frame, its best-effort time already moved by the start; null at the end.
    // Throws ToolError when the file cannot be read or (if fatal) is corrupt.
    FfmpegFrame nextFrame();

private:
    void collectMedia(const FileReadOptions& options);
    void seek();
    // Reads on from the position until a key frame of the picture: whether it lies after the start
    // (or none comes soon).
    bool firstKeyFrameIsLate();
    void run();
    // False once the frame queue no longer takes frames (the run stopped reading).
    bool sendPacket(AVPacket* packet);
    bool receiveFrames();
    void carry(AVPacket& packet);
    // What became of a piece of corrupt input: left out, or decoded with the damage hidden.
    enum class Outcome { Skipped, Concealed };
    // Throws when corruption is fatal; else warns (the first few times) and counts.
    void corruption(const std::string& what, Outcome outcome);
    // Where corrupt input without a time lies: after the frames decoded so far.
    std::string afterDecodedFrame() const;
    // The warning at the end of the file for corruption past the first few.
    void summarizeCorruption() const;

    std::string mPath;
    FfmpegInput mInput;
    const AVCodec* mCodec = nullptr;
    FfmpegCodec mDecoder;
    int mStreamIndex = -1;
    AVRational mTimeBase{1, 1};
    // Input stream index to the slot of InputMedia::streams, -1 for streams passed by.
    std::vector<int> mCarriedSlot;
    std::shared_ptr<InputMedia> mMedia = std::make_shared<InputMedia>();
    // In microseconds of the file's clock: where reading starts (0 and none without -ss) and ends.
    std::optional<int64_t> mStart;
    std::optional<int64_t> mEnd;
    bool mFatal = false;
    int64_t mSkipped = 0;
    int64_t mConcealed = 0;
    // Frames the decoder has given, named in a warning where a frame has no time.
    int64_t mDecodedFrames = 0;
    BoundedQueue<FfmpegFrame> mFrames{3};
    StageFailure mFailure;
    StageThread mThread;
};

} // namespace Zelt::Tessel
