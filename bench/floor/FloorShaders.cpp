#include "bench/floor/FloorShaders.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace Zelt::Floor {

namespace {

// texCoord is the fragment's place in [0, 1]: sampling the nearest texel there costs llvmpipe
// less than fetching the texel at gl_FragCoord. The triangle, twice the frame's width and height,
// is drawn with a viewport of twice the frame's size, so that it lies inside the clip volume: a
// clipped one is cut in two along the frame's diagonal, and every tile on it is shaded twice.
constexpr std::string_view kVertex = R"(#version 330 core
out vec2 texCoord;
void main() {
    texCoord = vec2(gl_VertexID == 1 ? 2.0 : 0.0, gl_VertexID == 2 ? 2.0 : 0.0);
    gl_Position = vec4(texCoord - 1.0, 0.0, 1.0);
}
)";

constexpr std::string_view kSepiaMatrix =
    "const mat3 sepia = mat3(0.393, 0.349, 0.272, 0.769, 0.686, 0.534, 0.189, 0.168, 0.131);";

// The matrix's result s has the source's alpha a, so the normal blend of s over the source at
// full opacity reduces to (a s + (1 - a) a b) / (a (2 - a)) with alpha a (2 - a): the unit's
// bytes for every alpha, s itself when the source is opaque.
constexpr std::string_view kSepia = R"(#version 330 core
in vec2 texCoord;
uniform sampler2D raw;
SEPIAMATRIX
layout(location = 0) out vec4 fragColor;
void main() {
    vec4 b = texture(raw, texCoord);
    vec3 s = min(sepia * b.rgb, 1.0); // the matrix has no negative entry
    float a = b.a;
    fragColor = a > 0.0 ? vec4((s + (1.0 - a) * b.rgb) / (2.0 - a), a * (2.0 - a)).bgra : vec4(0.0);
}
)";

// The same for an opaque source: alpha 1 makes the blend s itself, and the target clamps.
constexpr std::string_view kSepiaOpaque = R"(#version 330 core
in vec2 texCoord;
uniform sampler2D raw;
SEPIAMATRIX
layout(location = 0) out vec4 fragColor;
void main() {
    fragColor = vec4(sepia * texture(raw, texCoord).rgb, 1.0).bgra;
}
)";

// Video range: the Y, Cb and Cr columns of the conversion to RGB of the texel's values (units over
// 255), and the offsets of black and of zero colour folded into one constant.
constexpr std::string_view kYuvConstants = R"(const mat3 yuv = mat3(YR, YR, YR, 0.0, GCB, BCB, RCR, GCR, 0.0);
const vec3 offset = -(yuv * vec3(16.0 / 255.0, 128.0 / 255.0, 128.0 / 255.0));)";

constexpr std::string_view kUnpack2vuy = R"(#version 330 core
in vec2 texCoord;
uniform sampler2D raw;
YUVCONSTANTS
// The target clamps what falls outside [0, 1].
layout(location = 0) out vec4 fragColor;
void main() {
    // The nearest texel to the fragment's place is its pair's: x / 2 of width / 2 texels.
    vec4 t = texture(raw, vec2(texCoord.x * PAIRSCALE, texCoord.y)); // Cb Y0 Cr Y1
    float y = (int(gl_FragCoord.x) & 1) == 0 ? t.g : t.a;
    fragColor = vec4(yuv * vec3(y, t.r, t.b) + offset, 1.0).bgra;
}
)";

std::string replaced(std::string text, std::string_view name, const std::string& value) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
        text.replace(at, name.size(), value);
    return text;
}

} // namespace

std::string glslFloat(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    std::string result(text);
    if (result.find_first_of(".e") == std::string::npos) result += ".0";
    return result;
}

std::string_view fullFrameVertexShader() noexcept {
    return kVertex;
}

std::string_view sepiaMatrixConstant() noexcept {
    return kSepiaMatrix;
}

std::string sepiaFragmentShader(bool opaque) {
    return replaced(std::string(opaque ? kSepiaOpaque : kSepia), "SEPIAMATRIX", std::string(kSepiaMatrix));
}

std::vector<float> blurWeights(float blurRadius) {
    // Sigma is a third of the radius; the weights are normalised to sum to 1 in double precision.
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

std::string blurFragmentShader(float blurRadius, bool horizontal, BlurTaps taps, bool opaque) {
    const std::vector<float> weights = blurWeights(blurRadius);
    const int radius = static_cast<int>(weights.size()) - 1;
    const std::string axis = horizontal ? "x" : "y";
    std::string source = "#version 330 core\nin vec2 texCoord;\nuniform sampler2D image;\n"
                         "layout(location = 0) out vec4 fragColor;\n";
    // Colours are weighted by alpha, as the unit's blur weights them, so that transparent pixels
    // do not darken. Opaque taps need no weighting, and their sum keeps an alpha of 1 (the weights
    // sum to 1), so only the colours are summed.
    if (opaque)
        source += "vec3 weighed(vec4 c) {\n    return c.rgb;\n}\n";
    else
        source += "vec4 weighed(vec4 c) {\n    return vec4(c.rgb * c.a, c.a);\n}\n";
    source += "void main() {\n";
    // Tap k reads the texel k away along the axis; taps k and -k share a weight, so their sum is
    // weighed once.
    auto tap = [&](int k) {
        if (taps == BlurTaps::Fetched)
            return "weighed(texelFetch(image, " +
                   (k == 0 ? std::string("p")
                           : (horizontal ? "ivec2(clamp(p.x + " + std::to_string(k) + ", 0, last), p.y)"
                                         : "ivec2(p.x, clamp(p.y + " + std::to_string(k) + ", 0, last))")) +
                   ", 0))";
        return "weighed(textureOffset(image, texCoord, ivec2(" +
               (horizontal ? std::to_string(k) + ", 0" : "0, " + std::to_string(k)) + ")))";
    };
    if (taps == BlurTaps::Fetched)
        source +=
            "    ivec2 p = ivec2(gl_FragCoord.xy);\n    int last = textureSize(image, 0)." + axis + " - 1;\n";
    source += std::string("    ") + (opaque ? "vec3" : "vec4") + " sum = " + glslFloat(weights[0]) + " * " +
              tap(0) + ";\n";
    for (int k = 1; k <= radius; ++k)
        source += "    sum += " + glslFloat(weights[static_cast<size_t>(k)]) + " * (" + tap(k) + " + " +
                  tap(-k) + ");\n";
    if (opaque)
        source += "    vec4 result = vec4(sum, 1.0);\n";
    else
        source += "    vec4 result = sum.a > 0.0 ? vec4(sum.rgb / sum.a, sum.a) : vec4(0.0);\n";
    source += horizontal ? "    fragColor = result;\n}\n" : "    fragColor = result.bgra;\n}\n";
    return source;
}

std::string yuvConstants(int32_t width, int32_t height) {
    // The unit's matrix for an image without one of its own: BT.709 for high definition, else
    // BT.601; the same float values its uniform would hold.
    const bool highDefinition = height > 576 || width > 1024;
    const double kr = highDefinition ? 0.2126 : 0.299, kb = highDefinition ? 0.0722 : 0.114;
    const double kg = 1.0 - kr - kb;
    const double y = 255.0 / 219.0, c = 255.0 / 224.0;
    const double rCr = 2.0 * (1.0 - kr) * c, bCb = 2.0 * (1.0 - kb) * c;
    std::string text(kYuvConstants);
    text = replaced(text, "YR", glslFloat(float(y)));
    text = replaced(text, "GCB", glslFloat(float(-kb * bCb / kg)));
    text = replaced(text, "BCB", glslFloat(float(bCb)));
    text = replaced(text, "RCR", glslFloat(float(rCr)));
    text = replaced(text, "GCR", glslFloat(float(-kr * rCr / kg)));
    return text;
}

std::string unpack2vuyFragmentShader(int32_t width, int32_t height) {
    std::string text(kUnpack2vuy);
    // An odd width's last pair holds one pixel.
    text = replaced(text, "texCoord.x * PAIRSCALE",
                    width % 2 == 0 ? "texCoord.x" : "texCoord.x * " + glslFloat(width / (width + 1.0)));
    return replaced(text, "YUVCONSTANTS", yuvConstants(width, height));
}

} // namespace Zelt::Floor
