#pragma once
// Turns the shader code of an ISF file into complete GLSL 3.30 core sources: a #version line,
// the uniforms that ISF declares (PASSINDEX, RENDERSIZE, TIME, TIMEDELTA, DATE, FRAMEINDEX, one per
// input, a sampler and size uniforms per image), the isf_FragNormCoord varying, the fragment
// output, then the rewritten code under a #line directive so that compile messages name the lines
// of the file. Without a vertex shader of the file's own one is generated; a companion vertex
// shader calls isf_vertShaderInit() (or vv_vertShaderInit()) first.

#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Platform::Isf {

struct ShaderInterface {
    struct Uniform {
        std::string type; // GLSL type ("float", "vec4", ...)
        std::string name; // as in the header
    };
    std::vector<Uniform> uniforms;   // non-sampler inputs
    std::vector<std::string> images; // every sampler: image and audio inputs, targets, imported images
};

struct TranslatedShaders {
    std::string vertex;
    std::string fragment;
};

class Translator {
public:
    // fragmentFirstLine: the line of the file on which fragmentCode starts. vertexCode may be
    // empty (generated). On failure returns false and sets error ("fragment shader, line 12: ...").
    static bool translate(const ShaderInterface& interface, std::string_view fragmentCode,
                          int fragmentFirstLine, std::string_view vertexCode, TranslatedShaders& out,
                          std::string* error);

    // Attribute 0 of the vertex shaders: the corner of the full-frame quad in clip space.
    static constexpr const char* kPositionAttribute = "isf_position";
    // Output 0 of fragment shaders written with gl_FragColor.
    static constexpr const char* kFragmentOutput = "isf_FragColor";
};

} // namespace Zelt::Platform::Isf
