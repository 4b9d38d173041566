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

#include "Platform/Composition/PatchClass.h"

#include <string>
#include <string_view>

namespace Zelt::Platform {

// The source of a built-in class; empty for Shader, ISF and Macro. The pointwise classes come
// from their kernels (see PointwiseKernels.h).
std::string builtinShaderSource(PatchClassKind kind);

// The Gaussian blur reading its input through `sampleFunction`, GLSL that defines
// `vec4 zeltBlurSample(vec2 at)` (the class's own samples `uniform sampler2D inputImage`), and
// writing blue, green, red, alpha when swapRedBlue is set.
std::string gaussianBlurShaderSource(std::string_view sampleFunction, bool swapRedBlue);
std::string_view gaussianBlurTextureSample() noexcept;

} // namespace Zelt::Platform
