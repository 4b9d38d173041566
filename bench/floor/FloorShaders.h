#pragma once
// The GLSL of the floor: the full-frame vertex shader and the fragment shaders of the three
// effects, doing the arithmetic the unit's built-in patches do (colour matrix then a normal blend
// at full opacity, the separable Gaussian blur, video-range 4:2:2 YCbCr to RGB), in the layout
// that costs nothing: the source's bytes uploaded as they lie (BGRA into RGBA8 texels whose
// sampler swaps red and blue, '2vuy' as one RGBA texel per pixel pair), results written as B, G,
// R, A into RGBA8 so that a GL_RGBA read is a plain copy, and rows kept top first end to end so
// that nothing is flipped.

#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Floor {

std::string_view fullFrameVertexShader() noexcept;
// The sepia matrix as constants, as the unit compiles a matrix given in the document. Uniforms:
// raw (sampler2D), opacity.
std::string_view sepiaFragmentShader() noexcept;
// The blur of ceil(radius) taps on either side with sigma radius / 3 (radius above 0). Uniforms:
// image (sampler2D), weights (blurWeights(radius)), direction (vec2), swizzleOut (bool: write B, G,
// R, A).
std::string blurFragmentShader(float radius);
// weights[k] for taps -k and k, summing to 1 over all the taps.
std::vector<float> blurWeights(float radius);
// Uniforms: raw (sampler2D of width/2 texels), yuvMatrix (mat3).
std::string_view unpack2vuyFragmentShader() noexcept;

} // namespace Zelt::Floor
