#pragma once
// An audio stream the output's container cannot hold as it is, re-encoded into the container's
// usual audio codec: decoded, resampled into the encoder's sample format (rate and channels stay
// where the encoder takes them), cut into the encoder's frame size and encoded, with times that
// continue from the first packet's.

#include "Tools/tessel/Media/Ffmpeg/Demux/InputMedia.h"
#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

struct SwrContext;
struct AVAudioFifo;

namespace Zelt::Tessel {

class AudioReencoder {
public:
    // Null when the container has no audio encoder in this FFmpeg, or the input cannot be decoded.
    static std::unique_ptr<AudioReencoder> make(AVFormatContext& output, const InputStream& input);
    ~AudioReencoder();
    AudioReencoder(const AudioReencoder&) = delete;
    AudioReencoder& operator=(const AudioReencoder&) = delete;

    const char* encoderName() const noexcept { return mEncoder->codec->name; }
    // Re-encodes one packet of the input stream (times in its time base) and writes what comes
    // out. Throws ToolError.
    void write(AVFormatContext& output, AVPacket& packet, const std::string& path);
    // Writes what the decoder, the resampler and the encoder still hold. Throws ToolError.
    void finish(AVFormatContext& output, const std::string& path);

private:
    AudioReencoder() = default;
    void decoded(AVFormatContext& output, const AVFrame* frame, const std::string& path);
    void encodeWaiting(AVFormatContext& output, bool all, const std::string& path);
    void encode(AVFormatContext& output, AVFrame* frame, const std::string& path);

    AVRational mInputTimeBase{1, 1};
    FfmpegCodec mDecoder;
    FfmpegCodec mEncoder;
    AVStream* mStream = nullptr;
    SwrContext* mResampler = nullptr;
    AVAudioFifo* mFifo = nullptr;
    FfmpegFrame mDecodedFrame = makeFfmpegFrame();
    FfmpegPacket mPacket = makeFfmpegPacket();
    int64_t mNextPts = AV_NOPTS_VALUE;
    bool mFinished = false;
};

} // namespace Zelt::Tessel
