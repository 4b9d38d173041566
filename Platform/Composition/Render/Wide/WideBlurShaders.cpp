#include "Platform/Composition/Render/Wide/WideBlurShaders.h"

#include "Platform/Composition/Render/BuiltinShaders.h"
#include "Platform/Composition/Render/ShaderSource.h"
#include "Platform/Composition/Render/Wide/WideTexels.h"

namespace Zelt::Platform {

namespace {

// Whether `k` texels is a constant offset every GL takes, as for the blur's taps.
constexpr bool takesOffset(int32_t k) noexcept {
    return k >= -kMostOffsetTaps && k <= kMostOffsetTaps;
}

std::string header(int32_t tapRadius, bool opaque, std::span<const float> weights) {
    std::string source = "#version 330 core\nin vec2 texCoord;\nlayout(location = 0) out uvec4 fragColor;\n";
    const std::string count = std::to_string(tapRadius + 1);
    if (tapRadius > 0) {
        if (weights.empty()) {
            source += "uniform float zeltBlurWeights[" + count + "];\n";
        } else {
            std::string values;
            for (const float weight : weights)
                values += (values.empty() ? "" : ", ") + glslFloatLiteral(weight);
            source += "const float zeltBlurWeights[" + count + "] = float[" + count + "](" + values + ");\n";
        }
    }
    source += widePackFunction();
    source += opaque ? "vec4 zeltWeighed(vec4 c) {\n    return c;\n}\n"
                     : "vec4 zeltWeighed(vec4 c) {\n    return vec4(c.rgb * c.a, c.a);\n}\n";
    return source;
}

// The blurred value of one pixel whose taps are the GLSL expressions tap(-r) .. tap(r), summed as
// the blur drawn a pixel a fragment sums them: in pairs from the centre out for kernels of at
// most kMostOffsetTaps taps a side, from -r to r above; an opaque kernel of pairs sums the colours
// alone against the sum of the weights.
template <class Tap>
std::string blurredPixel(int32_t tapRadius, bool opaque, const std::string& name, Tap&& tap) {
    if (tapRadius <= 0) return "    vec4 " + name + " = " + tap(0) + ";\n";
    std::string source;
    if (tapRadius <= kMostOffsetTaps && opaque) {
        source += "    float " + name + "a = zeltBlurWeights[0];\n";
        source += "    vec3 " + name + "s = zeltBlurWeights[0] * " + tap(0) + ".rgb;\n";
        for (int32_t k = 1; k <= tapRadius; ++k) {
            const std::string i = std::to_string(k);
            source += "    " + name + "a += zeltBlurWeights[" + i + "] * 2.0;\n";
            source += "    " + name + "s += zeltBlurWeights[" + i + "] * (" + tap(k) + ".rgb + " + tap(-k) +
                      ".rgb);\n";
        }
        return source + "    vec4 " + name + " = " + name + "a > 0.0 ? vec4(" + name + "s / " + name + "a, " +
               name + "a) : vec4(0.0);\n";
    }
    if (tapRadius <= kMostOffsetTaps) {
        source += "    vec4 " + name + "s = zeltBlurWeights[0] * zeltWeighed(" + tap(0) + ");\n";
        for (int32_t k = 1; k <= tapRadius; ++k) {
            const std::string i = std::to_string(k);
            source += "    " + name + "s += zeltBlurWeights[" + i + "] * (zeltWeighed(" + tap(k) +
                      ") + zeltWeighed(" + tap(-k) + "));\n";
        }
    } else {
        source += "    vec4 " + name + "s = vec4(0.0);\n";
        for (int32_t k = -tapRadius; k <= tapRadius; ++k)
            source += "    " + name + "s += zeltBlurWeights[" + std::to_string(k < 0 ? -k : k) +
                      "] * zeltWeighed(" + tap(k) + ");\n";
    }
    return source + "    vec4 " + name + " = " + name + "s.a > 0.0 ? vec4(" + name + "s.rgb / " + name +
           "s.a, " + name + "s.a) : vec4(0.0);\n";
}

std::string packed() {
    return "    fragColor = uvec4(zeltWidePack(o0), zeltWidePack(o1), zeltWidePack(o2), "
           "zeltWidePack(o3));\n}\n";
}

} // namespace

std::string wideBlurAcrossSource(int32_t tapRadius, std::string_view source, std::string_view prefix,
                                 bool opaque, std::span<const float> weights, const WidePixel& pixel) {
    const std::string p(prefix);
    std::string text = header(tapRadius, opaque, weights) + std::string(source);
    // The texels on either side that hold the taps of the texel's four pixels; one left of the
    // frame repeats its first pixel, one right of it its last (texel edges are the frame's).
    const int32_t side = (tapRadius + kWidePixels - 1) / kWidePixels;
    text += "void main() {\n    ivec2 t = ivec2(gl_FragCoord.xy);\n";
    if (side > 0) text += "    int last = " + p + "lastTexel();\n";
    for (int32_t k = -side; k <= side; ++k) {
        const int32_t n = k + side;
        const std::string word = "w" + std::to_string(n);
        // Sampled at constant offsets, clamped by the sampler, where GL takes the offset.
        text +=
            "    uvec4 " + word + " = " +
            (k == 0           ? p + "here()"
             : takesOffset(k) ? p + "across(" + std::to_string(k) + ")"
                              : p + "fetch(ivec2(clamp(t.x + " + std::to_string(k) + ", 0, last), t.y))") +
            ";\n";
        // Pixel j of the window (0 the first pixel of texel t - side) as a vec4.
        auto q = [&](int32_t lane) { return "q" + std::to_string(kWidePixels * n + lane); };
        for (int32_t lane = 0; lane < kWidePixels; ++lane)
            text += "    vec4 " + q(lane) + " = " + pixel(word, lane) + ";\n";
        if (k == 0) continue;
        // The clamped fetch read the frame's first (or last) texel, whose first (or last) pixel
        // stands for every pixel of this one.
        const int32_t edge = k < 0 ? 0 : kWidePixels - 1;
        text += std::string("    if (t.x ") +
                (k < 0 ? "< " + std::to_string(-k) : "> last - " + std::to_string(k)) + ") {\n";
        for (int32_t lane = 0; lane < kWidePixels; ++lane)
            if (lane != edge) text += "        " + q(lane) + " = " + q(edge) + ";\n";
        text += "    }\n";
    }
    for (int32_t lane = 0; lane < kWidePixels; ++lane) {
        const int32_t centre = kWidePixels * side + lane;
        text += blurredPixel(tapRadius, opaque, "o" + std::to_string(lane),
                             [&](int32_t k) { return "q" + std::to_string(centre + k); });
    }
    return text + packed();
}

std::string wideBlurUpSource(int32_t tapRadius, bool opaque, std::span<const float> weights) {
    std::string text = header(tapRadius, opaque, weights) + "uniform usampler2D zeltBetween;\n" +
                       wideUnpackFunction("zeltBetween_", {2, 1, 0, 3}, false);
    text += "void main() {\n    ivec2 t = ivec2(gl_FragCoord.xy);\n";
    if (tapRadius > 0) text += "    int last = textureSize(zeltBetween, 0).y - 1;\n";
    auto row = [](int32_t k) { return "r" + std::to_string(k < 0 ? -k : k) + (k < 0 ? "m" : "p"); };
    for (int32_t k = -tapRadius; k <= tapRadius; ++k)
        text +=
            "    uvec4 " + row(k) + " = " +
            (k == 0           ? std::string("texture(zeltBetween, texCoord)")
             : takesOffset(k) ? "textureOffset(zeltBetween, texCoord, ivec2(0, " + std::to_string(k) + "))"
                              : "texelFetch(zeltBetween, ivec2(t.x, clamp(t.y + " + std::to_string(k) +
                                    ", 0, last)), 0)") +
            ";\n";
    for (int32_t lane = 0; lane < kWidePixels; ++lane)
        text += blurredPixel(tapRadius, opaque, "o" + std::to_string(lane), [&](int32_t k) {
            return "zeltBetween_unpack(" + row(k) + "." + kWideLanes[lane] + ")";
        });
    return text + packed();
}

} // namespace Zelt::Platform
