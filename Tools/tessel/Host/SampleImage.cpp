/*
 * Turns a video sample into an ImageView by one of two routes: the image buffer's own memory, or
 * the data buffer's bytes laid out by the format description. Either route retains the buffer it
 * reads from, so the view does not outlast its memory while the object lives. The second route
 * checks row length, height and data length before it asks for a pointer, and copies the bytes
 * when they are not in one piece. In both routes only plane 0 is set.
 */
#include "Tools/tessel/Host/SampleImage.h"

#include "Platform/Core/Number.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/ToolError.h"

#include <algorithm>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

ImageView viewOfPixelBuffer(const PixelBuffer& image) noexcept {
    ImageView view;
    view.width = image.width();
    view.height = image.height();
    view.format = avPixelFormatForCode(image.pixelFormat());
    view.planes[0] = static_cast<uint8_t*>(image.baseAddress());
    view.strides[0] = static_cast<int>(image.bytesPerRow());
    return view;
}

SampleImage::SampleImage(SampleBuffer& sample) {
    if (PixelBuffer* image = sample.imageBuffer()) {
        mImage = Ref<PixelBuffer>::retain(image);
        mView = viewOfPixelBuffer(*image);
        if (mView.format == AV_PIX_FMT_NONE)
            throw ToolError("the unit's output pixel format " + fourccToString(image->pixelFormat()) +
                            " cannot be written");
        return;
    }
    BlockBuffer* data = sample.dataBuffer();
    const FormatDescription* format = sample.formatDescription();
    if (!data || !format || format->mediaType() != kMediaType_Video)
        throw ToolError("the unit handed out a sample without a picture");
    const VideoDimensions size = format->dimensions();
    const AVPixelFormat pixelFormat = avPixelFormatForCode(format->mediaSubtype());
    if (pixelFormat == AV_PIX_FMT_NONE)
        throw ToolError("the unit's output pixel format " + fourccToString(format->mediaSubtype()) +
                        " cannot be written");
    const size_t length = data->dataLength();
    size_t bytesPerRow = 0;
    if (const auto* given = cast<Number>(format->extension(kFormatExtensionKey_BytesPerRow)))
        bytesPerRow = static_cast<size_t>(std::max<int64_t>(given->int64Value(), 0));
    // Without a usable row length in the format, the data is split evenly over the rows: 8294400
    // bytes over 1080 rows give 7680 each. A height of 0 skips the division and is refused by the
    // check below.
    if (bytesPerRow == 0 && size.height > 0) bytesPerRow = length / static_cast<size_t>(size.height);
    if (size.width < 1 || size.height < 1 ||
        bytesPerRow < pixelFormatMinimumBytesPerRow(format->mediaSubtype(), size.width) ||
        bytesPerRow * static_cast<size_t>(size.height) > length)
        throw ToolError("the unit handed out a frame whose data does not hold its picture");
    mData = Ref<BlockBuffer>::retain(data);
    uint8_t* bytes = nullptr;
    size_t contiguous = 0;
    // The direct pointer serves only when the piece starting at offset 0 covers the whole length;
    // otherwise the view points into mGathered, which must then keep its size.
    if (data->dataPointer(0, &contiguous, nullptr, &bytes) != 0 || contiguous < length) {
        mGathered.resize(length);
        if (data->copyDataBytes(0, length, mGathered.data()) != 0)
            throw ToolError("cannot read the bytes of a frame the unit handed out");
        bytes = mGathered.data();
    }
    mView.width = size.width;
    mView.height = size.height;
    mView.format = pixelFormat;
    mView.planes[0] = bytes;
    mView.strides[0] = static_cast<int>(bytesPerRow);
}

} // namespace Zelt::Tessel
