/*
 * Derives row lengths from a fixed table that describes each pixel format as blocks of pixels. The
 * minimum covers whole blocks, and the default rounds that up to the format's row alignment. Both
 * give 0 for a format outside the table or a width below 1.
 */
#include "Platform/Media/PixelFormats.h"

namespace Zelt::Platform {
namespace {

constexpr PixelFormatLayout kLayouts[] = {
    {kPixelFormat_2vuy, 2, 4, 16, true},      {kPixelFormat_yuvs, 2, 4, 16, true},
    {kPixelFormat_ARGB32, 1, 4, 16, false},   {kPixelFormat_BGRA32, 1, 4, 16, false},
    {kPixelFormat_RGB24, 1, 3, 16, false},    {kPixelFormat_RGB555BE, 1, 2, 16, false},
    {kPixelFormat_RGB565BE, 1, 2, 16, false}, {kPixelFormat_RGB555LE, 1, 2, 16, false},
    {kPixelFormat_RGB565LE, 1, 2, 16, false}, {kPixelFormat_RGBA5551BE, 1, 2, 16, false},
    {kPixelFormat_v308, 1, 3, 16, true},      {kPixelFormat_v408, 1, 4, 16, true},
    {kPixelFormat_v216, 2, 8, 16, true},      {kPixelFormat_v210, 6, 16, 128, true},
    {kPixelFormat_v410, 1, 4, 16, true},      {kPixelFormat_Gray8Inverted, 1, 1, 16, false},
};

} // namespace

const PixelFormatLayout* pixelFormatLayout(uint32_t pixelFormat) noexcept {
    for (const auto& layout : kLayouts)
        if (layout.pixelFormat == pixelFormat) return &layout;
    return nullptr;
}

size_t pixelFormatMinimumBytesPerRow(uint32_t pixelFormat, int32_t width) noexcept {
    const PixelFormatLayout* layout = pixelFormatLayout(pixelFormat);
    if (!layout || width < 1) return 0;
    // A partly filled last block counts in full: v210 at width 1280 needs 214 blocks of 16 bytes,
    // 3424 in all.
    const size_t blocks = (static_cast<size_t>(width) + layout->pixelsPerBlock - 1) / layout->pixelsPerBlock;
    return blocks * layout->bytesPerBlock;
}

size_t pixelFormatDefaultBytesPerRow(uint32_t pixelFormat, int32_t width) noexcept {
    const size_t minimum = pixelFormatMinimumBytesPerRow(pixelFormat, width);
    if (!minimum) return 0;
    // A minimum above 0 proves the format is in the table, so this lookup cannot return null. For
    // v210 at width 1280, 3424 rounds up to 27 × 128 = 3456.
    const size_t alignment = pixelFormatLayout(pixelFormat)->rowAlignment;
    return (minimum + alignment - 1) / alignment * alignment;
}

} // namespace Zelt::Platform
