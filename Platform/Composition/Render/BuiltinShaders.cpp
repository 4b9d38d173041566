#include "Platform/Composition/Render/BuiltinShaders.h"

#include "Platform/Composition/Plan/PointwiseKernels.h"
#include "Platform/Composition/Render/ShaderSource.h"

#include <algorithm>
#include <cmath>

namespace Zelt::Platform {

namespace {

// One direction of the separable blur, in render pixels, over a fixed number of taps on either
// side with the weights the processor computed (see blurKernel). The loop has a constant length,
// so the compiler unrolls it; evaluating exp in a loop of unknown length for every pixel costs
// llvmpipe several times as much. Colours are weighted by alpha so that transparent pixels do not
// darken. It reads tap i of its input through zeltBlurTap and writes through zeltBlurResult (see
// gaussianBlurShaderSource).
std::string blurMain(int32_t tapRadius) {
    if (tapRadius <= 0)
        return "void main() {\n    fragColor = zeltBlurResult(zeltBlurTap(0, vec2(0.0)));\n}\n";
    const std::string taps = std::to_string(tapRadius);
    return "uniform float zeltBlurWeights[" + std::to_string(tapRadius + 1) +
           "];\n"
           "void main() {\n"
           "    vec2 stepSize = direction / RENDERSIZE;\n"
           "    vec4 sum = vec4(0.0);\n"
           "    for (int i = -" +
           taps + "; i <= " + taps +
           "; ++i) {\n"
           "        vec4 c = zeltBlurTap(i, stepSize);\n"
           "        sum += zeltBlurWeights[abs(i)] * vec4(c.rgb * c.a, c.a);\n"
           "    }\n"
           "    fragColor = zeltBlurResult(sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a) : vec4(0.0));\n"
           "}\n";
}

// The same for an opaque input: alpha is 1 at every tap, so the colours need no weighting by it
// (the sums are those of blurMain, whose products with an alpha of 1 change nothing).
std::string opaqueBlurMain(int32_t tapRadius) {
    const std::string taps = std::to_string(tapRadius);
    return "uniform float zeltBlurWeights[" + std::to_string(tapRadius + 1) +
           "];\n"
           "void main() {\n"
           "    vec2 stepSize = direction / RENDERSIZE;\n"
           "    vec4 sum = vec4(0.0);\n"
           "    for (int i = -" +
           taps + "; i <= " + taps +
           "; ++i)\n"
           "        sum += zeltBlurWeights[abs(i)] * zeltBlurTap(i, stepSize);\n"
           "    fragColor = zeltBlurResult(sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a) : vec4(0.0));\n"
           "}\n";
}

// The same with every tap written out at a constant texel offset along a constant direction, read
// through a sampler of the nearest texel clamped to the edges: no coordinate arithmetic per tap.
// Offsets reach 7 texels, the least GL promises.
std::string offsetBlurMain(int32_t tapRadius, bool opaque) {
    std::string source = "uniform float zeltBlurWeights[" + std::to_string(tapRadius + 1) + "];\n";
    if (opaque) {
        // Every tap's alpha is 1, so the weighted sum of the alphas is the sum of the weights,
        // each product exact: added in the same order it is the very value the sum over the taps
        // gives, a constant of the program when the weights are. Only the colours are summed.
        source += "void main() {\n"
                  "    const ivec2 step = ivec2(direction);\n"
                  "    float alpha = zeltBlurWeights[0];\n"
                  "    vec3 sum = zeltBlurWeights[0] * zeltBlurTapAt(ivec2(0)).rgb;\n";
        for (int32_t k = 1; k <= tapRadius; ++k) {
            const std::string i = std::to_string(k);
            source += "    alpha += zeltBlurWeights[" + i + "] * 2.0;\n";
            source += "    sum += zeltBlurWeights[" + i + "] * (zeltBlurTapAt(step * " + i +
                      ").rgb + zeltBlurTapAt(step * -" + i + ").rgb);\n";
        }
        return source +
               "    fragColor = zeltBlurResult(alpha > 0.0 ? vec4(sum / alpha, alpha) : vec4(0.0));\n}\n";
    }
    source += "vec4 zeltPremultiplied(vec4 c) {\n    return vec4(c.rgb * c.a, c.a);\n}\n"
              "void main() {\n"
              "    const ivec2 step = ivec2(direction);\n"
              "    vec4 sum = zeltBlurWeights[0] * zeltPremultiplied(zeltBlurTapAt(ivec2(0)));\n";
    for (int32_t k = 1; k <= tapRadius; ++k) {
        const std::string i = std::to_string(k);
        source += "    sum += zeltBlurWeights[" + i + "] * (zeltPremultiplied(zeltBlurTapAt(step * " + i +
                  ")) + zeltPremultiplied(zeltBlurTapAt(step * -" + i + ")));\n";
    }
    return source +
           "    fragColor = zeltBlurResult(sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a) : vec4(0.0));\n}\n";
}

constexpr std::string_view kBlurUniforms = R"(
uniform vec2 direction;
)";

// Taps sampled: the input may have any size.
constexpr std::string_view kBlurTapSampled = R"(
uniform sampler2D inputImage;
vec4 zeltBlurTap(int i, vec2 stepSize) {
    return texture(inputImage, texCoord + float(i) * stepSize);
}
)";

// Taps fetched: for an input of the render size, where every sample above falls on a texel
// centre and so reads that texel (clamped at the edges); the cheaper instruction, the same value.
constexpr std::string_view kBlurTapFetched = R"(
uniform sampler2D inputImage;
vec4 zeltBlurTap(int i, vec2 stepSize) {
    ivec2 p = clamp(ivec2(gl_FragCoord.xy) + i * ivec2(direction), ivec2(0), textureSize(inputImage, 0) - 1);
    return texelFetch(inputImage, p, 0);
}
#define zeltBlurTapAt(offset) textureOffset(inputImage, texCoord, offset)
)";

// Scales, then rotates (degrees, counter-clockwise), about `center`, then moves by `translation`;
// what falls outside the source is transparent.
constexpr std::string_view kTransform = R"(
uniform sampler2D inputImage;
uniform vec2 scale;
uniform float rotation;
uniform vec2 translation;
uniform vec2 center;
void main() {
    if (abs(scale.x) < 1e-6 || abs(scale.y) < 1e-6) {
        fragColor = vec4(0.0);
        return;
    }
    vec2 c = center * RENDERSIZE;
    vec2 q = gl_FragCoord.xy - c - translation * RENDERSIZE;
    float a = radians(rotation);
    q = mat2(cos(a), -sin(a), sin(a), cos(a)) * q;
    vec2 uv = (q / scale + c) / RENDERSIZE;
    bool inside = all(greaterThanEqual(uv, vec2(0.0))) && all(lessThanEqual(uv, vec2(1.0)));
    fragColor = inside ? texture(inputImage, uv) : vec4(0.0);
}
)";

constexpr std::string_view kTestPattern = R"(
const vec3 bars[8] = vec3[8](vec3(0.75), vec3(0.75, 0.75, 0.0), vec3(0.0, 0.75, 0.75), vec3(0.0, 0.75, 0.0),
                             vec3(0.75, 0.0, 0.75), vec3(0.75, 0.0, 0.0), vec3(0.0, 0.0, 0.75), vec3(0.0));
void main() {
    if (texCoord.y < 0.125) {
        float level = min(floor(texCoord.x * 16.0), 15.0);
        fragColor = vec4(vec3(level / 15.0), 1.0);
        return;
    }
    float x = fract(texCoord.x + TIME / 8.0);
    vec3 c = bars[min(int(x * 8.0), 7)];
    float turn = TIME * 1.57079632679;
    vec2 disc = 0.5 * RENDERSIZE + 0.25 * RENDERSIZE.y * vec2(cos(turn), sin(turn));
    if (distance(gl_FragCoord.xy, disc) < RENDERSIZE.y / 16.0) c = vec3(1.0);
    fragColor = vec4(c, 1.0);
}
)";

} // namespace

std::string builtinShaderSource(PatchClassKind kind) {
    switch (kind) {
    case PatchClassKind::Transform:
        return std::string(kTransform);
    case PatchClassKind::VideoInput:
        return std::string(kTestPattern);
    case PatchClassKind::GaussianBlur:
    case PatchClassKind::Shader:
    case PatchClassKind::Isf:
    case PatchClassKind::Macro:
        break;
    default:
        if (isPointwiseClass(kind)) return pointwiseShaderSource(kind);
        break;
    }
    return {};
}

BlurKernel blurKernel(float radius, float sigma) {
    BlurKernel kernel;
    if (!std::isfinite(radius) || !std::isfinite(sigma)) return kernel;
    // Sigma 0 means radius / 3; radius 0 with a sigma means 3 sigma; at most 100 taps.
    const float s = sigma > 0.0f ? sigma : radius / 3.0f;
    const float extent = std::min(std::ceil(radius > 0.0f ? radius : 3.0f * s), 100.0f);
    if (extent <= 0.0f || s <= 0.0f) return kernel;
    kernel.radius = static_cast<int32_t>(extent);
    double total = 0.0;
    std::vector<double> weights(static_cast<size_t>(kernel.radius) + 1);
    for (int32_t i = 0; i <= kernel.radius; ++i) {
        weights[static_cast<size_t>(i)] = std::exp(-double(i) * i / (2.0 * double(s) * s));
        total += i == 0 ? weights[0] : 2.0 * weights[static_cast<size_t>(i)];
    }
    for (const double weight : weights)
        kernel.weights.push_back(static_cast<float>(weight / total));
    return kernel;
}

std::string gaussianBlurShaderSource(BlurTaps taps, bool swapRedBlue, int32_t tapRadius,
                                     std::string_view rawTaps, bool opaque, bool offsetTaps) {
    std::string source(kBlurUniforms);
    switch (taps) {
    case BlurTaps::Sampled:
        source += kBlurTapSampled;
        break;
    case BlurTaps::Fetched:
        source += kBlurTapFetched;
        break;
    case BlurTaps::Raw:
        source += rawTaps;
        break;
    }
    source += swapRedBlue ? "vec4 zeltBlurResult(vec4 c) {\n    return c.bgra;\n}\n"
                          : "vec4 zeltBlurResult(vec4 c) {\n    return c;\n}\n";
    if (offsetTaps && taps != BlurTaps::Sampled && tapRadius > 0 && tapRadius <= kMostOffsetTaps)
        source += offsetBlurMain(tapRadius, opaque);
    else
        source += opaque && tapRadius > 0 ? opaqueBlurMain(tapRadius) : blurMain(tapRadius);
    return source;
}

std::string withBlurConstants(std::string source, std::span<const float> weights, BlurDirection direction) {
    auto replace = [&](const std::string& from, const std::string& to) {
        if (const size_t at = source.find(from); at != std::string::npos) source.replace(at, from.size(), to);
    };
    if (!weights.empty()) {
        const std::string count = std::to_string(weights.size());
        std::string values;
        for (const float weight : weights)
            values += (values.empty() ? "" : ", ") + glslFloatLiteral(weight);
        replace("uniform float zeltBlurWeights[" + count + "];",
                "const float zeltBlurWeights[" + count + "] = float[" + count + "](" + values + ");");
    }
    if (direction != BlurDirection::Uniform)
        replace("uniform vec2 direction;", direction == BlurDirection::Across
                                               ? "const vec2 direction = vec2(1.0, 0.0);"
                                               : "const vec2 direction = vec2(0.0, 1.0);");
    return source;
}

} // namespace Zelt::Platform
