#include "Platform/Composition/BuiltinShaders.h"

namespace Zelt::Platform {

namespace {

constexpr std::string_view kColorMatrix = R"(
uniform sampler2D inputImage;
uniform vec4 rVector;
uniform vec4 gVector;
uniform vec4 bVector;
uniform vec4 aVector;
uniform vec4 biasVector;
void main() {
    vec4 c = texture(inputImage, texCoord);
    vec4 result = vec4(dot(rVector, c), dot(gVector, c), dot(bVector, c), dot(aVector, c)) + biasVector;
    fragColor = clamp(result, 0.0, 1.0);
}
)";

// Brightness is added, contrast scales around mid-grey, saturation mixes with the BT.709 luma.
constexpr std::string_view kColorControls = R"(
uniform sampler2D inputImage;
uniform float brightness;
uniform float contrast;
uniform float saturation;
void main() {
    vec4 c = texture(inputImage, texCoord);
    vec3 rgb = c.rgb + brightness;
    rgb = (rgb - 0.5) * contrast + 0.5;
    float luma = dot(rgb, vec3(0.2126, 0.7152, 0.0722));
    rgb = mix(vec3(luma), rgb, saturation);
    fragColor = vec4(clamp(rgb, 0.0, 1.0), c.a);
}
)";

// One direction of the separable blur, in render pixels. Sigma 0 means radius / 3; radius 0 with
// a sigma means 3 sigma. Colours are weighted by alpha so that transparent pixels do not darken.
constexpr std::string_view kGaussianBlur = R"(
uniform sampler2D inputImage;
uniform float radius;
uniform float sigma;
uniform vec2 direction;
void main() {
    float s = sigma > 0.0 ? sigma : radius / 3.0;
    int r = int(ceil(radius > 0.0 ? radius : 3.0 * s));
    r = min(r, 100);
    if (r <= 0 || s <= 0.0) {
        fragColor = texture(inputImage, texCoord);
        return;
    }
    vec2 stepSize = direction / RENDERSIZE;
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int i = -r; i <= r; ++i) {
        float w = exp(-float(i * i) / (2.0 * s * s));
        vec4 c = texture(inputImage, texCoord + float(i) * stepSize);
        sum += w * vec4(c.rgb * c.a, c.a);
        total += w;
    }
    sum /= total;
    fragColor = sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a) : vec4(0.0);
}
)";

// Separable blend modes composited source-over with the source's alpha times opacity.
constexpr std::string_view kBlend = R"(
uniform sampler2D inputImage;
uniform sampler2D backgroundImage;
uniform int mode;
uniform float opacity;
vec3 blendColor(vec3 b, vec3 s) {
    if (mode == 1) return b * s;
    if (mode == 2) return b + s - b * s;
    if (mode == 3) return min(b + s, vec3(1.0));
    if (mode == 4) return abs(b - s);
    return s;
}
void main() {
    vec4 s = texture(inputImage, texCoord);
    vec4 b = texture(backgroundImage, texCoord);
    float alphaS = s.a * opacity;
    float alphaB = b.a;
    vec3 mixed = (1.0 - alphaB) * s.rgb + alphaB * blendColor(b.rgb, s.rgb);
    float alpha = alphaS + alphaB * (1.0 - alphaS);
    vec3 premultiplied = alphaS * mixed + (1.0 - alphaS) * alphaB * b.rgb;
    fragColor = alpha > 0.0 ? vec4(premultiplied / alpha, alpha) : vec4(0.0);
}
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

// Keeps the rectangle from `origin` of `size`; the rest is transparent.
constexpr std::string_view kCrop = R"(
uniform sampler2D inputImage;
uniform vec2 origin;
uniform vec2 size;
void main() {
    vec2 hi = origin + size;
    bool inside = all(greaterThanEqual(texCoord, origin)) && all(lessThan(texCoord, hi));
    fragColor = inside ? texture(inputImage, texCoord) : vec4(0.0);
}
)";

constexpr std::string_view kSolid = R"(
uniform vec4 color;
void main() {
    fragColor = color;
}
)";

// startColor at `start`, endColor at `end`, constant beyond both along the line between them.
constexpr std::string_view kLinearGradient = R"(
uniform vec2 start;
uniform vec2 end;
uniform vec4 startColor;
uniform vec4 endColor;
void main() {
    vec2 d = end - start;
    float length2 = dot(d, d);
    float t = length2 > 0.0 ? clamp(dot(texCoord - start, d) / length2, 0.0, 1.0) : 0.0;
    fragColor = mix(startColor, endColor, t);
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

std::string_view builtinShaderSource(PatchClassKind kind) noexcept {
    switch (kind) {
    case PatchClassKind::ColorMatrix:
        return kColorMatrix;
    case PatchClassKind::ColorControls:
        return kColorControls;
    case PatchClassKind::GaussianBlur:
        return kGaussianBlur;
    case PatchClassKind::Blend:
        return kBlend;
    case PatchClassKind::Transform:
        return kTransform;
    case PatchClassKind::Crop:
        return kCrop;
    case PatchClassKind::Solid:
        return kSolid;
    case PatchClassKind::LinearGradient:
        return kLinearGradient;
    case PatchClassKind::VideoInput:
        return kTestPattern;
    case PatchClassKind::Shader:
    case PatchClassKind::Isf:
    case PatchClassKind::Macro:
        break;
    }
    return {};
}

} // namespace Zelt::Platform
