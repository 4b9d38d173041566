#include "Tools/tessel/Media/Ffmpeg/VideoFileSink.h"

#include "Platform/Core/Number.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

const AVCodec* chooseEncoder(const AVOutputFormat* format) {
    const AVCodecID preferred = format->video_codec;
    if (preferred == AV_CODEC_ID_NONE) return nullptr;
    if (preferred != AV_CODEC_ID_H264) return avcodec_find_encoder(preferred);
    if (const AVCodec* x264 = avcodec_find_encoder_by_name("libx264")) return x264;
    // The other H.264 encoders need hardware; MPEG-4 Visual works everywhere the container takes it.
    if (avformat_query_codec(format, AV_CODEC_ID_MPEG4, FF_COMPLIANCE_NORMAL) == 1)
        return avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    return avcodec_find_encoder(preferred);
}

AVPixelFormat choosePixelFormat(const AVCodec& codec) {
    if (!codec.pix_fmts) return AV_PIX_FMT_YUV420P;
    for (const AVPixelFormat* format = codec.pix_fmts; *format != AV_PIX_FMT_NONE; ++format)
        if (*format == AV_PIX_FMT_YUV420P) return *format;
    return codec.pix_fmts[0];
}

AVRational pixelAspectOf(const SampleBuffer& sample) {
    const FormatDescription* format = sample.formatDescription();
    const auto* aspect =
        format ? cast<Dictionary>(format->extension(kFormatExtensionKey_PixelAspectRatio)) : nullptr;
    const auto* horizontal = aspect ? aspect->getAs<Number>(kPixelAspectRatioKey_HorizontalSpacing) : nullptr;
    const auto* vertical = aspect ? aspect->getAs<Number>(kPixelAspectRatioKey_VerticalSpacing) : nullptr;
    if (!horizontal || !vertical || horizontal->int32Value() <= 0 || vertical->int32Value() <= 0)
        return AVRational{1, 1};
    return AVRational{horizontal->int32Value(), vertical->int32Value()};
}

} // namespace

VideoFileSink::VideoFileSink(const std::string& path, const OutputStreamInfo& stream)
    : mPath(path), mStream(stream) {
    checkOutputFolder(path);
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, nullptr, path.c_str()) < 0 || !output)
        throw ToolError("cannot tell what kind of file " + path +
                        " is to be; name it .mp4, .mkv, .mov, .avi, .y4m or .png, or use null");
    mOutput.reset(output);
    mCodec = chooseEncoder(output->oformat);
    if (!mCodec) throw ToolError("no video encoder for " + path + " (" + output->oformat->name + ")");
    mTemporaryPath = mFiles.add(path);
}

VideoFileSink::~VideoFileSink() = default;

void VideoFileSink::open(const ImageView& first, const SampleBuffer& sample) {
    const AVPixelFormat pixelFormat = choosePixelFormat(*mCodec);
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(pixelFormat);
    // Subsampled chroma needs even sides: an odd last column or row is cut off.
    const int32_t width = descriptor && descriptor->log2_chroma_w ? first.width & ~1 : first.width;
    const int32_t height = descriptor && descriptor->log2_chroma_h ? first.height & ~1 : first.height;
    if (width < 2 || height < 2)
        throw ToolError("frames of " + std::to_string(first.width) + "x" + std::to_string(first.height) +
                        " are too small for " + mPath);
    mFirstWidth = first.width;
    mFirstHeight = first.height;
    mMatrix = defaultMatrixForSize(width, height);

    mEncoder.reset(avcodec_alloc_context3(mCodec));
    if (!mEncoder) throw std::bad_alloc();
    AVCodecContext& encoder = *mEncoder;
    encoder.width = width;
    encoder.height = height;
    encoder.pix_fmt = pixelFormat;
    const auto rateNumerator = static_cast<int>(mStream.frameRate.numerator);
    const auto rateDenominator = static_cast<int>(mStream.frameRate.denominator);
    encoder.framerate = AVRational{rateNumerator, rateDenominator};
    // Times are counted in frame periods of the nominal rate, as encoders expect (their timing
    // information and rate control derive from it): exact for frames on the source's grid, and a
    // frame stretched over dropped ones lasts a whole number of periods. MPEG-4 Visual takes no
    // denominator above 65535.
    encoder.time_base = AVRational{rateDenominator, rateNumerator};
    if (rateNumerator > 65535)
        av_reduce(&encoder.time_base.num, &encoder.time_base.den, rateDenominator, rateNumerator, 65535);
    encoder.sample_aspect_ratio = pixelAspectOf(sample);
    const bool highDefinition = mMatrix == YCbCrMatrix::BT709;
    encoder.color_range = AVCOL_RANGE_MPEG;
    encoder.colorspace = highDefinition ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    encoder.color_primaries = highDefinition ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    encoder.color_trc = highDefinition ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    encoder.thread_count = 0;
    // No reordering: every packet's decode time is its presentation time, so the container's
    // sample durations are the frames' own (a stretched frame's included) and the track lasts as
    // long as the frames do.
    encoder.max_b_frames = 0;
    if (mOutput->oformat->flags & AVFMT_GLOBALHEADER) encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (std::string_view(mCodec->name) == "libx264") {
        av_opt_set(encoder.priv_data, "preset", "fast", 0);
        av_opt_set(encoder.priv_data, "crf", "18", 0);
    } else {
        encoder.flags |= AV_CODEC_FLAG_QSCALE;
        encoder.global_quality = FF_QP2LAMBDA * 2;
    }
    if (const int error = avcodec_open2(&encoder, mCodec, nullptr); error < 0)
        throw ToolError("cannot start the " + std::string(mCodec->name) + " encoder for " + mPath + ": " +
                        ffmpegErrorText(error));

    mVideoStream = avformat_new_stream(mOutput.get(), nullptr);
    if (!mVideoStream) throw std::bad_alloc();
    avcodec_parameters_from_context(mVideoStream->codecpar, &encoder);
    mVideoStream->time_base = encoder.time_base;
    mVideoStream->sample_aspect_ratio = encoder.sample_aspect_ratio;
    if (!(mOutput->oformat->flags & AVFMT_NOFILE)) {
        if (const int error = avio_open(&mOutput->pb, mTemporaryPath.c_str(), AVIO_FLAG_WRITE); error < 0)
            throw ToolError("cannot create " + mPath + ": " + ffmpegErrorText(error));
    }
    if (const int error = avformat_write_header(mOutput.get(), nullptr); error < 0)
        throw ToolError("cannot write " + mPath + ": " + ffmpegErrorText(error));

    mFrame->width = width;
    mFrame->height = height;
    mFrame->format = pixelFormat;
    mFrame->color_range = encoder.color_range;
    mFrame->colorspace = encoder.colorspace;
    mFrame->sample_aspect_ratio = encoder.sample_aspect_ratio;
    if (const int error = av_frame_get_buffer(mFrame.get(), 0); error < 0)
        throw ToolError("cannot make frames for " + mPath + ": " + ffmpegErrorText(error));
}

void VideoFileSink::write(SampleBuffer& sample) {
    const SampleImage picture(sample);
    ImageView from = picture.view();
    if (!mEncoder) open(from, sample);
    const AVCodecContext& encoder = *mEncoder;
    if (from.width == mFirstWidth && from.height == mFirstHeight) {
        // Same size as the first frame: the view is cut to the encoder's even size.
        from.width = encoder.width;
        from.height = encoder.height;
    }
    if (const int error = av_frame_make_writable(mFrame.get()); error < 0)
        throw ToolError("cannot make frames for " + mPath + ": " + ffmpegErrorText(error));
    ImageView to;
    to.width = encoder.width;
    to.height = encoder.height;
    to.format = encoder.pix_fmt;
    for (size_t plane = 0; plane < 4; ++plane) {
        to.planes[plane] = mFrame->data[plane];
        to.strides[plane] = mFrame->linesize[plane];
    }
    mConverter.convert(from, to, mMatrix);

    // The unit's times, in the encoder's time base; a frame without them follows the last one.
    const int64_t period =
        std::max<int64_t>(1, av_rescale_q(1, av_inv_q(encoder.framerate), encoder.time_base));
    int64_t pts = mNextPts;
    int64_t duration = period;
    if (const auto timing = firstSampleTiming(sample)) {
        if (timing->presentationTimeStamp.isNumeric())
            pts = av_rescale_q_rnd(timing->presentationTimeStamp.value,
                                   AVRational{1, timing->presentationTimeStamp.timescale}, encoder.time_base,
                                   AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        if (timing->duration.isNumeric())
            duration = std::max<int64_t>(1, av_rescale_q_rnd(timing->duration.value,
                                                             AVRational{1, timing->duration.timescale},
                                                             encoder.time_base, AV_ROUND_NEAR_INF));
    }
    // Containers need strictly increasing times.
    if (mLastPts != INT64_MIN && pts <= mLastPts) pts = mLastPts + 1;
    mLastPts = pts;
    mNextPts = pts + duration;
    mDurations[pts] = duration;
    mFrame->pts = pts;
#if LIBAVUTIL_VERSION_MAJOR >= 58
    mFrame->duration = duration;
#else
    mFrame->pkt_duration = duration;
#endif
    if (encoder.flags & AV_CODEC_FLAG_QSCALE) mFrame->quality = encoder.global_quality;
    encode(mFrame.get());
    ++mFramesWritten;
}

void VideoFileSink::encode(AVFrame* frame) {
    AVCodecContext* encoder = mEncoder.get();
    if (const int error = avcodec_send_frame(encoder, frame); error < 0)
        throw ToolError("cannot encode " + mPath + ": " + ffmpegErrorText(error));
    for (;;) {
        const int received = avcodec_receive_packet(encoder, mPacket.get());
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received < 0) throw ToolError("cannot encode " + mPath + ": " + ffmpegErrorText(received));
        if (const auto found = mDurations.find(mPacket->pts); found != mDurations.end()) {
            mPacket->duration = found->second;
            mDurations.erase(found);
        }
        av_packet_rescale_ts(mPacket.get(), encoder->time_base, mVideoStream->time_base);
        mPacket->stream_index = mVideoStream->index;
        if (const int error = av_interleaved_write_frame(mOutput.get(), mPacket.get()); error < 0)
            throw ToolError("cannot write " + mPath + ": " + ffmpegErrorText(error));
    }
}

void VideoFileSink::commit() {
    if (!mEncoder) throw NoFramesOut("no frame came out of the units; " + mPath + " was not written");
    encode(nullptr);
    if (const int error = av_write_trailer(mOutput.get()); error < 0)
        throw ToolError("cannot finish " + mPath + ": " + ffmpegErrorText(error));
    if (!(mOutput->oformat->flags & AVFMT_NOFILE)) {
        if (const int error = avio_closep(&mOutput->pb); error < 0)
            throw ToolError("cannot write " + mPath + ": " + ffmpegErrorText(error));
    }
    mFiles.commit();
}

std::string VideoFileSink::description() const {
    return mPath + " (" + std::string(mCodec ? mCodec->name : "?") + ", " + std::to_string(mFramesWritten) +
           " frames)";
}

} // namespace Zelt::Tessel
