/*
 * Turns the user's encoding wishes into an FFmpeg encoder, a pixel format for it and the settings
 * on its context. The encoder is picked first, because the pixel format is checked against the
 * list that encoder publishes; the settings go on last, onto a context that is allocated but not
 * yet open. A value that cannot be used ends in a ToolError naming the command-line option, while
 * an option the encoder does not have draws only a warning. Nothing is remembered between calls.
 */
#include "Tools/tessel/Media/Ffmpeg/Encode/EncoderChoice.h"

#include "Tools/tessel/Media/Ffmpeg/FfmpegHandles.h"
#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <cstdio>
#include <string_view>

namespace Zelt::Tessel {

namespace {

// Null when the container names no video codec or FFmpeg has no encoder for it; chooseVideoEncoder
// turns that into the error.
const AVCodec* defaultEncoder(const AVOutputFormat& container) {
    const AVCodecID preferred = container.video_codec;
    if (preferred == AV_CODEC_ID_NONE) return nullptr;
    if (preferred != AV_CODEC_ID_H264) return avcodec_find_encoder(preferred);
    if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) return x264;
    // The other H.264 encoders need hardware; MPEG-4 Visual works everywhere the container takes it.
    if (avformat_query_codec(&container, AV_CODEC_ID_MPEG4, FF_COMPLIANCE_NORMAL) == 1)
        return avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    // Reached without libx264 when the container gives no clear yes to MPEG-4: whichever H.264
    // encoder FFmpeg finds, or null.
    return avcodec_find_encoder(preferred);
}

// The list ends at AV_PIX_FMT_NONE. An encoder that publishes none has a null list, which gives
// false here, so callers test for null themselves where a missing list must not count as a
// refusal.
bool takes(const AVCodec& codec, AVPixelFormat format) {
    for (const AVPixelFormat* entry = codec.pix_fmts; entry && *entry != AV_PIX_FMT_NONE; ++entry)
        if (*entry == format) return true;
    return false;
}

bool hasAlpha(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// `spelling` is the option as the user types it, for the messages. The encoder's private options
// are searched first, since preset and crf are declared there; the generic context serves a codec
// without private data.
void setOption(AVCodecContext& encoder, const char* name, const std::string& value, const char* spelling) {
    const int error = av_opt_set(encoder.priv_data ? encoder.priv_data : &encoder, name, value.c_str(),
                                 AV_OPT_SEARCH_CHILDREN);
    if (error == AVERROR_OPTION_NOT_FOUND) {
        std::fprintf(stderr, "tessel: warning: the %s encoder has no %s; %s %s is ignored\n",
                     encoder.codec->name, name, spelling, value.c_str());
        return;
    }
    if (error < 0)
        throw ToolError(std::string(spelling) + " " + value + ": the " + encoder.codec->name +
                        " encoder refuses it (" + ffmpegErrorText(error) + ")");
}

} // namespace

const AVCodec& chooseVideoEncoder(const AVOutputFormat& container, const VideoEncoding& encoding,
                                  const std::string& path) {
    if (encoding.codec.empty()) {
        const AVCodec* codec = defaultEncoder(container);
        if (!codec) throw ToolError("no video encoder for " + path + " (" + container.name + ")");
        return *codec;
    }
    // An encoder name wins over a codec name: "libx264" is found at once, while "h264" goes
    // through its descriptor to FFmpeg's default encoder for that codec.
    const AVCodec* codec = avcodec_find_encoder_by_name(encoding.codec.c_str());
    if (!codec)
        if (const AVCodecDescriptor* descriptor = avcodec_descriptor_get_by_name(encoding.codec.c_str()))
            codec = avcodec_find_encoder(descriptor->id);
    if (!codec) throw ToolError("-c:v " + encoding.codec + ": no such encoder in this FFmpeg");
    if (codec->type != AVMEDIA_TYPE_VIDEO)
        throw ToolError("-c:v " + encoding.codec + ": not a video encoder");
    // The query answers 0 for a plain no and a negative value when the muxer cannot tell, so a
    // doubtful container is let through and only a definite no is refused.
    if (avformat_query_codec(&container, codec->id, FF_COMPLIANCE_NORMAL) == 0)
        throw ToolError("-c:v " + encoding.codec + ": " + path + " (" + container.name + ") cannot hold " +
                        avcodec_get_name(codec->id) + "; try .mkv or .mov");
    return *codec;
}

AVPixelFormat chooseEncoderPixelFormat(const AVCodec& codec, const VideoEncoding& encoding, bool wantAlpha) {
    if (!encoding.pixelFormat.empty()) {
        const AVPixelFormat format = av_get_pix_fmt(encoding.pixelFormat.c_str());
        if (format == AV_PIX_FMT_NONE)
            throw ToolError("-pix_fmt " + encoding.pixelFormat + ": no such pixel format");
        // Without a published list the format goes through unchecked, and the encoder judges it
        // when it opens.
        if (codec.pix_fmts && !takes(codec, format))
            throw ToolError("-pix_fmt " + encoding.pixelFormat + ": the " + codec.name +
                            " encoder does not take it");
        return format;
    }
    // From here on the list is not null, which the loop and the final pix_fmts[0] rely on.
    if (!codec.pix_fmts) return AV_PIX_FMT_YUV420P;
    // List order decides: yuv422p10le, yuv444p10le, yuva444p10le gives the third. If no entry has
    // alpha, the choice goes on as for an opaque picture.
    if (wantAlpha)
        for (const AVPixelFormat* entry = codec.pix_fmts; *entry != AV_PIX_FMT_NONE; ++entry)
            if (hasAlpha(*entry)) return *entry;
    if (takes(codec, AV_PIX_FMT_YUV420P) && codec.id != AV_CODEC_ID_MJPEG) return AV_PIX_FMT_YUV420P;
    // The JPEG encoder takes video-range 4:2:0 only at unofficial compliance.
    if (takes(codec, AV_PIX_FMT_YUVJ420P)) return AV_PIX_FMT_YUVJ420P;
    return codec.pix_fmts[0];
}

// Needs a context allocated for its codec, whose name is read here, and must run before
// avcodec_open2, when the encoder reads these values.
void applyEncoderSettings(AVCodecContext& encoder, const VideoEncoding& encoding) {
    const std::string_view name = encoder.codec->name;
    const bool x264 = name == "libx264" || name == "libx264rgb";
    // The usual settings where the user gives none: libx264 "fast" at quality 18, others at a
    // fixed high quality.
    const bool rateGiven = encoding.crf || !encoding.bitrate.empty();
    if (x264 && encoding.preset.empty()) setOption(encoder, "preset", "fast", "-preset");
    if (!encoding.preset.empty()) setOption(encoder, "preset", encoding.preset, "-preset");
    // "%g" writes 18.0 as "18" and 22.5 as "22.5".
    if (encoding.crf) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", *encoding.crf);
        setOption(encoder, "crf", text, "-crf");
    }
    // The bitrate is a generic option, so it is set on the context itself. FFmpeg parses the
    // suffix (4M is 4000000), and the value is read back because 0 parses without an error.
    if (!encoding.bitrate.empty()) {
        int64_t bits = 0;
        if (av_opt_set(&encoder, "b", encoding.bitrate.c_str(), 0) < 0 ||
            av_opt_get_int(&encoder, "b", 0, &bits) < 0 || bits <= 0)
            throw ToolError("-b:v " + encoding.bitrate + ": expected bits per second such as 4M or 800k");
    }
    // Either -crf or -b:v switches these defaults off. The ProRes encoders keep their own rate
    // choice; the others get a fixed quantizer of 2, as 2 * 118 = 236 in lambda units, which
    // VideoFileSink::write() also copies to each frame.
    if (!rateGiven) {
        if (x264)
            setOption(encoder, "crf", "18", "-crf");
        else if (name != "prores_ks" && name != "prores" && name != "prores_aw") {
            encoder.flags |= AV_CODEC_FLAG_QSCALE;
            encoder.global_quality = FF_QP2LAMBDA * 2;
        }
    }
    // No reordering unless asked for: every packet's decode time is then its presentation time,
    // so the container's sample durations are the frames' own (a stretched frame's included).
    encoder.max_b_frames = encoding.bFrames.value_or(0);
    if (encoding.bFrames && *encoding.bFrames < 0) throw ToolError("-bf: expected 0 or more");
    // Without -g, gop_size keeps the value the context was allocated with.
    if (encoding.keyFrameInterval) {
        if (*encoding.keyFrameInterval < 1) throw ToolError("-g: expected 1 or more");
        encoder.gop_size = *encoding.keyFrameInterval;
    }
}

} // namespace Zelt::Tessel
