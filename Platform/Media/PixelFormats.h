#pragma once
// The uncompressed pixel formats image buffers hold, and their memory layouts. Rows start at the
// buffer's base address and follow each other every bytes-per-row bytes; the layouts below are
// those of one row, left to right. YCbCr formats carry video-range values (8-bit Y 16-235, Cb/Cr
// 16-240; 10-bit and 16-bit scaled alike) unless an attachment says otherwise. "Big-endian" and
// "little-endian" name the byte order of 16-bit and 32-bit units in memory.

#include "Platform/Media/FourCC.h"

#include <cstddef>
#include <cstdint>

namespace Zelt::Platform {

// 8-bit 4:2:2: two pixels in 4 bytes, Cb Y0 Cr Y1.
inline constexpr uint32_t kPixelFormat_2vuy = fourcc("2vuy");
// 8-bit 4:2:2: two pixels in 4 bytes, Y0 Cb Y1 Cr.
inline constexpr uint32_t kPixelFormat_yuvs = fourcc("yuvs");
// 8-bit RGB with alpha: 4 bytes per pixel, A R G B.
inline constexpr uint32_t kPixelFormat_ARGB32 = 32;
// 8-bit RGB with alpha: 4 bytes per pixel, B G R A.
inline constexpr uint32_t kPixelFormat_BGRA32 = fourcc("BGRA");
// 8-bit RGB: 3 bytes per pixel, R G B.
inline constexpr uint32_t kPixelFormat_RGB24 = 24;
// One big-endian 16-bit word per pixel: bit 15 unused, R bits 14-10, G bits 9-5, B bits 4-0.
inline constexpr uint32_t kPixelFormat_RGB555BE = 16;
// One big-endian 16-bit word per pixel: R bits 15-11, G bits 10-5, B bits 4-0.
inline constexpr uint32_t kPixelFormat_RGB565BE = fourcc("B565");
// One little-endian 16-bit word per pixel: bit 15 unused, R bits 14-10, G bits 9-5, B bits 4-0.
inline constexpr uint32_t kPixelFormat_RGB555LE = fourcc("L555");
// One little-endian 16-bit word per pixel: R bits 15-11, G bits 10-5, B bits 4-0.
inline constexpr uint32_t kPixelFormat_RGB565LE = fourcc("L565");
// One big-endian 16-bit word per pixel: R bits 15-11, G bits 10-6, B bits 5-1, A bit 0.
inline constexpr uint32_t kPixelFormat_RGBA5551BE = fourcc("5551");
// 8-bit 4:4:4: 3 bytes per pixel, Cr Y Cb.
inline constexpr uint32_t kPixelFormat_v308 = fourcc("v308");
// 8-bit 4:4:4:4: 4 bytes per pixel, Cb Y Cr A.
inline constexpr uint32_t kPixelFormat_v408 = fourcc("v408");
// 16-bit 4:2:2: two pixels in 8 bytes, four little-endian 16-bit values Cb Y0 Cr Y1.
inline constexpr uint32_t kPixelFormat_v216 = fourcc("v216");
// 10-bit 4:2:2: six pixels in 16 bytes, four little-endian 32-bit words of three 10-bit values
// each (bits 0-9, 10-19, 20-29; bits 30-31 zero). With Cb_n/Cr_n the chroma of pixels 2n and 2n+1:
//   word 0: Cb0 Y0  Cr0     word 1: Y1  Cb1 Y2
//   word 2: Cr1 Y3  Cb2     word 3: Y4  Cr2 Y5
// A row holds ceil(width / 6) groups and is padded to a multiple of 128 bytes (48 pixels).
inline constexpr uint32_t kPixelFormat_v210 = fourcc("v210");
// 10-bit 4:4:4: one little-endian 32-bit word per pixel, bits 0-1 unused, Cb bits 2-11, Y bits
// 12-21, Cr bits 22-31.
inline constexpr uint32_t kPixelFormat_v410 = fourcc("v410");
// 8-bit grey: one byte per pixel, 0 is white and 255 black.
inline constexpr uint32_t kPixelFormat_Gray8Inverted = 40;

// How a format packs pixels into a row: `bytesPerBlock` bytes hold `pixelsPerBlock` pixels, and
// rows the platform allocates are padded to `rowAlignment` bytes.
struct PixelFormatLayout {
    uint32_t pixelFormat;
    uint32_t pixelsPerBlock;
    uint32_t bytesPerBlock;
    uint32_t rowAlignment;
    bool isYCbCr;
};

// The layout of one of the formats above; null for any other code.
const PixelFormatLayout* pixelFormatLayout(uint32_t pixelFormat) noexcept;
// Bytes a row of `width` pixels needs at the least (whole blocks, no padding); 0 for an unknown
// format or a width below 1.
size_t pixelFormatMinimumBytesPerRow(uint32_t pixelFormat, int32_t width) noexcept;
// The row length the platform uses when it allocates: the minimum rounded up to the format's row
// alignment (128 bytes for v210, 16 for the others); 0 when the minimum is.
size_t pixelFormatDefaultBytesPerRow(uint32_t pixelFormat, int32_t width) noexcept;

} // namespace Zelt::Platform
