/*
 * Translates image-buffer pixel format codes to FFmpeg's and allocates zeroed picture memory in
 * FFmpeg's plane layout. OwnedImage::allocate computes the size, takes the memory and then points
 * the view's planes into it, so a copy of the view must not outlive the image that owns the block.
 */
#include "Tools/tessel/Media/ImageView.h"

#include "Platform/Media/PixelFormats.h"
#include "Tools/tessel/ToolError.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <new>
#include <string>

namespace Zelt::Tessel {

using namespace Zelt::Platform;

AVPixelFormat avPixelFormatForCode(uint32_t pixelFormat) noexcept {
    switch (pixelFormat) {
    case kPixelFormat_2vuy:
        return AV_PIX_FMT_UYVY422;
    case kPixelFormat_yuvs:
        return AV_PIX_FMT_YUYV422;
    case kPixelFormat_ARGB32:
        return AV_PIX_FMT_ARGB;
    case kPixelFormat_BGRA32:
        return AV_PIX_FMT_BGRA;
    case kPixelFormat_RGB24:
        return AV_PIX_FMT_RGB24;
    case kPixelFormat_RGB555BE:
        return AV_PIX_FMT_RGB555BE;
    case kPixelFormat_RGB555LE:
        return AV_PIX_FMT_RGB555LE;
    case kPixelFormat_RGB565BE:
        return AV_PIX_FMT_RGB565BE;
    case kPixelFormat_RGB565LE:
        return AV_PIX_FMT_RGB565LE;
    default:
        return AV_PIX_FMT_NONE;
    }
}

// The block comes from av_mallocz, so it must go back through av_free, not delete or free.
void OwnedImage::Free::operator()(uint8_t* memory) const noexcept {
    av_free(memory);
}

OwnedImage OwnedImage::allocate(int32_t width, int32_t height, AVPixelFormat format) {
    // The size query and av_image_fill_arrays must get the same alignment, or the strides would
    // not fit the block. A BGRA row of 30 pixels has 120 bytes and a stride of 128.
    constexpr int kAlignment = 64;
    const int size = av_image_get_buffer_size(format, width, height, kAlignment);
    if (size <= 0)
        throw ToolError("cannot lay out a " + std::to_string(width) + "x" + std::to_string(height) +
                        " image");
    OwnedImage image;
    // The converters read a little past the last row with their vector code.
    image.mMemory.reset(static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(size) + kAlignment)));
    if (!image.mMemory) throw std::bad_alloc();
    // The extra 64 bytes at the end are left out of the recorded size.
    image.mSize = static_cast<size_t>(size);
    image.mView.width = width;
    image.mView.height = height;
    image.mView.format = format;
    av_image_fill_arrays(image.mView.planes.data(), image.mView.strides.data(), image.mMemory.get(), format,
                         width, height, kAlignment);
    return image;
}

} // namespace Zelt::Tessel
