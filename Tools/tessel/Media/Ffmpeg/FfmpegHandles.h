#pragma once
// One owner for each FFmpeg object the video reader and writer use, so that every path out of
// them frees what was made. Also the text of an FFmpeg error code.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <memory>
#include <string>

namespace Zelt::Tessel {

struct FfmpegInputCloser {
    void operator()(AVFormatContext* context) const noexcept { avformat_close_input(&context); }
};
struct FfmpegOutputFreer {
    void operator()(AVFormatContext* context) const noexcept {
        if (context && context->pb && !(context->oformat->flags & AVFMT_NOFILE)) avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct FfmpegCodecFreer {
    void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct FfmpegPacketFreer {
    void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct FfmpegFrameFreer {
    void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct FfmpegParametersFreer {
    void operator()(AVCodecParameters* parameters) const noexcept { avcodec_parameters_free(&parameters); }
};

using FfmpegInput = std::unique_ptr<AVFormatContext, FfmpegInputCloser>;
using FfmpegOutput = std::unique_ptr<AVFormatContext, FfmpegOutputFreer>;
using FfmpegCodec = std::unique_ptr<AVCodecContext, FfmpegCodecFreer>;
using FfmpegPacket = std::unique_ptr<AVPacket, FfmpegPacketFreer>;
using FfmpegFrame = std::unique_ptr<AVFrame, FfmpegFrameFreer>;
using FfmpegParameters = std::unique_ptr<AVCodecParameters, FfmpegParametersFreer>;

// An AVDictionary with one owner.
class FfmpegDictionary {
public:
    FfmpegDictionary() = default;
    // A copy of `source` (which may be null).
    explicit FfmpegDictionary(const AVDictionary* source);
    ~FfmpegDictionary() { av_dict_free(&mDictionary); }
    FfmpegDictionary(FfmpegDictionary&& other) noexcept : mDictionary(other.mDictionary) {
        other.mDictionary = nullptr;
    }
    FfmpegDictionary& operator=(FfmpegDictionary&& other) noexcept;
    FfmpegDictionary(const FfmpegDictionary&) = delete;
    FfmpegDictionary& operator=(const FfmpegDictionary&) = delete;

    const AVDictionary* get() const noexcept { return mDictionary; }
    // Copies every entry into `*target`.
    void copyInto(AVDictionary** target) const;

private:
    AVDictionary* mDictionary = nullptr;
};

// av_strerror's text for the code.
std::string ffmpegErrorText(int error);
// A new packet or frame; throws std::bad_alloc when there is no memory.
FfmpegPacket makeFfmpegPacket();
FfmpegFrame makeFfmpegFrame();
// A copy of the parameters; throws std::bad_alloc.
FfmpegParameters copyFfmpegParameters(const AVCodecParameters& source);
// A codec context for the codec; throws std::bad_alloc.
FfmpegCodec makeFfmpegCodec(const AVCodec& codec);
// A decoder opened for a stream of these parameters, whose packets come in `packetTimeBase`; null
// when FFmpeg has no decoder for it or cannot open one. Throws std::bad_alloc.
FfmpegCodec openFfmpegDecoder(const AVCodecParameters& parameters, AVRational packetTimeBase);

} // namespace Zelt::Tessel
