#pragma once
// The fragment shaders of the built-in patch classes, written like Shader patches (see
// ShaderSource.h for what they see): each input port is the uniform of the same name, colours are
// straight (not premultiplied) RGBA, positions are fractions of the frame with (0, 0) at the
// bottom left.
//
// KorvidVideoInput's test pattern, shown when no capture device is used: eight vertical bars at
// 75% (white, yellow, cyan, green, magenta, red, blue, black) scrolling left by one bar per second,
// a white disc of 1/8 of the frame height circling the centre counter-clockwise once every four
// seconds at a quarter of the height, and across the bottom eighth sixteen grey steps from black
// to white.

#include "Platform/Composition/Document/PatchClass.h"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Platform {

// The source of a built-in class; empty for Shader, ISF and Macro, and for GaussianBlur, whose
// programs depend on its kernel (see gaussianBlurShaderSource). The pointwise classes come from
// their kernels (see PointwiseKernels.h).
std::string builtinShaderSource(PatchClassKind kind);

// How the Gaussian blur reads its taps: sampled at texCoord plus whole steps (any input size),
// fetched as texels (an input of the render size: the same values), or through `rawTaps`, GLSL
// defining `vec4 zeltBlurTap(int i, vec2 stepSize)` and the uniforms it reads.
enum class BlurTaps { Sampled, Fetched, Raw };
// The Gaussian blur's kernel for a radius and sigma (sigma 0 means radius / 3; radius 0 with a
// sigma means 3 sigma): the taps on either side of the centre, at most 100, and their weights
// (weights[k] for taps -k and k), which sum to 1 over all the taps. No taps is the image itself.
struct BlurKernel {
    int32_t radius = 0;
    std::vector<float> weights;
};
BlurKernel blurKernel(float radius, float sigma);

// The Gaussian blur's source for kernels of tapRadius taps on either side, whose weights it reads
// from the uniform array zeltBlurWeights[tapRadius + 1]; it writes blue, green, red, alpha when
// swapRedBlue is set. With `opaque` (for an input whose alpha is 1 at every pixel) it leaves out the
// weighting of the colours by alpha, which changes nothing there.
// With `offsetTaps` (for a direction made constant by withBlurConstants, Fetched or Raw taps and at
// most kMostOffsetTaps taps a side) every tap is read at a constant offset through
// `zeltBlurTapAt(ivec2 offset)`, which Raw taps then define too, by a sampler of the nearest
// texel clamped to the edges.
inline constexpr int32_t kMostOffsetTaps = 7;
std::string gaussianBlurShaderSource(BlurTaps taps, bool swapRedBlue, int32_t tapRadius,
                                     std::string_view rawTaps = {}, bool opaque = false,
                                     bool offsetTaps = false);

// The same source with values that a program may hold as constants instead of uniforms (each a
// checked load for llvmpipe where it is read): the kernel's weights (tapRadius + 1 of them) when
// they never change, and the direction, across (1, 0) or up (0, 1).
enum class BlurDirection { Uniform, Across, Up };
std::string withBlurConstants(std::string source, std::span<const float> weights, BlurDirection direction);

} // namespace Zelt::Platform
