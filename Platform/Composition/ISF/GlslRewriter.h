#pragma once
// Token-level rewriting of ISF shader code for the GLSL 3.30 core profile. Whole identifiers are
// replaced, never parts of longer ones, and comments are left alone:
// - the GLSL 1.20 built-ins that core lacks: gl_FragColor and gl_FragData become outputs of our
//   own, varying becomes in/out, attribute becomes in, texture2D/texture2DRect/... become texture
//   calls; gl_Vertex, gl_ModelViewProjectionMatrix and ftransform() in a vertex shader refer to the
//   full-frame quad;
// - the ISF image functions IMG_PIXEL, IMG_NORM_PIXEL, IMG_THIS_PIXEL, IMG_THIS_NORM_PIXEL and
//   IMG_SIZE, each with its optional bias argument;
// - the version 1 names vv_FragNormCoord and vv_vertShaderInit;
// - identifiers of code written for GLSL 1.20 (a #version below 130, or none and nothing that
//   only 1.30 has: unsigned types and literals, integer operators, texelFetch, ...) that later
//   GLSL versions took as words of their own (a variable "texture", "flat", "filter", ...) get a
//   prefix, and so do names of the header that GLSL reserves.
// #version lines are removed (the caller writes one) and #extension lines collected, since both
// must come before the declarations the caller puts in front.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Platform::Isf {

enum class ShaderStage { Vertex, Fragment };

struct RewrittenSource {
    std::string body;
    int version = 0;                     // number of the #version line, 0 without one
    bool legacy = true;                  // written for GLSL 1.20 (see isLegacy)
    std::vector<std::string> extensions; // the #extension lines, in order
    bool usesFragColor = false;
    bool usesFragData = false;
};

class GlslRewriter {
public:
    // imageNames: the samplers that ISF declares (their size uniforms are "_<name>_imgSize");
    // otherNames: the other names of the header. Header names that GLSL reserves are renamed in
    // the code as glslName() renames their declarations.
    GlslRewriter(ShaderStage stage, std::span<const std::string> imageNames,
                 std::span<const std::string> otherNames = {});

    // firstLine is the line number of source's first line in its file, for messages.
    bool rewrite(std::string_view source, int firstLine, RewrittenSource& out, std::string* error) const;

    // Whether the source is written for GLSL 1.20: a #version line below 130, or none and no word,
    // literal or operator that only GLSL 1.30 and later have.
    static bool isLegacy(std::string_view source, int* version);
    // The identifier under which a name of the ISF header appears in the shader: names that GLSL
    // reserves get the prefix "isf_", so that an input called "input" or a buffer called "half"
    // works.
    static std::string glslName(std::string_view name);

private:
    struct Context;
    bool rewriteRange(std::string_view text, Context& context, std::string& out, std::string* error) const;
    bool rewriteImageCall(std::string_view function, std::string_view text, size_t& pos, Context& context,
                          std::string& out, std::string* error) const;
    bool isImage(std::string_view name) const noexcept;

    ShaderStage mStage;
    std::span<const std::string> mImageNames;
    std::vector<std::string> mRenamedNames;
};

} // namespace Zelt::Platform::Isf
