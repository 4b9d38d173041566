#include "bench/floor/FloorWideShaders.h"

#include <string_view>
#include <vector>

namespace Zelt::Floor {

namespace {

// A texel's four words are four pixels: unorm(t, shift) is one channel of the four as floats,
// bgra() packs four pixels' channels back into their words. The conversions are the driver's for
// an 8-bit normalized texture and target. For the classic bytes exactly the conversion to float is
// precise: the compiler would otherwise fold its 1 / 255 into the constant the value is multiplied
// by next (the sepia matrix, the YCbCr one, a blur weight) or factor it out of a sum of two taps,
// rounding differently from a sampler's conversion, which it cannot see into.
constexpr std::string_view kWideCommon = R"(#version 330 core
#extension GL_ARB_gpu_shader5 : require
in vec2 texCoord;
layout(location = 0) out uvec4 fragColor;
vec4 unorm(uvec4 t, uint shift) {
    PRECISE vec4 v = vec4((t >> shift) & 0xffu) * (1.0 / 255.0);
    return v;
}
uvec4 unorm8(vec4 v) {
    return uvec4(roundEven(clamp(v, 0.0, 1.0) * 255.0));
}
uvec4 bgra(vec4 r, vec4 g, vec4 b, vec4 a) {
    return unorm8(b) | unorm8(g) << 8u | unorm8(r) << 16u | unorm8(a) << 24u;
}
uvec4 bgr1(vec4 r, vec4 g, vec4 b) {
    return unorm8(b) | unorm8(g) << 8u | unorm8(r) << 16u | 0xff000000u;
}
)";

constexpr std::string_view kWideSepiaOpaque = R"(void main() {
    uvec4 t = raw_here();
    vec4 r = unorm(t, 16u), g = unorm(t, 8u), b = unorm(t, 0u);
    vec3 p0 = sepia * vec3(r.x, g.x, b.x), p1 = sepia * vec3(r.y, g.y, b.y);
    vec3 p2 = sepia * vec3(r.z, g.z, b.z), p3 = sepia * vec3(r.w, g.w, b.w);
    fragColor = bgr1(vec4(p0.r, p1.r, p2.r, p3.r), vec4(p0.g, p1.g, p2.g, p3.g), vec4(p0.b, p1.b, p2.b, p3.b));
}
)";

// The classic program's blend (FloorShaders.cpp) for each pixel.
constexpr std::string_view kWideSepia = R"(vec4 over(vec4 b) {
    vec3 s = min(sepia * b.rgb, 1.0);
    float a = b.a;
    return a > 0.0 ? vec4((s + (1.0 - a) * b.rgb) / (2.0 - a), a * (2.0 - a)) : vec4(0.0);
}
void main() {
    uvec4 t = raw_here();
    vec4 r = unorm(t, 16u), g = unorm(t, 8u), b = unorm(t, 0u), a = unorm(t, 24u);
    vec4 p0 = over(vec4(r.x, g.x, b.x, a.x)), p1 = over(vec4(r.y, g.y, b.y, a.y));
    vec4 p2 = over(vec4(r.z, g.z, b.z, a.z)), p3 = over(vec4(r.w, g.w, b.w, a.w));
    fragColor = bgra(vec4(p0.r, p1.r, p2.r, p3.r), vec4(p0.g, p1.g, p2.g, p3.g), vec4(p0.b, p1.b, p2.b, p3.b),
                     vec4(p0.a, p1.a, p2.a, p3.a));
}
)";

constexpr std::string_view kWideUnpack2vuy = R"(void main() {
    uvec4 t = raw_here(); // x: Cb Y0 Cr Y1 of pixels 0 and 1, y: of pixels 2 and 3
    vec4 cb = unorm(t, 0u), y0 = unorm(t, 8u), cr = unorm(t, 16u), y1 = unorm(t, 24u);
    vec3 p0 = yuv * vec3(y0.x, cb.x, cr.x) + offset, p1 = yuv * vec3(y1.x, cb.x, cr.x) + offset;
    vec3 p2 = yuv * vec3(y0.y, cb.y, cr.y) + offset, p3 = yuv * vec3(y1.y, cb.y, cr.y) + offset;
    fragColor = bgr1(vec4(p0.r, p1.r, p2.r, p3.r), vec4(p0.g, p1.g, p2.g, p3.g), vec4(p0.b, p1.b, p2.b, p3.b));
}
)";

// The name of the texel `offset` away along the pass's axis, and of its channel vectors.
std::string suffix(int offset) {
    if (offset == 0) return "0";
    return (offset < 0 ? "m" : "p") + std::to_string(offset < 0 ? -offset : offset);
}

int floorDivide(int value, int divisor) {
    return value >= 0 ? value / divisor : -((-value + divisor - 1) / divisor);
}

// Channel `c` of the four pixels `shift` pixels to the right of the fragment's four: one texel's
// vector when the shift is whole texels, else components of two.
std::string window(const std::string& c, int shift) {
    if (shift % 4 == 0) return c + "_" + suffix(shift / 4);
    std::string text = "vec4(";
    for (int i = 0; i < 4; ++i) {
        const int pixel = i + shift;
        const int texel = floorDivide(pixel, 4);
        text += (i ? ", " : "") + c + "_" + suffix(texel) + "." + "xyzw"[pixel - 4 * texel];
    }
    return text + ")";
}

// The source texture `name` and `name_here()`, the fragment's own texel of it, and
// `name_across(d)`, the texel d across in its row (clamped to the row's ends).
std::string sourceAccess(const std::string& name, const WideSource& source) {
    if (!source.inPlace)
        return "uniform usampler2D " + name + ";\n#define " + name + "_here() texture(" + name +
               ", texCoord)\n#define " + name + "_across(d) textureOffset(" + name +
               ", texCoord, ivec2(d, 0))\n";
    const std::string last = std::to_string(source.texels - 1);
    return "uniform usamplerBuffer " + name + ";\nuvec4 " + name +
           "_at(int x, int y) {\n    return texelFetch(" + name + ", y * " +
           std::to_string(source.rowTexels) + " + x);\n}\n#define " + name + "_here() " + name +
           "_at(int(gl_FragCoord.x), int(gl_FragCoord.y))\n#define " + name + "_across(d) " + name +
           "_at(clamp(int(gl_FragCoord.x) + (d), 0, " + last + "), int(gl_FragCoord.y))\n";
}

std::string common(WideBytes bytes) {
    std::string text(kWideCommon);
    const std::string_view name = "PRECISE ";
    return text.replace(text.find(name), name.size(), bytes == WideBytes::Exact ? "precise " : "");
}

} // namespace

std::string wideSepiaFragmentShader(bool opaque, WideBytes bytes, const WideSource& source) {
    return common(bytes) + sourceAccess("raw", source) + std::string(sepiaMatrixConstant()) + "\n" +
           std::string(opaque ? kWideSepiaOpaque : kWideSepia);
}

std::string wideUnpack2vuyFragmentShader(int32_t width, int32_t height, WideBytes bytes,
                                         const WideSource& source) {
    return common(bytes) + sourceAccess("raw", source) + yuvConstants(width, height) + "\n" +
           std::string(kWideUnpack2vuy);
}

std::string wideBlurFragmentShader(float blurRadius, bool horizontal, BlurTaps taps, bool opaque,
                                   int32_t texels, WideBytes bytes, const WideSource& frame) {
    // Only the horizontal pass reads the frame; read in place, its taps are fetched from the buffer.
    const bool inPlace = horizontal && frame.inPlace;
    const std::vector<float> weights = blurWeights(blurRadius);
    const int radius = static_cast<int>(weights.size()) - 1;
    // Horizontally the taps of four pixels reach radius pixels beyond them: that many texels
    // rounded up on either side. Vertically every tap is a texel of its own.
    const int reach = horizontal ? (radius + 3) / 4 : radius;
    const std::string last = std::to_string(texels - 1);
    const bool exact = bytes == WideBytes::Exact;
    std::string source = common(bytes);
    source += inPlace ? sourceAccess("image", frame) + "void main() {\n"
                      : "uniform usampler2D image;\nvoid main() {\n";
    if (taps == BlurTaps::Fetched && !inPlace) {
        source += "    ivec2 p = ivec2(gl_FragCoord.xy);\n";
        if (!horizontal) source += "    int last = textureSize(image, 0).y - 1;\n";
    }
    for (int d = -reach; d <= reach; ++d) {
        const std::string name = "t_" + suffix(d);
        std::string texel;
        if (inPlace)
            texel = d == 0 ? "image_here()" : "image_across(" + std::to_string(d) + ")";
        else if (taps == BlurTaps::Fetched)
            texel = d == 0 ? "texelFetch(image, p, 0)"
                    : horizontal
                        ? "texelFetch(image, ivec2(clamp(p.x + " + std::to_string(d) + ", 0, " + last +
                              "), p.y), 0)"
                        : "texelFetch(image, ivec2(p.x, clamp(p.y + " + std::to_string(d) + ", 0, last)), 0)";
        else
            texel = d == 0 ? "texture(image, texCoord)"
                           : "textureOffset(image, texCoord, ivec2(" +
                                 (horizontal ? std::to_string(d) + ", 0" : "0, " + std::to_string(d)) + "))";
        source += "    uvec4 " + name + " = " + texel + ";\n";
        // The sampler (or the clamp) gives the row's end texel for one beyond it; its pixels
        // beyond the row are the row's end pixel repeated.
        if (horizontal && d != 0) {
            const std::string beyond =
                taps == BlurTaps::Fetched && !inPlace
                    ? (d < 0 ? "p.x < " + std::to_string(-d) : "p.x > " + std::to_string(texels - 1 - d))
                    : (d < 0 ? "gl_FragCoord.x < " + std::to_string(-d) + ".0"
                             : "gl_FragCoord.x > " + std::to_string(texels - d) + ".0");
            source += "    if (" + beyond + ") " + name + " = " + name + (d < 0 ? ".xxxx" : ".wwww") + ";\n";
        }
        // Colours are weighted by alpha, as in the classic program, unless the image is opaque:
        // once a texel, shared by the pixels that take it as a tap, or, for the exact bytes, at
        // every tap (below).
        const std::string s = suffix(d);
        const std::string byAlpha = opaque || exact ? "" : " * a_" + s;
        if (!opaque) source += "    vec4 a_" + s + " = unorm(" + name + ", 24u);\n";
        source += "    vec4 r_" + s + " = unorm(" + name + ", 16u)" + byAlpha + ", g_" + s + " = unorm(" +
                  name + ", 8u)" + byAlpha + ", b_" + s + " = unorm(" + name + ", 0u)" + byAlpha + ";\n";
    }
    // The classic program's sums in its order: the centre tap, then each pair of taps summed
    // before its weight multiplies.
    auto tap = [&](const std::string& c, int k) { return horizontal ? window(c, k) : c + "_" + suffix(k); };
    std::vector<std::string> channels{"r", "g", "b"};
    if (!opaque) channels.push_back("a");
    for (const std::string& c : channels) {
        const bool weighed = exact && !opaque && c != "a";
        // The centre tap as w0 * c * a, the weight times the colour first: that gives the classic
        // program's w0 * (c * a) bytes, and w0 * (c * a) written here does not (a byte in about a
        // million moves by 1), so the compiler reorders the one and not the other.
        auto weighedTap = [&](int k) { return tap(c, k) + (weighed ? " * " + tap("a", k) : ""); };
        source += "    vec4 " + c + " = " + glslFloat(weights[0]) + " * " + weighedTap(0) + ";\n";
        for (int k = 1; k <= radius; ++k) {
            // The classic program's sum of two weighed taps is one product added to the other
            // in a fused multiply-add; a product shared by neighbouring pixels is not.
            const std::string pair =
                weighed ? "fma(" + tap(c, k) + ", " + tap("a", k) + ", " + weighedTap(-k) + ")"
                        : tap(c, k) + " + " + tap(c, -k);
            source +=
                "    " + c + " += " + glslFloat(weights[static_cast<size_t>(k)]) + " * (" + pair + ");\n";
        }
    }
    if (opaque) {
        source += "    fragColor = bgr1(r, g, b);\n}\n";
    } else {
        // A sum of no alpha is transparent black; the alpha is then 0 itself.
        source += "    bvec4 some = greaterThan(a, vec4(0.0));\n"
                  "    fragColor = bgra(mix(vec4(0.0), r / a, some), mix(vec4(0.0), g / a, some), "
                  "mix(vec4(0.0), b / a, some), a);\n}\n";
    }
    return source;
}

} // namespace Zelt::Floor
