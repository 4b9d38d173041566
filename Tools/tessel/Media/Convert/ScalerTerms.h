#pragma once
// What the scaler's set-up needs to know of a conversion, shared by the one-thread and the sliced
// converters: the scaler's colour-space constant for a YCbCr matrix, and whether a format is RGB.

#include "Platform/Composition/Render/YCbCrMatrix.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace Zelt::Tessel {

int swsColorspace(Platform::YCbCrMatrix matrix) noexcept;
bool isRgbFormat(AVPixelFormat format) noexcept;

} // namespace Zelt::Tessel
