#pragma once
// The cheap way from a decoder's 8-bit video-range YCbCr into '2vuy' (Cb Y0 Cr Y1): the samples
// are only reordered, and a 4:2:0 picture's chroma row serves both rows it covers. No matrix, no
// range change, no filtering: the unit's shader decodes the result.

#include "Tools/tessel/Media/ImageView.h"

#include <cstddef>
#include <cstdint>

namespace Zelt::Tessel {

// yuv420p, yuv422p, nv12 and uyvy422 repack; other formats need the scaler.
bool repacksInto2vuy(AVPixelFormat format) noexcept;
// Rows [firstRow, firstRow + rows) of `from` into the same rows of `to` (a '2vuy' picture of
// the same size, `stride` bytes a row). An odd last column takes the chroma of its pair.
void repackInto2vuy(const ImageView& from, uint8_t* to, size_t stride, int32_t firstRow,
                    int32_t rows) noexcept;

} // namespace Zelt::Tessel
