/*
 * Encodes pictures as JPEG and writes each to a temporary file, which commit later moves to its
 * final name. write drives the work: it calls open when there is no encoder or the picture's size
 * differs, converts the sample into the reused mFrame, encodes it and stores the packet. The count
 * of written files numbers the outputs, while the count of seen frames serves the description.
 */
#include "Tools/tessel/Media/Jpeg/JpegSink.h"

#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/Ffmpeg/Encode/EncoderChoice.h"
#include "Tools/tessel/ToolError.h"

#include <cstdio>
#include <memory>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};

} // namespace

JpegSink::JpegSink(const std::string& path, const VideoEncoding& encoding)
    : mPath(path), mPattern(FramePattern::parse(path)), mEncoding(encoding) {
    // The name of frame 0 stands for the whole sequence here, so a missing folder is reported
    // before anything is encoded.
    checkOutputFolder(mPattern ? mPattern->format(0) : path);
    if (!encoding.codec.empty() && encoding.codec != "mjpeg")
        throw ToolError("-c:v " + encoding.codec + ": JPEG files (" + path + ") take only mjpeg");
    mCodec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!mCodec) throw ToolError("this FFmpeg has no JPEG encoder for " + path);
}

void JpegSink::open(int32_t width, int32_t height) {
    mEncoder = makeFfmpegCodec(*mCodec);
    AVCodecContext& encoder = *mEncoder;
    encoder.width = width;
    encoder.height = height;
    encoder.pix_fmt = chooseEncoderPixelFormat(*mCodec, mEncoding, false);
    // The encoder needs a time base to open. The pts set in write just counts files, so the
    // source's own timing plays no part.
    encoder.time_base = AVRational{1, 25};
    encoder.color_range = AVCOL_RANGE_JPEG;
    encoder.colorspace = AVCOL_SPC_BT470BG;
    // preset and crf are dropped from a copy, which leaves mEncoding as given for a later open.
    VideoEncoding settings = mEncoding;
    settings.preset.clear();
    settings.crf.reset();
    applyEncoderSettings(encoder, settings);
    if (const int error = avcodec_open2(&encoder, mCodec, nullptr); error < 0)
        throw ToolError("cannot start the mjpeg encoder for " + mPath + ": " + ffmpegErrorText(error));
    mFrame->width = width;
    mFrame->height = height;
    mFrame->format = encoder.pix_fmt;
    mFrame->color_range = encoder.color_range;
    if (const int error = av_frame_get_buffer(mFrame.get(), 0); error < 0)
        throw ToolError("cannot make frames for " + mPath + ": " + ffmpegErrorText(error));
    mConverter = std::make_unique<ThreadedConverter>(converterThreadsFor(height));
}

void JpegSink::write(SampleBuffer& sample) {
    ++mFramesSeen;
    // With a plain name the frames after the first are counted, for description, but neither
    // converted nor encoded.
    if (!mPattern && mFramesWritten > 0) return;
    const SampleImage picture(sample);
    const ImageView& from = picture.view();
    if (!mEncoder || mEncoder->width != from.width || mEncoder->height != from.height)
        open(from.width, from.height);
    // The encoder may still hold a reference to the last picture's buffer, in which case this call
    // gives mFrame a new one. The plane pointers below must therefore be read after it.
    if (const int error = av_frame_make_writable(mFrame.get()); error < 0)
        throw ToolError("cannot make frames for " + mPath + ": " + ffmpegErrorText(error));
    ImageView to;
    to.width = from.width;
    to.height = from.height;
    to.format = static_cast<AVPixelFormat>(mFrame->format);
    for (size_t plane = 0; plane < 4; ++plane) {
        to.planes[plane] = mFrame->data[plane];
        to.strides[plane] = mFrame->linesize[plane];
    }
    // JPEG files are read with the BT.601 matrix at full range whatever their size.
    mConverter->convert(from, to, YCbCrMatrix::BT601, false, true);
    mFrame->pts = mFramesWritten;
    // In fixed-quality mode the quantiser is taken from each frame, so the context's value is
    // passed on.
    if (mEncoder->flags & AV_CODEC_FLAG_QSCALE) mFrame->quality = mEncoder->global_quality;
    if (const int error = avcodec_send_frame(mEncoder.get(), mFrame.get()); error < 0)
        throw ToolError("cannot encode " + mPath + ": " + ffmpegErrorText(error));
    // One packet is expected straight after each frame, so an answer asking for more input also
    // counts as a failure.
    if (const int error = avcodec_receive_packet(mEncoder.get(), mPacket.get()); error < 0)
        throw ToolError("cannot encode " + mPath + ": " + ffmpegErrorText(error));
    // Numbers start at 0: "out%04d.jpg" gives out0000.jpg for the first picture.
    const std::string finalPath = mPattern ? mPattern->format(mFramesWritten) : mPath;
    const std::string temporary = mFiles.add(finalPath);
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "wb"));
    const auto size = static_cast<size_t>(mPacket->size);
    const bool written = file && std::fwrite(mPacket->data, 1, size, file.get()) == size;
    av_packet_unref(mPacket.get());
    // Buffered bytes may fail to reach the disk as late as fclose, so the file is released from
    // its holder and closed here, where the result can be checked; FileCloser would discard it.
    // After a short write the holder still closes it.
    if (!written || std::fclose(file.release()) != 0) throw ToolError("cannot write " + finalPath);
    ++mFramesWritten;
}

void JpegSink::commit() {
    mFiles.commit();
}

std::string JpegSink::description() const {
    if (mPattern) return mPath + " (" + std::to_string(mFramesWritten) + " JPEG files)";
    if (mFramesSeen > 1) return mPath + " (JPEG, the first of " + std::to_string(mFramesSeen) + " frames)";
    return mPath + " (JPEG)";
}

} // namespace Zelt::Tessel
