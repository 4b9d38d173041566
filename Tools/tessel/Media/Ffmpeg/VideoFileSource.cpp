#include "Tools/tessel/Media/Ffmpeg/VideoFileSource.h"

#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <filesystem>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

struct MatrixChoice {
    YCbCrMatrix matrix;
    const char* name; // null: the stream does not say
};

MatrixChoice matrixOf(const AVFrame& frame) {
    switch (frame.colorspace) {
    case AVCOL_SPC_BT709:
        return {YCbCrMatrix::BT709, kYCbCrMatrix_ITU_R_709_2.data()};
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return {YCbCrMatrix::BT601, kYCbCrMatrix_ITU_R_601_4.data()};
    case AVCOL_SPC_SMPTE240M:
        return {YCbCrMatrix::SMPTE240M, kYCbCrMatrix_SMPTE_240M_1995.data()};
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        return {YCbCrMatrix::BT2020, kYCbCrMatrix_ITU_R_2020.data()};
    default:
        return {defaultMatrixForSize(frame.width, frame.height), nullptr};
    }
}

bool isFullRange(const AVFrame& frame) {
    switch (static_cast<AVPixelFormat>(frame.format)) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
        return true;
    default:
        return frame.color_range == AVCOL_RANGE_JPEG;
    }
}

int64_t frameDuration(const AVFrame& frame) {
#if LIBAVUTIL_VERSION_MAJOR >= 58
    return frame.duration;
#else
    return frame.pkt_duration;
#endif
}

} // namespace

VideoFileSource::VideoFileSource(const std::string& path) : mPath(path) {
    std::error_code ignored;
    if (!std::filesystem::exists(path, ignored)) throw ToolError("input file " + path + " does not exist");
    AVFormatContext* input = nullptr;
    if (const int error = avformat_open_input(&input, path.c_str(), nullptr, nullptr); error < 0)
        throw ToolError("cannot open " + path + ": " + ffmpegErrorText(error));
    mInput.reset(input);
    if (const int error = avformat_find_stream_info(input, nullptr); error < 0)
        throw ToolError("cannot read " + path + ": " + ffmpegErrorText(error));
    const AVCodec* codec = nullptr;
    mStreamIndex = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (mStreamIndex < 0 || !codec) throw ToolError(path + " has no video stream that can be decoded");
    AVStream* stream = input->streams[mStreamIndex];
    mDecoder.reset(avcodec_alloc_context3(codec));
    if (!mDecoder) throw std::bad_alloc();
    avcodec_parameters_to_context(mDecoder.get(), stream->codecpar);
#ifdef __SANITIZE_THREAD__
    // The decoder's frame threads hand buffers over through atomics inside the uninstrumented
    // library, which the thread sanitizer cannot see; it decodes on the calling thread there.
    mDecoder->thread_count = 1;
#else
    mDecoder->thread_count = 0;
#endif
    if (const int error = avcodec_open2(mDecoder.get(), codec, nullptr); error < 0)
        throw ToolError("cannot decode " + path + ": " + ffmpegErrorText(error));

    mTimeBase = stream->time_base;
    if (mTimeBase.num <= 0 || mTimeBase.den <= 0) mTimeBase = AVRational{1, 90000};
    AVRational rate = stream->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    // Times travel as value / timescale, so a time base of n/d becomes values in units of 1/d.
    mDefaultDuration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), mTimeBase));
    mInfo.width = stream->codecpar->width;
    mInfo.height = stream->codecpar->height;
    mInfo.frameRate = Rational{rate.num, rate.den};
    mInfo.timescale = mTimeBase.den;
    if (stream->nb_frames > 0)
        mInfo.frameCount = stream->nb_frames;
    else if (stream->duration > 0)
        mInfo.frameCount = av_rescale_q(stream->duration, mTimeBase, av_inv_q(rate));
    mInfo.description = path + " (" + std::string(codec->name) + " " + std::to_string(mInfo.width) + "x" +
                        std::to_string(mInfo.height) + " @ " + formatRational(mInfo.frameRate) + ")";
    const AVRational aspect = stream->sample_aspect_ratio.num > 0 ? stream->sample_aspect_ratio
                                                                  : stream->codecpar->sample_aspect_ratio;
    if (aspect.num > 0 && aspect.den > 0) {
        FrameFormatHints hints;
        hints.pixelAspectRatio = Rational{aspect.num, aspect.den};
        mSamples.setHints(hints);
    }
}

bool VideoFileSource::decodeFrame() {
    for (;;) {
        const int received = avcodec_receive_frame(mDecoder.get(), mFrame.get());
        if (received == 0) return true;
        if (received == AVERROR_EOF) return false;
        if (received != AVERROR(EAGAIN))
            throw ToolError("cannot decode " + mPath + ": " + ffmpegErrorText(received));
        if (mFlushed) return false;
        for (;;) {
            const int read = av_read_frame(mInput.get(), mPacket.get());
            if (read == AVERROR_EOF) {
                avcodec_send_packet(mDecoder.get(), nullptr);
                mFlushed = true;
                break;
            }
            if (read < 0) throw ToolError("cannot read " + mPath + ": " + ffmpegErrorText(read));
            if (mPacket->stream_index != mStreamIndex) {
                av_packet_unref(mPacket.get());
                continue;
            }
            const int sent = avcodec_send_packet(mDecoder.get(), mPacket.get());
            av_packet_unref(mPacket.get());
            if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_INVALIDDATA)
                throw ToolError("cannot decode " + mPath + ": " + ffmpegErrorText(sent));
            break;
        }
    }
}

Ref<SampleBuffer> VideoFileSource::nextFrame() {
    if (!decodeFrame()) return nullptr;
    const AVFrame& frame = *mFrame;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    const bool rgb = descriptor && (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA));
    const MatrixChoice matrix = matrixOf(frame);
    FrameFormatHints hints;
    if (frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0)
        hints.pixelAspectRatio = Rational{frame.sample_aspect_ratio.num, frame.sample_aspect_ratio.den};
    if (matrix.name && !rgb) hints.yCbCrMatrix = matrix.name;
    mSamples.setHints(hints);

    auto image = mSupply.take(frame.width, frame.height, rgb ? kPixelFormat_BGRA32 : kPixelFormat_2vuy);
    ImageView from;
    from.width = frame.width;
    from.height = frame.height;
    from.format = static_cast<AVPixelFormat>(frame.format);
    for (size_t plane = 0; plane < 4; ++plane) {
        from.planes[plane] = frame.data[plane];
        from.strides[plane] = frame.linesize[plane];
    }
    mConverter.convert(from, viewOfPixelBuffer(*image), matrix.matrix, isFullRange(frame));

    int64_t pts = frame.best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = mNextPts;
    int64_t duration = frameDuration(frame);
    if (duration <= 0) duration = mDefaultDuration;
    mNextPts = pts + duration;
    av_frame_unref(mFrame.get());
    const int32_t timescale = mTimeBase.den;
    return mSamples.makeSample(std::move(image), MediaTimeMake(pts * mTimeBase.num, timescale),
                               MediaTimeMake(duration * mTimeBase.num, timescale));
}

} // namespace Zelt::Tessel
