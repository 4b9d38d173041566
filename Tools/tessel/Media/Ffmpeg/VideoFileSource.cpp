/*
 * Turns the frames the demuxer decodes into samples for the unit, one per nextFrame() call. The
 * constructor reads the stream's rate, size and time base once and builds the source's info from
 * them. nextFrame() then picks BGRA or 2vuy for the frame at hand, has convert() fill a buffer
 * from the supply and stamps the sample with the stream's times. mNextPts carries the end of one
 * frame over to the next call, so the calls must not overlap.
 */
#include "Tools/tessel/Media/Ffmpeg/VideoFileSource.h"

#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/Convert/YCbCrRepack.h"
#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

// The matrix serves the conversion, the name the buffer's hint. They are kept apart so that a
// matrix guessed from the picture size can be used without being passed on as the stream's own.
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

// The YUVJ formats mean full range by themselves, so they count as such whatever color_range
// holds.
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

// The converter and the repackers are sized from the stream's height, so mDemuxer must stay
// declared before them in the class.
VideoFileSource::VideoFileSource(const std::string& path, const FileReadOptions& options)
    : mPath(path), mDemuxer(path, options),
      mConverter(converterThreadsFor(mDemuxer.videoStream().codecpar->height)),
      mRepackers(bandHelpersFor(mDemuxer.videoStream().codecpar->height)) {
    const AVStream& stream = mDemuxer.videoStream();
    mTimeBase = mDemuxer.timeBase();
    AVRational rate = stream.avg_frame_rate;
    // The rate has to end up positive because it is inverted below. At 25 frames per second and a
    // time base of 1/12800, the default duration comes to 512.
    if (rate.num <= 0 || rate.den <= 0) rate = stream.r_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = AVRational{25, 1};
    // Times travel as value / timescale, so a time base of n/d becomes values in units of 1/d.
    mDefaultDuration = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), mTimeBase));
    mInfo.width = stream.codecpar->width;
    mInfo.height = stream.codecpar->height;
    mInfo.frameRate = Rational{rate.num, rate.den};
    mInfo.timescale = mTimeBase.den;
    if (stream.nb_frames > 0)
        mInfo.frameCount = stream.nb_frames;
    else if (stream.duration > 0)
        mInfo.frameCount = av_rescale_q(stream.duration, mTimeBase, av_inv_q(rate));
    // The part that -ss and -t leave.
    if (mInfo.frameCount && options.start)
        mInfo.frameCount =
            std::max<int64_t>(0, *mInfo.frameCount - std::llround(*options.start * av_q2d(rate)));
    // Comes after the start is taken off, so that the limit applies to what is left: 250 frames at
    // 25 per second with a start of 2 s leave 200, and a duration of 1.5 s caps that at ceil(37.5)
    // = 38.
    if (options.duration) {
        const auto frames = static_cast<int64_t>(std::ceil(*options.duration * av_q2d(rate)));
        mInfo.frameCount = mInfo.frameCount ? std::min(*mInfo.frameCount, frames) : frames;
    }
    mInfo.description = path + " (" + std::string(mDemuxer.codec().name) + " " + std::to_string(mInfo.width) +
                        "x" + std::to_string(mInfo.height) + " @ " + formatRational(mInfo.frameRate) + ")";
    mInfo.media = mDemuxer.media();
    const AVRational aspect = mDemuxer.media()->picture.sampleAspect;
    if (aspect.num > 0 && aspect.den > 0) {
        mInfo.pixelAspect = Rational{aspect.num, aspect.den};
        FrameFormatHints hints;
        hints.pixelAspectRatio = Rational{aspect.num, aspect.den};
        mSamples.setHints(hints);
    }
}

void VideoFileSource::convert(const AVFrame& frame, PixelBuffer& image, bool rgb) {
    ImageView from;
    from.width = frame.width;
    from.height = frame.height;
    from.format = static_cast<AVPixelFormat>(frame.format);
    for (size_t plane = 0; plane < 4; ++plane) {
        from.planes[plane] = frame.data[plane];
        from.strides[plane] = frame.linesize[plane];
    }
    const bool fullRange = isFullRange(frame);
    // Repacking applies neither a matrix nor a range change, so BGRA output and full-range input
    // have to go through the converter.
    if (!rgb && !fullRange && repacksInto2vuy(from.format)) {
        auto* to = static_cast<uint8_t*>(image.baseAddress());
        const size_t stride = image.bytesPerRow();
        const auto bands = bandRows(from.height, mRepackers.threads() + 1, 2);
        mRepackers.run(bands.size(), [&](size_t band) {
            repackInto2vuy(from, to, stride, bands[band].first, bands[band].second);
        });
        return;
    }
    mConverter.convert(from, viewOfPixelBuffer(image), matrixOf(frame).matrix, fullRange);
}

Ref<SampleBuffer> VideoFileSource::nextFrame() {
    const FfmpegFrame decoded = mDemuxer.nextFrame();
    if (!decoded) {
        mDemuxer.media()->setAllPicturesTaken();
        return nullptr;
    }
    const AVFrame& frame = *decoded;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    // Alpha forces BGRA because 2vuy has no room for it.
    const bool rgb =
        mBgraForUnit || (descriptor && (descriptor->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_ALPHA)));
    const MatrixChoice matrix = matrixOf(frame);
    FrameFormatHints hints;
    if (frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0)
        hints.pixelAspectRatio = Rational{frame.sample_aspect_ratio.num, frame.sample_aspect_ratio.den};
    // BGRA pixels no longer need a YCbCr matrix, so only 2vuy buffers carry its name.
    if (matrix.name && !rgb) hints.yCbCrMatrix = matrix.name;
    mSamples.setHints(hints);

    auto image = mSupply.take(frame.width, frame.height, rgb ? kPixelFormat_BGRA32 : kPixelFormat_2vuy);
    convert(frame, *image, rgb);

    int64_t pts = frame.best_effort_timestamp;
    // A frame without a time starts where the previous one ended: after pts 1024 with duration 512
    // it gets 1536.
    if (pts == AV_NOPTS_VALUE) pts = mNextPts;
    int64_t duration = frameDuration(frame);
    if (duration <= 0) duration = mDefaultDuration;
    mNextPts = pts + duration;
    const int32_t timescale = mTimeBase.den;
    // The numerator goes into the value: with a time base of 1001/30000, pts 3 becomes 3003/30000.
    return mSamples.makeSample(std::move(image), MediaTimeMake(pts * mTimeBase.num, timescale),
                               MediaTimeMake(duration * mTimeBase.num, timescale));
}

} // namespace Zelt::Tessel
