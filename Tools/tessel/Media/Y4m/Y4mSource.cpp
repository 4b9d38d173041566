/*
 * Presents a Y4M stream as timed samples. The constructor takes size, rate, aspect and field order
 * from the header the reader has already parsed; nextFrame then reads one planar picture, converts
 * it into a pixel buffer from the supply and stamps it with a time computed from the reader's
 * frame count. A null result means the end of the stream, whether clean or cut short; other read
 * errors pass through as exceptions.
 */
#include "Tools/tessel/Media/Y4m/Y4mSource.h"

#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/Ffmpeg/Demux/InputMedia.h"
#include "Tools/tessel/Run/Warnings.h"

namespace Zelt::Tessel {

using namespace Zelt::Platform;

Y4mSource::Y4mSource(const std::string& path) : mReader(path) {
    const Y4mHeader& header = mReader.header();
    mPixelFormat = header.chroma == Y4mChroma::C444 ? kPixelFormat_BGRA32 : kPixelFormat_2vuy;
    mInfo.width = header.width;
    mInfo.height = header.height;
    mInfo.frameRate = header.frameRate;
    // Times count in units of one numerator-th of a second: at 30000/1001, frame 2 starts at
    // 2002/30000 s, with no rounding.
    mInfo.timescale = static_cast<int32_t>(header.frameRate.numerator);
    mInfo.frameCount = mReader.frameCountEstimate();
    mInfo.description = (path == "-" ? std::string("standard input") : path) + " (Y4M " +
                        std::to_string(header.width) + "x" + std::to_string(header.height) + " @ " +
                        formatRational(header.frameRate) + ")";
    FrameFormatHints hints;
    // An unstated aspect (0:0) stays unset in both places, leaving consumers to choose their own
    // fallback.
    if (header.pixelAspect.numerator > 0 && header.pixelAspect.denominator > 0) {
        hints.pixelAspectRatio = header.pixelAspect;
        mInfo.pixelAspect = header.pixelAspect;
    }
    mSamples.setHints(hints);
    // Only interlaced streams get a media object; Y4mSink takes a missing one as progressive.
    if (header.interlacing == 't' || header.interlacing == 'b') {
        // The fields' order goes over to the output as a video file's does.
        auto media = std::make_shared<InputMedia>();
        media->path = path;
        media->picture.fieldOrder = header.interlacing == 't' ? AV_FIELD_TT : AV_FIELD_BB;
        mInfo.media = std::move(media);
    }
}

Ref<SampleBuffer> Y4mSource::nextFrame() {
    try {
        if (!mReader.readFrame(mPlanes)) return nullptr;
    } catch (const Y4mTruncated& truncated) {
        // A stream cut short (a recording that was stopped, a copy that did not finish) still
        // holds whole frames before the cut: those are rendered, and the stream ends there.
        const int64_t whole = mReader.framesRead();
        printWarning(std::string(truncated.what()) + "; the stream ends after the " + std::to_string(whole) +
                     (whole == 1 ? " whole frame before it" : " whole frames before it"));
        return nullptr;
    }
    const Y4mHeader& header = mReader.header();
    auto image = mSupply.take(header.width, header.height, mPixelFormat);
    mConverter.convert(mPlanes.view(), viewOfPixelBuffer(*image),
                       defaultMatrixForSize(header.width, header.height), header.fullRange);
    // readFrame has already counted this picture, so its zero-based index is one less.
    const int64_t index = mReader.framesRead() - 1;
    const int64_t frameDuration = header.frameRate.denominator;
    return mSamples.makeSample(std::move(image), MediaTimeMake(index * frameDuration, mInfo.timescale),
                               MediaTimeMake(frameDuration, mInfo.timescale));
}

} // namespace Zelt::Tessel
