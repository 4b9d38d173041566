/*
 * Turns samples into a constant-rate Y4M stream. Setup waits for the first write, because the
 * header needs that frame's size and pixel aspect: only then are the file opened, the writer
 * created and the planar buffer allocated. Every write converts into that one buffer and hands it
 * to the writer once or several times. commit must follow the last write; until then the output
 * exists only under its temporary path, unless it goes to standard output.
 */
#include "Tools/tessel/Media/Y4m/Y4mSink.h"

#include "Platform/Core/Number.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Tools/tessel/Host/HostLibrary.h"
#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/Media/Ffmpeg/Demux/InputMedia.h"
#include "Tools/tessel/ToolError.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

namespace {

// Copies that stand for one frame: its duration in frame periods, rounded, and at least one. A
// wild duration is capped rather than filling the disk.
int64_t copiesFor(const SampleBuffer& sample, const Rational& rate) {
    // A sample without a usable duration counts as one frame.
    const auto timing = firstSampleTiming(sample);
    if (!timing || !timing->duration.isNumeric()) return 1;
    const double periods = MediaTimeGetSeconds(timing->duration) * rate.toDouble();
    // At 25 frames a second, 0.12 s gives 3 copies; 0.01 s rounds to 0 and is raised to 1, so no
    // sample vanishes.
    return std::clamp<int64_t>(std::llround(periods), 1, 1000);
}

Rational pixelAspectOf(const SampleBuffer& sample) {
    const FormatDescription* format = sample.formatDescription();
    const auto* aspect =
        format ? cast<Dictionary>(format->extension(kFormatExtensionKey_PixelAspectRatio)) : nullptr;
    const auto* horizontal = aspect ? aspect->getAs<Number>(kPixelAspectRatioKey_HorizontalSpacing) : nullptr;
    const auto* vertical = aspect ? aspect->getAs<Number>(kPixelAspectRatioKey_VerticalSpacing) : nullptr;
    // A missing or non-positive spacing makes the whole ratio square, never half of it.
    if (!horizontal || !vertical || horizontal->int64Value() <= 0 || vertical->int64Value() <= 0)
        return {1, 1};
    return {horizontal->int64Value(), vertical->int64Value()};
}

// The temporal order of the fields, as FFmpeg's Y4M writer gives it.
char y4mInterlacing(AVFieldOrder order) {
    switch (order) {
    case AV_FIELD_TT:
    case AV_FIELD_TB:
        return 't';
    case AV_FIELD_BB:
    case AV_FIELD_BT:
        return 'b';
    // Progressive and unknown field orders both end up here.
    default:
        return 'p';
    }
}

} // namespace

Y4mSink::Y4mSink(const std::string& path, Y4mChroma chroma, const OutputStreamInfo& stream)
    : mPath(path), mChroma(chroma), mStream(stream) {
    if (path == "-") {
        mFile = stdout;
        return;
    }
    // Nothing is opened yet, so a run that yields no frame creates no file through this sink.
    mTemporaryPath = mFiles.add(path);
}

Y4mSink::~Y4mSink() {
    // Standard output belongs to the process and stays open; after commit mFile is already null.
    if (mFile && mFile != stdout) std::fclose(mFile);
}

void Y4mSink::write(SampleBuffer& sample) {
    const SampleImage picture(sample);
    const ImageView& from = picture.view();
    if (!mWriter) {
        if (!mFile) {
            mFile = std::fopen(mTemporaryPath.c_str(), "wb");
            if (!mFile) throw ToolError("cannot create " + mPath + ": " + std::strerror(errno));
        }
        Y4mHeader header;
        header.width = from.width;
        header.height = from.height;
        header.frameRate = mStream.frameRate;
        // The input's own aspect and fields where it is a video file, as a video file's writer
        // keeps them.
        header.pixelAspect = mStream.pixelAspect.value_or(pixelAspectOf(sample));
        // Without input media the header keeps its default 'p'.
        if (mStream.media) header.interlacing = y4mInterlacing(mStream.media->picture.fieldOrder);
        header.chroma = mChroma;
        mWriter.emplace(mFile, mPath == "-" ? "standard output" : mPath, header);
        mPlanes = OwnedImage::allocate(from.width, from.height, y4mPixelFormat(mChroma));
    }
    const Y4mHeader& header = mWriter->header();
    // The buffer keeps the first frame's size, so this also scales later frames. The matrix
    // follows the stream's size, not the frame's, so it stays the same throughout.
    mConverter.convert(from, mPlanes.view(), defaultMatrixForSize(header.width, header.height));
    for (int64_t copy = copiesFor(sample, mStream.frameRate); copy > 0; --copy)
        mWriter->writeFrame(mPlanes.view());
    // Counts samples, not copies; description() reports both when they differ.
    ++mFramesIn;
}

void Y4mSink::commit() {
    if (mFile == stdout) {
        if (!mWriter) throw NoFramesOut("no frame came out of the units; nothing was written");
        // Standard output is not closed here, so flushing is what brings a late write error to
        // light.
        if (std::fflush(stdout) != 0)
            throw ToolError("cannot write standard output: " + std::string(std::strerror(errno)));
        return;
    }
    // A stream takes its size from its first frame, so without one there is nothing to write.
    if (!mWriter) throw NoFramesOut("no frame came out of the units; " + mPath + " was not written");
    // Closing writes out what stdio still buffers, so a full disk may show only now. It has to
    // succeed before the file is moved into place.
    const bool failed = std::fclose(mFile) != 0;
    // Cleared before the throw, or the destructor would close the file a second time.
    mFile = nullptr;
    if (failed) throw ToolError("cannot write " + mPath + ": " + std::strerror(errno));
    mFiles.commit();
}

std::string Y4mSink::description() const {
    const int64_t written = mWriter ? mWriter->framesWritten() : 0;
    std::string text = (mPath == "-" ? std::string("standard output") : mPath) + " (Y4M, " +
                       std::to_string(written) + " frames";
    // Ten samples written as twelve frames read "12 frames for 10 output frames".
    if (written != mFramesIn) text += " for " + std::to_string(mFramesIn) + " output frames";
    return text + ")";
}

} // namespace Zelt::Tessel
