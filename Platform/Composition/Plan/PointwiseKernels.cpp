#include "Platform/Composition/Plan/PointwiseKernels.h"

namespace Zelt::Platform {

namespace {

constexpr std::string_view kColorMatrix = R"(
uniform vec4 $rVector;
uniform vec4 $gVector;
uniform vec4 $bVector;
uniform vec4 $aVector;
uniform vec4 $biasVector;
vec4 $apply(vec4 c) {
    vec4 result = vec4(dot($rVector, c), dot($gVector, c), dot($bVector, c), dot($aVector, c)) + $biasVector;
    return clamp(result, 0.0, 1.0);
}
)";

// Brightness is added, contrast scales around mid-grey, saturation mixes with the BT.709 luma.
constexpr std::string_view kColorControls = R"(
uniform float $brightness;
uniform float $contrast;
uniform float $saturation;
vec4 $apply(vec4 c) {
    vec3 rgb = c.rgb + $brightness;
    rgb = (rgb - 0.5) * $contrast + 0.5;
    float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    rgb = mix(vec3(luma), rgb, $saturation);
    return vec4(clamp(rgb, 0.0, 1.0), c.a);
}
)";

// Separable blend modes composited source-over with the source's alpha times opacity.
constexpr std::string_view kBlend = R"(
uniform int $mode;
uniform float $opacity;
vec3 $blendColor(vec3 b, vec3 s) {
    if ($mode == 1) return b * s;
    if ($mode == 2) return b + s - b * s;
    if ($mode == 3) return min(b + s, vec3(1.0));
    if ($mode == 4) return abs(b - s);
    return s;
}
vec4 $apply(vec4 s, vec4 b) {
    float alphaS = s.a * $opacity;
    float alphaB = b.a;
    // (1 - alphaB) s + alphaB blendColor, written so that it folds to s where the mode is normal.
    vec3 mixed = s.rgb + alphaB * ($blendColor(b.rgb, s.rgb) - s.rgb);
    float alpha = alphaS + alphaB * (1.0 - alphaS);
    vec3 premultiplied = alphaS * mixed + (1.0 - alphaS) * alphaB * b.rgb;
    // x / 1 is x: said so, the compiler drops the division where the alpha folds to 1 (an opaque
    // source at full opacity), which it does not do by itself.
    vec3 straight = alpha == 1.0 ? premultiplied : premultiplied / alpha;
    return alpha > 0.0 ? vec4(straight, alpha) : vec4(0.0);
}
)";

// Keeps the rectangle from `origin` of `size`; the rest is transparent.
constexpr std::string_view kCrop = R"(
uniform vec2 $origin;
uniform vec2 $size;
vec4 $apply(vec4 c) {
    vec2 hi = $origin + $size;
    bool inside = all(greaterThanEqual(texCoord, $origin)) && all(lessThan(texCoord, hi));
    return inside ? c : vec4(0.0);
}
)";

constexpr std::string_view kSolid = R"(
uniform vec4 $color;
vec4 $apply() {
    return $color;
}
)";

// startColor at `start`, endColor at `end`, constant beyond both along the line between them.
constexpr std::string_view kLinearGradient = R"(
uniform vec2 $start;
uniform vec2 $end;
uniform vec4 $startColor;
uniform vec4 $endColor;
vec4 $apply() {
    vec2 d = $end - $start;
    float length2 = dot(d, d);
    float t = length2 > 0.0 ? clamp(dot(texCoord - $start, d) / length2, 0.0, 1.0) : 0.0;
    return mix($startColor, $endColor, t);
}
)";

// A target stores roundEven(clamp(v) * 255); a sampler returns that times the float nearest to
// 1/255 (0x3B808081). The compiler folds that product into the arithmetic of the code that reads
// it (n × (0.9/255) for a matrix's 0.9 × n/255, or a factor drawn out of a sum), which then rounds
// otherwise than with a texel and at a tie writes another byte; zeltTexel8 hides the value behind
// an OR with a uniform that stays at the 0 it holds after linking, so that the code reading it
// computes as with a sampled texel.
constexpr std::string_view kStored8 = R"(
float zeltStored8(float v) {
    return roundEven(clamp(v, 0.0, 1.0) * 255.0) * uintBitsToFloat(0x3B808081u);
}
vec4 zeltStored8(vec4 v) {
    return roundEven(clamp(v, 0.0, 1.0) * 255.0) * uintBitsToFloat(0x3B808081u);
}
vec4 zeltStoredAlpha8(vec4 v) {
    return vec4(v.rgb, zeltStored8(v.a));
}
uniform uint zeltOpaqueZero;
vec4 zeltTexel8(vec4 v) {
    return uintBitsToFloat(floatBitsToUint(zeltStored8(v)) | zeltOpaqueZero);
}
)";

} // namespace

bool isPointwiseClass(PatchClassKind kind) noexcept {
    switch (kind) {
    case PatchClassKind::ColorMatrix:
    case PatchClassKind::ColorControls:
    case PatchClassKind::Blend:
    case PatchClassKind::Crop:
    case PatchClassKind::Solid:
    case PatchClassKind::LinearGradient:
        return true;
    default:
        return false;
    }
}

std::string instantiateTemplate(std::string_view text, std::string_view prefix) {
    std::string result;
    result.reserve(text.size() + 16 * prefix.size());
    for (const char c : text) {
        if (c == '$')
            result += prefix;
        else
            result += c;
    }
    return result;
}

std::string pointwiseKernel(PatchClassKind kind, std::string_view prefix) {
    switch (kind) {
    case PatchClassKind::ColorMatrix:
        return instantiateTemplate(kColorMatrix, prefix);
    case PatchClassKind::ColorControls:
        return instantiateTemplate(kColorControls, prefix);
    case PatchClassKind::Blend:
        return instantiateTemplate(kBlend, prefix);
    case PatchClassKind::Crop:
        return instantiateTemplate(kCrop, prefix);
    case PatchClassKind::Solid:
        return instantiateTemplate(kSolid, prefix);
    case PatchClassKind::LinearGradient:
        return instantiateTemplate(kLinearGradient, prefix);
    default:
        return {};
    }
}

std::span<const float> foldableValues(PatchClassKind kind, std::string_view port) noexcept {
    static constexpr float kOpacities[] = {1.0f, 0.0f};
    static constexpr float kZero[] = {0.0f};
    static constexpr float kOne[] = {1.0f};
    if (kind == PatchClassKind::Blend && port == "opacity") return kOpacities;
    if (kind == PatchClassKind::ColorControls) {
        if (port == "brightness") return kZero;
        if (port == "contrast" || port == "saturation") return kOne;
    }
    return {};
}

std::string pointwiseShaderSource(PatchClassKind kind) {
    if (!isPointwiseClass(kind)) return {};
    std::string source;
    std::string arguments;
    for (const CompositionPort& port : patchClassInputPorts(kind)) {
        if (port.type != CompositionValueType::Image) continue;
        source += "uniform sampler2D " + port.key + ";\n";
        if (!arguments.empty()) arguments += ", ";
        arguments += "texture(" + port.key + ", texCoord)";
    }
    source += pointwiseKernel(kind, "");
    source += "void main() {\n    fragColor = apply(" + arguments + ");\n}\n";
    return source;
}

std::string_view stored8Function() noexcept {
    return kStored8;
}

} // namespace Zelt::Platform
