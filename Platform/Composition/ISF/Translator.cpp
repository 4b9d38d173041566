/*
 * Rewrites the ISF fragment code, and the companion vertex code when there is any, with one
 * GlslRewriter run each, then builds the two complete sources as text around the rewritten bodies.
 * Both rewrites come before any text is written, because the version line has to be the same in
 * both sources and depends on what each of them asked for. Within a source the order is fixed:
 * version and extensions, uniforms, inputs and outputs, then the body.
 */
#include "Platform/Composition/ISF/Translator.h"

#include "Platform/Composition/ISF/GlslRewriter.h"

#include <algorithm>

namespace Zelt::Platform::Isf {
namespace {

// Lowest version either stage is compiled as.
constexpr int kCoreVersion = 330;

void appendUniforms(ShaderStage stage, const ShaderInterface& interface, std::string& out) {
    out += "uniform int PASSINDEX;\n"
           "uniform vec2 RENDERSIZE;\n"
           "uniform float TIME;\n"
           "uniform float TIMEDELTA;\n"
           "uniform vec4 DATE;\n"
           "uniform int FRAMEINDEX;\n";
    for (const auto& uniform : interface.uniforms)
        out += "uniform " + uniform.type + " " + GlslRewriter::glslName(uniform.name) + ";\n";
    for (const auto& image : interface.images) {
        // The size is what IMG_SIZE and IMG_PIXEL read; the rectangle and flip flag are there for
        // shaders that read them directly (images are always whole and upright here).
        out += "uniform sampler2D " + GlslRewriter::glslName(image) + ";\n";
        // These three are spelled with the image's name as given, not through glslName(), so
        // whoever looks up their locations has to build the same spelling.
        out += "uniform vec2 _" + image + "_imgSize;\n";
        out += "uniform vec4 _" + image + "_imgRect;\n";
        out += "uniform bool _" + image + "_flip;\n";
    }
    // Rectangle coordinates count pixels, so they are divided by the texture's size: x = 320 in a
    // texture 640 wide samples at 0.5.
    out +=
        "vec4 isf_texture2DRect(sampler2D s, vec2 c) { return texture(s, c / vec2(textureSize(s, 0))); }\n";
    // A bias exists in fragment shaders only.
    if (stage == ShaderStage::Fragment)
        out += "vec4 isf_texture2DRect(sampler2D s, vec2 c, float bias) {\n"
               "    return texture(s, c / vec2(textureSize(s, 0)), bias);\n"
               "}\n";
}

// Has to come first in an empty source: GLSL wants #version before everything else and #extension
// lines before any declaration.
void appendHeader(int version, const std::vector<std::string>& extensions, std::string& out) {
    out += "#version " + std::to_string(version) + " core\n";
    for (const auto& extension : extensions)
        out += extension + "\n";
}

bool rewrite(ShaderStage stage, const ShaderInterface& interface, std::string_view code, int firstLine,
             RewrittenSource& out, std::string* error) {
    std::vector<std::string> names;
    for (const auto& uniform : interface.uniforms)
        names.push_back(uniform.name);
    GlslRewriter rewriter(stage, interface.images, names);
    std::string message;
    if (rewriter.rewrite(code, firstLine, out, &message)) return true;
    if (error)
        *error = std::string(stage == ShaderStage::Fragment ? "fragment" : "vertex") + " shader, " + message;
    return false;
}

int targetVersion(const RewrittenSource& source) {
    // GLSL ES versions ("#version 100", "300 es") and anything older than 3.30 compile as 3.30.
    return source.version > kCoreVersion && source.version != 300 ? source.version : kCoreVersion;
}

} // namespace

bool Translator::translate(const ShaderInterface& interface, std::string_view fragmentCode,
                           int fragmentFirstLine, std::string_view vertexCode, TranslatedShaders& out,
                           std::string* error) {
    RewrittenSource fragment;
    if (!rewrite(ShaderStage::Fragment, interface, fragmentCode, fragmentFirstLine, fragment, error))
        return false;
    RewrittenSource vertex;
    const bool customVertex = !vertexCode.empty();
    if (customVertex && !rewrite(ShaderStage::Vertex, interface, vertexCode, 1, vertex, error)) return false;
    // The higher of the two wins: a fragment shader asking for 410 beside a generated vertex
    // shader makes both 410.
    const int version =
        std::max(targetVersion(fragment), customVertex ? targetVersion(vertex) : kCoreVersion);

    // The first write to `out`, so a failed rewrite leaves the caller's sources as they were.
    std::string& fs = out.fragment;
    fs.clear();
    appendHeader(version, fragment.extensions, fs);
    appendUniforms(ShaderStage::Fragment, interface, fs);
    fs += "in vec2 isf_FragNormCoord;\n";
    if (fragment.usesFragColor) fs += std::string("out vec4 ") + kFragmentOutput + ";\n";
    if (fragment.usesFragData) fs += "out vec4 isf_FragData[1];\n";
    fs += "#line " + std::to_string(fragmentFirstLine) + "\n";
    fs += fragment.body;
    fs += "\n";

    std::string& vs = out.vertex;
    vs.clear();
    appendHeader(version, vertex.extensions, vs);
    appendUniforms(ShaderStage::Vertex, interface, vs);
    vs += std::string("in vec2 ") + kPositionAttribute + ";\n";
    // The quad's corners run from -1 to 1 and the varying from 0 to 1: corner (-1, 1) gives (0,
    // 1). The macros need isf_position declared above them.
    vs += "out vec2 isf_FragNormCoord;\n"
          "const mat4 isf_ModelViewProjectionMatrix = mat4(1.0);\n"
          "#define isf_Vertex vec4(isf_position, 0.0, 1.0)\n"
          "#define isf_MultiTexCoord0 vec4(isf_position * 0.5 + 0.5, 0.0, 1.0)\n"
          "vec4 isf_ftransform() { return isf_Vertex; }\n"
          "void isf_vertShaderInit() {\n"
          "    gl_Position = isf_Vertex;\n"
          "    isf_FragNormCoord = isf_position * 0.5 + 0.5;\n"
          "}\n";
    if (customVertex) {
        vs += "#line 1\n";
        vs += vertex.body;
        vs += "\n";
    } else {
        vs += "void main() { isf_vertShaderInit(); }\n";
    }
    return true;
}

} // namespace Zelt::Platform::Isf
