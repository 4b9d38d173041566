#pragma once
// The GLSL of the floor: the full-frame vertex shader and the fragment shaders of the three
// effects, doing the arithmetic the unit's built-in patches do (colour matrix then a normal blend
// at full opacity, the separable Gaussian blur, video-range 4:2:2 YCbCr to RGB) with every
// parameter a constant, in the layout that costs nothing: the source's bytes uploaded as they lie
// (BGRA into RGBA8 texels whose sampler swaps red and blue, '2vuy' as one RGBA texel per pixel
// pair), results written as B, G, R, A into RGBA8 so that a GL_RGBA read is a plain copy, and
// rows kept top first end to end so that nothing is flipped.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Floor {

// How the blur reads its taps; both read the same texels. Offset is the cheaper on llvmpipe (a
// fifth fewer instructions a 640x360 frame than Fetched), so it is the floor's; Fetched, the way
// the unit reads an image of the frame's size, stays to compare with.
enum class BlurTaps {
    Fetched, // one texel fetch a tap, its coordinate clamped to the image in the shader
    Offset,  // one nearest sample a tap at a constant offset, clamped to the image by the sampler
};

std::string_view fullFrameVertexShader() noexcept;
// The sepia matrix as constants, blended over the source at full opacity; `opaque` for a source
// whose every alpha is 1, where the blend is the matrix's result itself. Uniform: raw (sampler2D).
std::string sepiaFragmentShader(bool opaque);
// One direction of the blur of ceil(radius) taps on either side with sigma radius / 3 (radius
// above 0), its weights as constants.
// `horizontal` reads along rows; the vertical pass writes B, G, R, A. `opaque` for an image whose
// every alpha is 255: the colours are not weighted by alpha. Uniform: image (sampler2D).
std::string blurFragmentShader(float radius, bool horizontal, BlurTaps taps, bool opaque);
// weights[k] for taps -k and k, summing to 1 over all the taps (as the unit computes them).
std::vector<float> blurWeights(float radius);
// `value` as a GLSL float literal that reads back as the same float.
std::string glslFloat(double value);
// The sepia matrix as a GLSL constant, sepia (mat3, for column vectors of r, g, b).
std::string_view sepiaMatrixConstant() noexcept;
// The GLSL constants yuv (mat3) and offset (vec3): video-range Y, Cb, Cr (units over 255) to RGB
// is yuv * vec3(y, cb, cr) + offset, for the matrix below.
std::string yuvConstants(int32_t width, int32_t height);
// Video-range 4:2:2 to RGB with the matrix the unit takes for a frame of that size (BT.709 above
// 1024x576, else BT.601) as constants. Uniform: raw (sampler2D of width/2 texels).
std::string unpack2vuyFragmentShader(int32_t width, int32_t height);

} // namespace Zelt::Floor
