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

using FfmpegInput = std::unique_ptr<AVFormatContext, FfmpegInputCloser>;
using FfmpegOutput = std::unique_ptr<AVFormatContext, FfmpegOutputFreer>;
using FfmpegCodec = std::unique_ptr<AVCodecContext, FfmpegCodecFreer>;
using FfmpegPacket = std::unique_ptr<AVPacket, FfmpegPacketFreer>;
using FfmpegFrame = std::unique_ptr<AVFrame, FfmpegFrameFreer>;

// av_strerror's text for the code.
std::string ffmpegErrorText(int error);
// A new packet or frame; throws std::bad_alloc when there is no memory.
FfmpegPacket makeFfmpegPacket();
FfmpegFrame makeFfmpegFrame();

} // namespace Zelt::Tessel
