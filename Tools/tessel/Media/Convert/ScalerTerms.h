#pragma once
// What the scaler's set-up needs to know of a conversion, shared by the one-thread and the sliced
// converters: the scaler's flags for a mode, its colour-space constant for a YCbCr matrix, and
// whether a format is RGB.

#include "Platform/Composition/Render/YCbCrMatrix.h"
#include "Tools/tessel/Media/PixelConverter.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace Zelt::Tessel {

// Exact: bicubic, exact rounding and chroma at full width on both sides. Fast: bilinear, with the
// chroma of an RGB source taken from every pixel and filtered down by the scaler's vector code (the
// per-pair average it takes otherwise runs in plain C and costs 1.6 times as much for BGRA into
// yuv420p).
int scalerFlags(PixelConverter::Mode mode) noexcept;
int swsColorspace(Platform::YCbCrMatrix matrix) noexcept;
bool isRgbFormat(AVPixelFormat format) noexcept;

} // namespace Zelt::Tessel
