/*
 * Finds the PNG files behind a name when constructed, then decodes one file for each nextFrame()
 * call. The constructor settles the first number and the frame count by looking at the disk, and
 * reads the first picture for its size. Frame indexes count from 0 and become file numbers in
 * pathOfFrame() alone.
 */
#include "Tools/tessel/Media/Png/PngSource.h"

#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/Media/Png/PngFile.h"
#include "Tools/tessel/ToolError.h"

#include <cstring>
#include <filesystem>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

PngSource::PngSource(const std::string& path, Rational frameRate)
    : mPath(path), mPattern(FramePattern::parse(path)) {
    // With an error code the file checks do not throw; a check that fails counts as no file.
    std::error_code ignored;
    if (mPattern) {
        int64_t first = 0;
        while (first <= 4 && !std::filesystem::is_regular_file(mPattern->format(first), ignored))
            ++first;
        if (first > 4)
            throw ToolError("no file of the sequence " + path + " exists (numbers 0 to 4 were tried)");
        mFirstNumber = first;
        int64_t count = 0;
        // The first gap ends the sequence: with files 1, 2, 3 and 5, first is 1 and count becomes
        // 3, so file 5 is left out.
        while (std::filesystem::is_regular_file(mPattern->format(first + count), ignored))
            ++count;
        mInfo.frameCount = count;
    } else {
        if (!std::filesystem::exists(path, ignored))
            throw ToolError("input file " + path + " does not exist");
        mInfo.frameCount = 1;
    }
    // The first picture gives the size the summary and the checks see.
    const OwnedImage first = readPngFile(pathOfFrame(0));
    mInfo.width = first.view().width;
    mInfo.height = first.view().height;
    mInfo.frameRate = frameRate;
    // With the numerator as timescale, a frame lasts exactly the denominator in ticks: at
    // 30000/1001, frame 2 starts at 2002/30000 s with no rounding.
    mInfo.timescale = static_cast<int32_t>(frameRate.numerator);
    mInfo.description = path + " (PNG " + std::to_string(mInfo.width) + "x" + std::to_string(mInfo.height) +
                        (mPattern ? ", " + std::to_string(*mInfo.frameCount) + " files" : std::string()) +
                        ")";
}

std::string PngSource::pathOfFrame(int64_t index) const {
    return mPattern ? mPattern->format(mFirstNumber + index) : mPath;
}

Ref<SampleBuffer> PngSource::nextFrame() {
    // The count is the one found at construction, so a file of the sequence deleted since then
    // makes readPngFile throw instead of ending the stream early.
    if (mNextFrame >= mInfo.frameCount.value_or(0)) return nullptr;
    const OwnedImage picture = readPngFile(pathOfFrame(mNextFrame));
    const ImageView& view = picture.view();
    // Sized from this picture, not from mInfo, so a later file of another size still fits its
    // buffer.
    auto image = mSupply.take(view.width, view.height, kPixelFormat_BGRA32);
    auto* destination = static_cast<uint8_t*>(image->baseAddress());
    // Copied row by row, because the buffer and the decoded picture may pad their rows
    // differently; 4 is the bytes of a BGRA pixel.
    for (int32_t row = 0; row < view.height; ++row)
        std::memcpy(destination + static_cast<size_t>(row) * image->bytesPerRow(),
                    view.planes[0] + static_cast<size_t>(row) * static_cast<size_t>(view.strides[0]),
                    static_cast<size_t>(view.width) * 4);
    const int64_t frameDuration = mInfo.frameRate.denominator;
    const MediaTime presentationTime = MediaTimeMake(mNextFrame * frameDuration, mInfo.timescale);
    ++mNextFrame;
    return mSamples.makeSample(std::move(image), presentationTime,
                               MediaTimeMake(frameDuration, mInfo.timescale));
}

} // namespace Zelt::Tessel
