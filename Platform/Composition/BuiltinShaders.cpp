/*
 * Supplies the GLSL fragment shader text of the built-in patch classes: blur, transform and test
 * pattern are constants here, while pointwise classes are passed on to their kernels. The blur is
 * joined from a sampling function, a result function and a shared main, so that a caller can
 * change how pixels are read or written without touching the filter.
 */
#include "Platform/Composition/BuiltinShaders.h"

#include "Platform/Composition/PointwiseKernels.h"

namespace Zelt::Platform {

namespace {

// One direction of the separable blur, in render pixels. Sigma 0 means radius / 3; radius 0 with
// a sigma means 3 sigma. Colours are weighted by alpha so that transparent pixels do not darken.
// It reads its input through zeltBlurSample and writes through zeltBlurResult (see
// gaussianBlurShaderSource).
constexpr std::string_view kGaussianBlur = R"(
uniform float radius;
uniform float sigma;
uniform vec2 direction;
void main() {
    float s = sigma > 0.0 ? sigma : radius / 3.0;
    int r = int(ceil(radius > 0.0 ? radius : 3.0 * s));
    r = min(r, 100);
    if (r <= 0 || s <= 0.0) {
        fragColor = zeltBlurResult(zeltBlurSample(texCoord));
        return;
    }
    vec2 stepSize = direction / RENDERSIZE;
    vec4 sum = vec4(0.0);
    float total = 0.0;
    for (int i = -r; i <= r; ++i) {
        float w = exp(-float(i * i) / (2.0 * s * s));
        vec4 c = zeltBlurSample(texCoord + float(i) * stepSize);
        sum += w * vec4(c.rgb * c.a, c.a);
        total += w;
    }
    sum /= total;
    fragColor = zeltBlurResult(sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a) : vec4(0.0));
}
)";

// Declares the inputImage sampler itself, because kGaussianBlur declares only radius, sigma and
// direction.
constexpr std::string_view kBlurSampleTexture = R"(
uniform sampler2D inputImage;
vec4 zeltBlurSample(vec2 at) {
    return texture(inputImage, at);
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

// At TIME 2 the left edge has x = 0.25 and so shows bars[2], cyan. The min calls keep a rounded-up
// coordinate from reaching level 16 or index 8. The disc is measured in pixels of the height on
// both axes, so it stays round at any aspect ratio.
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
    case PatchClassKind::GaussianBlur:
        return gaussianBlurShaderSource(kBlurSampleTexture, false);
    case PatchClassKind::Transform:
        // The shader goes backwards from each output pixel to its source, undoing translation,
        // rotation and scale in that order. It works in pixels so that rotation does not skew a
        // frame that is not square. With scale 2 about the centre of a frame 100 wide, x = 75
        // gives 25 / 2 + 50 = 62.5. Scales near zero return early, before the division.
        return std::string(kTransform);
    case PatchClassKind::VideoInput:
        return std::string(kTestPattern);
    case PatchClassKind::Shader:
    case PatchClassKind::Isf:
    case PatchClassKind::Macro:
        break;
    default:
        // Pointwise kinds have no cases of their own; a kind that is neither listed nor pointwise
        // ends with the empty string.
        if (isPointwiseClass(kind)) return pointwiseShaderSource(kind);
        break;
    }
    return {};
}

std::string gaussianBlurShaderSource(std::string_view sampleFunction, bool swapRedBlue) {
    // GLSL needs a function declared before its use, so both helpers come ahead of main. Nothing
    // is inserted between the pieces, so sampleFunction must end its own last line.
    std::string source(sampleFunction);
    // The swizzle turns (1, 0.5, 0, 1) into (0, 0.5, 1, 1); alpha keeps its place.
    source += swapRedBlue ? "vec4 zeltBlurResult(vec4 c) {\n    return c.bgra;\n}\n"
                          : "vec4 zeltBlurResult(vec4 c) {\n    return c;\n}\n";
    source += kGaussianBlur;
    return source;
}

std::string_view gaussianBlurTextureSample() noexcept {
    return kBlurSampleTexture;
}

} // namespace Zelt::Platform
