#pragma once
// The separable blur drawn wide (see WideTexels.h): across, from an image uploaded wide, into a
// wide texture between the passes, then up into the wide target. Each fragment blurs the four
// pixels of its texel; across, the taps of all four come from the texels on either side, each
// read once. The sums are those of the blur drawn a pixel a fragment (see BuiltinShaders.h), in
// the same order, and the texture between the passes holds what its RGBA8 target would; the
// compiler may still fuse a multiply and an add where the other program does not, so a byte may
// differ by one.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace Zelt::Platform {

// The across pass: `source` is the GLSL of the image's wide decoder (ImageUploader::
// wideDecoderFunction) with names starting `prefix`, and `pixel` the GLSL of pixel `lane` of the
// words in the variable `texel` (ImageUploader::wideLane) as the blur reads it. The up pass reads
// `uniform usampler2D zeltBetween`. Both read the kernel's weights from `uniform float
// zeltBlurWeights[tapRadius + 1]`, or hold `weights` as constants when they are given. With
// `opaque` the colours are not weighted by alpha.
using WidePixel = std::function<std::string(const std::string& texel, int32_t lane)>;
std::string wideBlurAcrossSource(int32_t tapRadius, std::string_view source, std::string_view prefix,
                                 bool opaque, std::span<const float> weights, const WidePixel& pixel);
std::string wideBlurUpSource(int32_t tapRadius, bool opaque, std::span<const float> weights);

} // namespace Zelt::Platform
