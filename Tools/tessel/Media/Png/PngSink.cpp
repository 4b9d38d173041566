/*
 * Takes frames one at a time, converts those that are not BGRA, and writes each to a path obtained
 * from the output file set, which commit() then completes. A name with a number pattern gives one
 * file per frame, a plain name a single file. Two counters keep apart the frames received and the
 * files written.
 */
#include "Tools/tessel/Media/Png/PngSink.h"

#include "Tools/tessel/Media/Png/PngFile.h"
#include "Tools/tessel/Host/SampleImage.h"
#include "Tools/tessel/ToolError.h"

namespace Zelt::Tessel {

using namespace Zelt::Platform;

PngSink::PngSink(const std::string& path) : mPath(path), mPattern(FramePattern::parse(path)) {
    // Number 0 stands for the whole sequence in the folder check, before a frame arrives.
    checkOutputFolder(mPattern ? mPattern->format(0) : path);
}

void PngSink::write(SampleBuffer& sample) {
    ++mFramesSeen;
    // Later frames for a plain name are still counted above, which lets description() say that the
    // first of several was kept.
    if (!mPattern && mFramesWritten > 0) return;
    const SampleImage picture(sample);
    const ImageView* bgra = &picture.view();
    if (bgra->format != AV_PIX_FMT_BGRA) {
        const ImageView& from = picture.view();
        // The converted picture is kept and allocated anew when the frame size changes.
        if (mConverted.empty() || mConverted.view().width != from.width ||
            mConverted.view().height != from.height)
            mConverted = OwnedImage::allocate(from.width, from.height, AV_PIX_FMT_BGRA);
        mConverter.convert(from, mConverted.view(), defaultMatrixForSize(from.width, from.height));
        bgra = &mConverted.view();
    }
    // The count before the increment is the file number, so the first file gets 0.
    const std::string finalPath = mPattern ? mPattern->format(mFramesWritten) : mPath;
    writePngFile(mFiles.add(finalPath), *bgra);
    ++mFramesWritten;
}

void PngSink::commit() {
    mFiles.commit();
}

std::string PngSink::description() const {
    if (mPattern) return mPath + " (" + std::to_string(mFramesWritten) + " PNG files)";
    if (mFramesSeen > 1) return mPath + " (PNG, the first of " + std::to_string(mFramesSeen) + " frames)";
    return mPath + " (PNG)";
}

} // namespace Zelt::Tessel
