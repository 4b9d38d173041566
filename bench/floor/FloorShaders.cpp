#include "bench/floor/FloorShaders.h"

#include <cmath>
#include <vector>

namespace Zelt::Floor {

namespace {

constexpr std::string_view kVertex = R"(#version 330 core
out vec2 texCoord;
void main() {
    vec2 position = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
    texCoord = position * 0.5 + 0.5;
    gl_Position = vec4(position, 0.0, 1.0);
}
)";

constexpr std::string_view kSepia = R"(#version 330 core
in vec2 texCoord;
uniform sampler2D raw;
const vec4 rVector = vec4(0.393, 0.769, 0.189, 0.0);
const vec4 gVector = vec4(0.349, 0.686, 0.168, 0.0);
const vec4 bVector = vec4(0.272, 0.534, 0.131, 0.0);
const vec4 aVector = vec4(0.0, 0.0, 0.0, 1.0);
const vec4 biasVector = vec4(0.0);
uniform float opacity;
layout(location = 0) out vec4 fragColor;
void main() {
    vec4 b = texelFetch(raw, ivec2(gl_FragCoord.xy), 0);
    vec4 s = clamp(vec4(dot(rVector, b), dot(gVector, b), dot(bVector, b), dot(aVector, b)) + biasVector, 0.0, 1.0);
    float alphaS = s.a * opacity;
    float alphaB = b.a;
    vec3 mixed = (1.0 - alphaB) * s.rgb + alphaB * s.rgb;
    float alpha = alphaS + alphaB * (1.0 - alphaS);
    vec3 premultiplied = alphaS * mixed + (1.0 - alphaS) * alphaB * b.rgb;
    vec4 result = alpha > 0.0 ? vec4(premultiplied / alpha, alpha) : vec4(0.0);
    fragColor = result.bgra;
}
)";

// The separable blur over a fixed number of taps: a constant loop the compiler unrolls, with the
// weights the processor computed.
constexpr std::string_view kBlurHead = R"(#version 330 core
uniform sampler2D image;
uniform vec2 direction;
uniform bool swizzleOut;
layout(location = 0) out vec4 fragColor;
)";

constexpr std::string_view kBlurBody = R"(
void main() {
    vec4 sum = vec4(0.0);
    for (int i = -RADIUS; i <= RADIUS; ++i) {
        ivec2 p = clamp(ivec2(gl_FragCoord.xy) + i * ivec2(direction), ivec2(0), textureSize(image, 0) - 1);
        vec4 c = texelFetch(image, p, 0);
        sum += weights[abs(i)] * vec4(c.rgb * c.a, c.a);
    }
    vec4 result = sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a) : vec4(0.0);
    fragColor = swizzleOut ? result.bgra : result;
}
)";

constexpr std::string_view kUnpack2vuy = R"(#version 330 core
uniform sampler2D raw;
uniform mat3 yuvMatrix;
layout(location = 0) out vec4 fragColor;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 t = texelFetch(raw, ivec2(p.x / 2, p.y), 0) * 255.0; // Cb Y0 Cr Y1
    float y = (p.x & 1) == 0 ? t.g : t.a;
    vec3 rgb = yuvMatrix * vec3(y - 16.0, t.r - 128.0, t.b - 128.0);
    fragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0).bgra;
}
)";

} // namespace

std::string_view fullFrameVertexShader() noexcept {
    return kVertex;
}
std::string_view sepiaFragmentShader() noexcept {
    return kSepia;
}
std::vector<float> blurWeights(float blurRadius) {
    // Sigma is a third of the radius; the weights are normalised to sum to 1.
    const int radius = static_cast<int>(std::ceil(blurRadius));
    const double sigma = blurRadius / 3.0;
    std::vector<double> weights(static_cast<size_t>(radius) + 1);
    double total = 0.0;
    for (int i = 0; i <= radius; ++i) {
        weights[static_cast<size_t>(i)] = std::exp(-double(i) * i / (2.0 * sigma * sigma));
        total += i == 0 ? weights[0] : 2.0 * weights[static_cast<size_t>(i)];
    }
    std::vector<float> result;
    for (const double weight : weights)
        result.push_back(static_cast<float>(weight / total));
    return result;
}

std::string blurFragmentShader(float blurRadius) {
    const int radius = static_cast<int>(std::ceil(blurRadius));
    std::string source(kBlurHead);
    source += "#define RADIUS " + std::to_string(radius) + "\nuniform float weights[" +
              std::to_string(radius + 1) + "];";
    source += kBlurBody;
    return source;
}
std::string_view unpack2vuyFragmentShader() noexcept {
    return kUnpack2vuy;
}

} // namespace Zelt::Floor
