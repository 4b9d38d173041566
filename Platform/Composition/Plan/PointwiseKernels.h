#pragma once
// The built-in patch classes whose output pixel depends only on their inputs' pixels at the same
// place and on the place itself: ColorMatrix, ColorControls, Blend, Crop, Solid and
// LinearGradient. Each is written once as a GLSL kernel, a function of its images' colours, so
// that a pass computes one of them on its own or several in a row without textures in between
// (see FusedPass.h).

#include "Platform/Composition/Document/PatchClass.h"

#include <span>
#include <string>
#include <string_view>

namespace Zelt::Platform {

bool isPointwiseClass(PatchClassKind kind) noexcept;

// GLSL declaring the class's port uniforms (named prefix + port key) and the function
// `vec4 <prefix>apply(...)` with one vec4 parameter per image port, in port order. It may read
// `texCoord`. Every name it declares starts with the prefix. Empty for other classes.
std::string pointwiseKernel(PatchClassKind kind, std::string_view prefix);

// Values of a number port of the class that make part of its kernel's arithmetic trivial once
// they are constants of the source (a Blend at opacity 1 or 0, ColorControls at its neutral
// settings); empty for other ports.
std::span<const float> foldableValues(PatchClassKind kind, std::string_view port) noexcept;

// A Shader-patch source (see ShaderSource.h) computing the class on its own: each image port is a
// sampler uniform named after the port, sampled at texCoord, each value port the uniform of the
// same name.
std::string pointwiseShaderSource(PatchClassKind kind);

// Replaces every '$' of a GLSL template with the prefix.
std::string instantiateTemplate(std::string_view text, std::string_view prefix);

// GLSL of `float zeltStored8(float v)` and `vec4 zeltStored8(vec4 v)`: what an RGBA8 target keeps
// of v, as a sampler reads it back (clamped, rounded to the nearest of 256 steps with ties to
// even, scaled back as llvmpipe's sampler does), `vec4 zeltStoredAlpha8(vec4 v)`, v with only
// its alpha so, and `vec4 zeltTexel8(vec4 v)`, zeltStored8(v) that the code reading it takes as
// a texel: it computes the bytes it would from that texel sampled.
std::string_view stored8Function() noexcept;

} // namespace Zelt::Platform
