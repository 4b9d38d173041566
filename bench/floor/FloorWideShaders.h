#pragma once
// The floor's fragment shaders for the wide layout: a frame whose width is a multiple of 4 is
// uploaded as it lies into an unsigned-integer texture of width / 4 texels a row (RGBA32UI for
// BGRA, a word a pixel; RG32UI for '2vuy', a word a pixel pair), or read in place through a buffer
// texture of the same texels over its own memory (WideSource), every fragment computes four
// horizontally adjacent pixels and writes them as one uvec4 of B | G << 8 | R << 16 | A << 24
// words into an RGBA32UI target, which a GL_RGBA_INTEGER / GL_UNSIGNED_INT read gives back as the
// B, G, R, A bytes themselves. On llvmpipe this shades a quarter of the fragments, each doing four
// pixels' arithmetic in the same order as the classic shaders (FloorShaders.h), with the driver's
// own conversions written out: a byte b reads as float(b) * (1.0 / 255.0), and a value v is stored
// as roundEven(clamp(v, 0, 1) * 255).

#include "bench/floor/FloorShaders.h"

#include <cstdint>
#include <string>

namespace Zelt::Floor {

// Exact: the classic programs' bytes exactly, every float operation as theirs. Near: within 1 of
// them, the compiler free to fold the conversion to float into the constants and sums it meets
// and the blur's products of colour and alpha shared between pixels (fewer instructions).
enum class WideBytes { Exact, Near };

// Where the source's texels come from: the wide texture the frame is uploaded into, or, read in
// place, a buffer texture over the frame's own memory, rows of `rowTexels` texels of which the
// first `texels` are the frame's.
struct WideSource {
    bool inPlace = false;
    int32_t rowTexels = 0;
    int32_t texels = 0;
};

// Sepia of four BGRA pixels a texel; `opaque` as for the classic program. Uniform: raw (usampler2D,
// or usamplerBuffer read in place).
std::string wideSepiaFragmentShader(bool opaque, WideBytes bytes, const WideSource& source);
// One direction of the blur (the classic program's weights and order of sums) over an image of
// `texels` = width / 4 texels a row: horizontally each pixel's taps come from the texel and its
// neighbours, a tap left of the row's first pixel reading that pixel and one right of its last
// reading the last; vertically the rows are clamped to the image. Uniform: image (usampler2D; the
// horizontal pass reads the frame, a usamplerBuffer where `source` is read in place).
std::string wideBlurFragmentShader(float radius, bool horizontal, BlurTaps taps, bool opaque, int32_t texels,
                                   WideBytes bytes, const WideSource& source);
// '2vuy' of a width / 4 x height RG32UI texture (two Cb Y Cr Y pairs a texel) to BGRA, with the
// classic program's matrix and offsets. Uniform: raw (usampler2D, or usamplerBuffer read in place).
std::string wideUnpack2vuyFragmentShader(int32_t width, int32_t height, WideBytes bytes,
                                         const WideSource& source);

} // namespace Zelt::Floor
