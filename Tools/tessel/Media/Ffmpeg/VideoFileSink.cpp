/*
 * Encodes rendered frames into a media file, together with the streams carried over from the
 * input. The constructor picks encoder and pixel format; the first write() opens the encoder and
 * the file, because the frame size is known only then. The calling thread converts each frame and
 * queues it in mFrames, and the encoder thread takes it out, encodes it and writes the packets. A
 * failure there is kept in mFailure and thrown by a later write() or by finish(), which drains the
 * queue, flushes the encoder and completes the file before commit() commits it.
 */
#include "Tools/tessel/Media/Ffmpeg/VideoFileSink.h"

#include "Platform/Core/Number.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/Ffmpeg/Encode/EncoderChoice.h"
#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdio>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

// Square pixels when the sample has no format description, no aspect entry or a spacing that is
// not positive; spacings of 40 and 33 give 40:33.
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

bool hasAlpha(AVPixelFormat format) {
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
    return descriptor && (descriptor->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// The J formats are FFmpeg's full-range variants. The answer sets the range tag, which in turn
// sets the range write() converts to.
bool isFullRangeFormat(AVPixelFormat format) {
    return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P;
}

bool isInterlaced(AVFieldOrder order) {
    return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
}

} // namespace

VideoFileSink::VideoFileSink(const std::string& path, const OutputStreamInfo& stream,
                             const VideoEncoding& encoding)
    : mPath(path), mStream(stream), mEncoding(encoding) {
    checkOutputFolder(path);
    AVFormatContext* output = nullptr;
    if (avformat_alloc_output_context2(&output, nullptr, nullptr, path.c_str()) < 0 || !output)
        throw ToolError("cannot tell what kind of file " + path +
                        " is to be; name it .mp4, .mkv, .mov, .avi, .jpg, .y4m or .png, or use null");
    // Owned from here on, so the throws below free it.
    mOutput.reset(output);
    mCodec = &chooseVideoEncoder(*output->oformat, encoding, path);
    const bool inputHasAlpha = stream.media && stream.media->picture.hasAlpha;
    mPixelFormat = chooseEncoderPixelFormat(*mCodec, encoding, inputHasAlpha);
    // The picture stream first, the copied ones after it, all before the first frame: the reader
    // hands the other streams' packets over from its first read on.
    mVideoStream = avformat_new_stream(output, nullptr);
    if (!mVideoStream) throw std::bad_alloc();
    // Without input media mCarried stays null, and each later use tests for that.
    if (stream.media) {
        mCarried = std::make_unique<CarriedStreams>(*output, *stream.media, path);
        for (const std::string& line :
             pictureLosses(*stream.media, path, hasAlpha(mPixelFormat), keepsRotation(*output->oformat)))
            std::fprintf(stderr, "tessel: warning: %s\n", line.c_str());
    }
    // open() writes to the path returned here, and mFiles.commit() is called only from commit().
    mTemporaryPath = mFiles.add(path);
}

VideoFileSink::~VideoFileSink() {
    // Cancelling comes first: the encoder thread may be waiting in pop(), and the join would then
    // never return.
    mFrames.cancel();
    mEncoderThread.join();
}

void VideoFileSink::open(const ImageView& first, const SampleBuffer& sample) {
    // 4:2:0 halves both directions and 4:2:2 only the columns, so 101x51 becomes 100x50 in the
    // first and 100x51 in the second. Without a descriptor the sides stay as they are.
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(mPixelFormat);
    // Subsampled chroma needs even sides: an odd last column or row is cut off.
    const int32_t width = descriptor && descriptor->log2_chroma_w ? first.width & ~1 : first.width;
    const int32_t height = descriptor && descriptor->log2_chroma_h ? first.height & ~1 : first.height;
    if (width < 2 || height < 2)
        throw ToolError("frames of " + std::to_string(first.width) + "x" + std::to_string(first.height) +
                        " are too small for " + mPath);
    if (width != first.width || height != first.height)
        std::fprintf(stderr,
                     "tessel: warning: frames of %dx%d are cut to %dx%d for %s: %s needs even sides "
                     "(-pix_fmt yuv444p keeps them)\n",
                     first.width, first.height, width, height, mPath.c_str(),
                     av_get_pix_fmt_name(mPixelFormat));
    // The size before the cut: write() compares later frames with it to tell whether they get the
    // same cut.
    mFirstWidth = first.width;
    mFirstHeight = first.height;
    mTags = choosePictureTags(mStream.media.get(), width, height, isFullRangeFormat(mPixelFormat));
    mConverter = std::make_unique<ThreadedConverter>(converterThreadsFor(height));
    mFramePool = std::make_unique<FramePool>(width, height, mPixelFormat);

    mEncoder = makeFfmpegCodec(*mCodec);
    AVCodecContext& encoder = *mEncoder;
    encoder.width = width;
    encoder.height = height;
    encoder.pix_fmt = mPixelFormat;
    const Rational rate = mEncoding.frameRate.value_or(mStream.frameRate);
    const auto rateNumerator = static_cast<int>(rate.numerator);
    const auto rateDenominator = static_cast<int>(rate.denominator);
    encoder.framerate = AVRational{rateNumerator, rateDenominator};
    // Times are counted in frame periods of the nominal rate, as encoders expect (their timing
    // information and rate control derive from it): exact for frames on the source's grid, and a
    // frame stretched over dropped ones lasts a whole number of periods. MPEG-4 Visual takes no
    // denominator above 65535.
    encoder.time_base = AVRational{rateDenominator, rateNumerator};
    if (!mEncoding.frameRate && mStream.media) {
        // A variable rate's frames lie on a grid finer than the average rate (30 a second for a
        // clip that slows to 10 a second in places): its periods hold every frame's time, where
        // those of the average would round them onto each other and shift the rest.
        const AVRational grid = mStream.media->picture.timeGrid;
        // Only a grid finer than the rate is used, up to 1000 periods a second: a grid of 30 with
        // an average of 24 gives a time base of 1/30, while a grid of 24 keeps 1/24.
        if (grid.num > 0 && grid.den > 0 && av_cmp_q(grid, encoder.framerate) > 0 && av_q2d(grid) <= 1000)
            encoder.time_base = av_inv_q(grid);
    }
    // A reducible fraction stays exact, as 2000/120000 becomes 1/60; one that is still too large
    // in lowest terms becomes a near value.
    if (encoder.time_base.den > 65535)
        av_reduce(&encoder.time_base.num, &encoder.time_base.den, encoder.time_base.num,
                  encoder.time_base.den, 65535);
    // The stream's own aspect comes before the one on the first sample.
    encoder.sample_aspect_ratio = mStream.pixelAspect
                                      ? AVRational{static_cast<int>(mStream.pixelAspect->numerator),
                                                   static_cast<int>(mStream.pixelAspect->denominator)}
                                      : pixelAspectOf(sample);
    applyPictureTags(encoder, mTags);
#ifdef __SANITIZE_THREAD__
    // Builds under ThreadSanitizer encode on a single codec thread.
    encoder.thread_count = 1;
#else
    // 0 lets FFmpeg choose the number of threads.
    encoder.thread_count = 0;
#endif
    // Such containers keep the codec's headers once, in the file header; the encoder must know
    // before it opens.
    if (mOutput->oformat->flags & AVFMT_GLOBALHEADER) encoder.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    applyEncoderSettings(encoder, mEncoding);
    if (const int error = avcodec_open2(&encoder, mCodec, nullptr); error < 0)
        throw ToolError("cannot start the " + std::string(mCodec->name) + " encoder for " + mPath + ": " +
                        ffmpegErrorText(error));

    // Copied after the open, when the encoder has filled in its header data.
    avcodec_parameters_from_context(mVideoStream->codecpar, &encoder);
    // Only a request: avformat_write_header may put another time base on the stream, which is why
    // encode() rescales each packet.
    mVideoStream->time_base = encoder.time_base;
    mVideoStream->avg_frame_rate = encoder.framerate;
    mVideoStream->sample_aspect_ratio = encoder.sample_aspect_ratio;
    if (mCarried) mCarried->describe(*mOutput, *mVideoStream);
    // Formats with AVFMT_NOFILE do their own file handling, so `pb` is not opened here, nor closed
    // in finish().
    if (!(mOutput->oformat->flags & AVFMT_NOFILE)) {
        if (const int error = avio_open(&mOutput->pb, mTemporaryPath.c_str(), AVIO_FLAG_WRITE); error < 0)
            throw ToolError("cannot create " + mPath + ": " + ffmpegErrorText(error));
    }
    if (const int error = avformat_write_header(mOutput.get(), nullptr); error < 0)
        throw ToolError("cannot write " + mPath + ": " + ffmpegErrorText(error));
    // Last, because the thread uses the encoder and the output without a lock.
    startEncoder();
}

void VideoFileSink::startEncoder() {
    mEncoderThread = StageThread(
        mFailure,
        [this] {
            // Ends when pop() has no more frames to give, after finish() closes the queue or a
            // cancel.
            while (auto frame = mFrames.pop())
                encode(frame->get());
        },
        [this] {
            // After a failure nobody empties the queue any more; cancelling it makes push() in
            // write() fail, so that the error is thrown there.
            if (mFailure.failed()) mFrames.cancel();
        });
}

// Gives the frame's time in encoder ticks and its length in `duration`, without changing the sink.
// write() makes the times strictly increasing afterwards.
int64_t VideoFileSink::nextPresentationTime(const SampleBuffer& sample, int64_t* duration) {
    const AVCodecContext& encoder = *mEncoder;
    // The unit's times, in the encoder's time base; a frame without them follows the last one.
    const int64_t period =
        std::max<int64_t>(1, av_rescale_q(1, av_inv_q(encoder.framerate), encoder.time_base));
    int64_t pts = mNextPts;
    *duration = period;
    if (const auto timing = firstSampleTiming(sample)) {
        const MediaTime& time = timing->presentationTimeStamp;
        if (time.isNumeric() && mEncoding.frameRate) {
            // Another output rate: a frame goes into the period it starts in (with a hundredth of
            // a period for times rounded to the input's timescale), so of two frames in one
            // period the first is kept.
            const AVRational base{1, time.timescale};
            // At 30 frames a second and a timescale of 60000 a period is 2000 and the tolerance
            // 20. A frame at 1990 then falls into period 1 instead of 0, while one at 1000 stays
            // in period 0.
            const int64_t tolerance = av_rescale_q(1, av_inv_q(encoder.framerate), base) / 100;
            pts = av_rescale_q_rnd(time.value + tolerance, base, encoder.time_base,
                                   AVRounding(AV_ROUND_DOWN | AV_ROUND_PASS_MINMAX));
        } else if (time.isNumeric()) {
            // The nearest tick: 33 ms on a 1/30 grid is 0.99 and becomes 1. Rounding down would
            // put it at 0, onto the frame before.
            pts = av_rescale_q_rnd(time.value, AVRational{1, time.timescale}, encoder.time_base,
                                   AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
        }
        // A duration that rounds to nothing still counts as one tick.
        if (timing->duration.isNumeric())
            *duration = std::max<int64_t>(1, av_rescale_q_rnd(timing->duration.value,
                                                              AVRational{1, timing->duration.timescale},
                                                              encoder.time_base, AV_ROUND_NEAR_INF));
    }
    return pts;
}

void VideoFileSink::write(SampleBuffer& sample) {
    if (mFinished) throw ToolError(mPath + " is finished; no frame can be added");
    // Throws an error the encoder thread has left before any work goes into another frame.
    mFailure.rethrow();
    const SampleImage picture(sample);
    ImageView from = picture.view();
    if (!mEncoder) open(from, sample);
    const AVCodecContext& encoder = *mEncoder;
    int64_t duration = 1;
    int64_t pts = nextPresentationTime(sample, &duration);
    // INT64_MIN stands for no frame yet, so the first one passes with whatever time it has.
    if (mLastPts != INT64_MIN && pts <= mLastPts) {
        // A lower output rate (-r) puts two frames into one period: the later one goes, and the
        // kept one lasts until the next.
        if (mEncoding.frameRate) {
            // Leaves before mLastPts and mNextPts change and before the frame is converted.
            ++mFramesMerged;
            return;
        }
        // Containers need strictly increasing times.
        pts = mLastPts + 1;
    }
    // mNextPts is where a frame without a time goes, and where finish() takes the video to end.
    // Two frames that both round to tick 7 end up at 7 and 8.
    mLastPts = pts;
    mNextPts = pts + duration;

    // A frame of another size keeps its whole view and goes to the converter with a target of the
    // encoder's size.
    if (from.width == mFirstWidth && from.height == mFirstHeight) {
        // Same size as the first frame: the view is cut to the encoder's even size.
        from.width = encoder.width;
        from.height = encoder.height;
    }
    FfmpegFrame frame = mFramePool->take();
    ImageView to;
    to.width = encoder.width;
    to.height = encoder.height;
    to.format = encoder.pix_fmt;
    for (size_t plane = 0; plane < 4; ++plane) {
        to.planes[plane] = frame->data[plane];
        to.strides[plane] = frame->linesize[plane];
    }
    // Matrix and range come from the same tags the encoder was opened with, so the samples match
    // what the file says of them.
    mConverter->convert(from, to, mTags.matrix, false, mTags.range == AVCOL_RANGE_JPEG);
    frame->color_range = encoder.color_range;
    frame->colorspace = encoder.colorspace;
    frame->color_primaries = encoder.color_primaries;
    frame->color_trc = encoder.color_trc;
    frame->sample_aspect_ratio = encoder.sample_aspect_ratio;
    // The same four orders for which applyPictureTags turned on interlaced coding.
    if (isInterlaced(mTags.fieldOrder)) {
        frame->interlaced_frame = 1;
        frame->top_field_first = mTags.fieldOrder == AV_FIELD_TT || mTags.fieldOrder == AV_FIELD_TB;
    }
    frame->pts = pts;
#if LIBAVUTIL_VERSION_MAJOR >= 58
    // The field's name depends on the libavutil version; encode() reads the same one back.
    frame->duration = duration;
#else
    frame->pkt_duration = duration;
#endif
    // With a fixed quantizer the encoder takes the quality from each frame, not just from the
    // context.
    if (encoder.flags & AV_CODEC_FLAG_QSCALE) frame->quality = encoder.global_quality;
    // A failed push means the queue was cancelled; the frame has been moved away either way.
    if (!mFrames.push(std::move(frame))) mFailure.rethrow();
    ++mFramesWritten;
}

// Runs on the encoder thread for each queued frame, then once on the caller's thread with null,
// which makes the encoder give out the packets it still holds.
void VideoFileSink::encode(AVFrame* frame) {
    AVCodecContext* encoder = mEncoder.get();
    if (frame) {
        const int64_t duration =
#if LIBAVUTIL_VERSION_MAJOR >= 58
            frame->duration;
#else
            frame->pkt_duration;
#endif
        // Packets may come out several frames later and in another order, so the length waits
        // under the frame's time; write() never repeats a time, so the keys are unique.
        mDurations[frame->pts] = duration;
    }
    if (const int error = avcodec_send_frame(encoder, frame); error < 0)
        throw ToolError("cannot encode " + mPath + ": " + ffmpegErrorText(error));
    // Taking every ready packet after each send is what leaves the encoder able to accept the next
    // frame.
    for (;;) {
        const int received = avcodec_receive_packet(encoder, mPacket.get());
        // EAGAIN asks for more input; EOF comes once the flush is complete.
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
        if (received < 0) throw ToolError("cannot encode " + mPath + ": " + ffmpegErrorText(received));
        // Looked up before the rescaling below, since the keys are in the encoder's time base.
        if (const auto found = mDurations.find(mPacket->pts); found != mDurations.end()) {
            mPacket->duration = found->second;
            mDurations.erase(found);
        }
        av_packet_rescale_ts(mPacket.get(), encoder->time_base, mVideoStream->time_base);
        mPacket->stream_index = mVideoStream->index;
        // Passes the end of this packet in microseconds, before the packet itself is written: tick
        // 30 with length 1 at 1/30 gives 1033333.
        if (mCarried)
            mCarried->writeWaiting(*mOutput, av_rescale_q(mPacket->pts + mPacket->duration,
                                                          mVideoStream->time_base, AV_TIME_BASE_Q));
        // Takes over the packet's data and leaves mPacket blank for the next receive.
        if (const int error = av_interleaved_write_frame(mOutput.get(), mPacket.get()); error < 0)
            throw ToolError("cannot write " + mPath + ": " + ffmpegErrorText(error));
    }
}

void VideoFileSink::finish() {
    if (mFinished) return;
    // Set before the work, so that write() refuses frames from now on and a second call, such as
    // the one from commit(), returns at once.
    mFinished = true;
    if (!mEncoder) throw NoFramesOut("no frame came out of the units; " + mPath + " was not written");
    // Closing, unlike cancelling, lets the thread encode what is still queued. Only after the join
    // may this thread use the encoder, mPacket and mDurations, which have no lock.
    mFrames.close();
    mEncoderThread.join();
    mFailure.rethrow();
    encode(nullptr);
    if (mCarried) mCarried->writeRest(*mOutput, av_rescale_q(mNextPts, mEncoder->time_base, AV_TIME_BASE_Q));
    // Comes before the close, as a muxer may go back and fill in its header or index here.
    if (const int error = av_write_trailer(mOutput.get()); error < 0)
        throw ToolError("cannot finish " + mPath + ": " + ffmpegErrorText(error));
    if (!(mOutput->oformat->flags & AVFMT_NOFILE)) {
        // Closing writes out what is still buffered, so a full disk may show only now. It also
        // clears `pb`, so the output's deleter does not close it again.
        if (const int error = avio_closep(&mOutput->pb); error < 0)
            throw ToolError("cannot write " + mPath + ": " + ffmpegErrorText(error));
    }
}

void VideoFileSink::commit() {
    // If this throws, nothing is committed.
    finish();
    mFiles.commit();
}

// Gives text such as "out.mp4 (libx264 yuv420p, 240 frames, 2 other streams)"; frames merged by -r
// are not in the count.
std::string VideoFileSink::description() const {
    std::string text = mPath + " (" + std::string(mCodec ? mCodec->name : "?") + " " +
                       av_get_pix_fmt_name(mPixelFormat) + ", " + std::to_string(mFramesWritten) + " frames";
    if (mCarried && mCarried->count() > 0)
        text +=
            ", " + std::to_string(mCarried->count()) + " other stream" + (mCarried->count() > 1 ? "s" : "");
    return text + ")";
}

} // namespace Zelt::Tessel
