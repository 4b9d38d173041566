/*
 * Feeds small shader snippets to the rewriter and compares the resulting text exactly, so spacing
 * and line breaks count too. The cases cover renaming GLSL 1.20 built-ins, deciding whether code
 * is legacy, expanding the IMG_ calls into texture lookups, and refusing malformed or deeply
 * nested calls. A rewriter is built from a stage and the image names, then given the source, the
 * number of its first line and a struct that receives the body and the facts found about the code.
 * Refusal tests drive a rewriter directly to read its error.
 */
#include "Platform/Composition/ISF/GlslRewriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zelt::Platform::Isf;

namespace {

// IMG_ calls on these names use a size uniform such as _buffer_imgSize; a name outside the list
// falls back to textureSize(). GLSL 3.30 reserves the word filter, so that entry also exercises
// renaming.
const std::vector<std::string> kImages = {"inputImage", "buffer", "filter"};

struct Case {
    ShaderStage stage;
    const char* source;
    const char* expected;
};

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so do not compile in a
// function that returns a string. After a failed rewrite the caller therefore still compares
// whatever body was left. The struct is new on each call, so a details object passed twice is
// overwritten in full and keeps nothing from the earlier source.
std::string rewritten(ShaderStage stage, const std::string& source, RewrittenSource* details = nullptr) {
    GlslRewriter rewriter(stage, kImages);
    RewrittenSource out;
    std::string error;
    EXPECT_TRUE(rewriter.rewrite(source, 1, out, &error)) << source << ": " << error;
    if (details) *details = out;
    return out.body;
}

} // namespace

TEST(IsfGlslRewriter, RewritesGlsl120BuiltInsAsWholeWordsOnly) {
    constexpr auto F = ShaderStage::Fragment;
    constexpr auto V = ShaderStage::Vertex;
    // The stage decides what varying becomes: an input in a fragment shader, an output in a vertex
    // shader. Some built-ins have a direct 3.30 counterpart, as texture2D has in texture; others,
    // such as gl_FragColor or ftransform(), get an isf_ name that the final shader has to declare.
    // gl_FragCoord and gl_Position still exist in 3.30 and stay.
    const Case cases[] = {
        {F, "gl_FragColor = texture2D(s, uv);", "isf_FragColor = texture(s, uv);"},
        {F, "gl_FragData[0] = vec4(1.0);", "isf_FragData[0] = vec4(1.0);"},
        {F, "varying vec2 uv;", "in vec2 uv;"},
        {V, "varying vec2 uv; attribute vec3 p;", "out vec2 uv; in vec3 p;"},
        {F, "texture2DRect(s, gl_FragCoord.xy)", "isf_texture2DRect(s, gl_FragCoord.xy)"},
        {F, "uniform sampler2DRect r;", "uniform sampler2D r;"},
        {F, "texture2DProj(s, p) + texture2DLod(s, uv, 0.0) + textureCube(c, d)",
         "textureProj(s, p) + textureLod(s, uv, 0.0) + texture(c, d)"},
        // Identifiers that merely contain those words stay as they are.
        {F, "float mytexture2D = my_gl_FragColor + texture2Dx + varying2 + gl_FragColorful;",
         "float mytexture2D = my_gl_FragColor + texture2Dx + varying2 + gl_FragColorful;"},
        // Comments keep their words.
        {F, "// texture2D gl_FragColor\n/* varying */ x", "// texture2D gl_FragColor\n/* varying */ x"},
        // A 1.20 variable named like a word of 3.30 gets a prefix; a call of texture() stays.
        {F, "vec4 texture = texture2D(s, uv); float flat = texture.r; vec4 t = texture (s, uv);",
         "vec4 isf_texture = texture(s, uv); float isf_flat = isf_texture.r; vec4 t = texture (s, uv);"},
        // Numbers with exponents and suffixes are numbers, not names.
        {F, "float a = 1e-5 + 2.0E+3 + 0x1F + 3.0f;", "float a = 1e-5 + 2.0E+3 + 0x1F + 3.0f;"},
        {F, "vv_FragNormCoord", "isf_FragNormCoord"},
        {V, "vv_vertShaderInit(); gl_Position = ftransform() + gl_ModelViewProjectionMatrix * gl_Vertex;",
         "isf_vertShaderInit(); gl_Position = isf_ftransform() + isf_ModelViewProjectionMatrix * "
         "isf_Vertex;"},
        // Macro bodies are rewritten too.
        {F, "#define SAMPLE(s, c) texture2D(s, c)\n", "#define SAMPLE(s, c) texture(s, c)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rewritten(c.stage, c.source), c.expected) << c.source;
}

TEST(IsfGlslRewriter, KeepsNamesOfNewerCodeAndMovesVersionAndExtensionLines) {
    RewrittenSource details;
    const std::string body = rewritten(ShaderStage::Fragment,
                                       "#version 150\n#extension GL_ARB_foo : enable\nflat in vec2 uv;\n"
                                       "out vec4 color;\nvoid main() { color = texture(s, uv); }\n",
                                       &details);
    // Version 150 makes this newer code, so flat stays a qualifier instead of getting a prefix.
    // The shader declares its own output, so usesFragColor is false.
    EXPECT_FALSE(details.legacy);
    EXPECT_EQ(details.version, 150);
    // GLSL wants #extension lines ahead of other code, so they are handed back separately, without
    // their line break, for placing at the top of the final shader.
    EXPECT_EQ(details.extensions, (std::vector<std::string>{"#extension GL_ARB_foo : enable"}));
    EXPECT_FALSE(details.usesFragColor);
    // The two directives leave empty lines so the rest keeps its line numbers.
    EXPECT_EQ(body, "\n\nflat in vec2 uv;\nout vec4 color;\nvoid main() { color = texture(s, uv); }\n");

    // A #version inside a comment must not count: the version is reported as 0 and the code is
    // judged by its contents instead.
    rewritten(ShaderStage::Fragment, "/* #version 400 */ void main() { gl_FragColor = vec4(1.0); }",
              &details);
    EXPECT_TRUE(details.legacy);
    EXPECT_EQ(details.version, 0);
    EXPECT_TRUE(details.usesFragColor);
    rewritten(ShaderStage::Fragment, "#version 120\nvoid main() {}", &details);
    EXPECT_TRUE(details.legacy);
    EXPECT_EQ(details.version, 120);
}

TEST(IsfGlslRewriter, CodeWithoutAVersionLineIsJudgedByWhatItUses) {
    struct VersionCase {
        const char* source;
        bool legacy;
    };
    // The logical operators &&, || and ^^ exist in 1.20 and must not be mistaken for bitwise ones,
    // while a lone & marks newer code. flat and smooth count where they act as qualifiers, as in
    // flat in vec2; as plain variable names they leave the code legacy.
    const VersionCase cases[] = {
        {"void main() { gl_FragColor = texture2D(s, uv); }", true},
        {"void main() { bool b = x > 0.0 && y < 1.0 || z == 2.0 ^^ w; }", true},
        {"uniform float level;\nvoid main() { float texture = 1.0; }", true},
        // Words, literals and operators that only GLSL 1.30 and later have.
        {"void main() { uvec2 d = uvec2(gl_FragCoord.xy); }", false},
        {"void main() { uint n = 3u; }", false},
        {"void main() { float f = float(0xFFu); }", false},
        {"void main() { int bits = n >> 2; }", false},
        {"void main() { int odd = n & 1; }", false},
        {"void main() { int r = n % 10; }", false},
        {"void main() { vec4 t = texelFetch(s, ivec2(0), 0); }", false},
        {"flat in vec2 cell;\nvoid main() {}", false},
        {"smooth out vec2 uv;\nvoid main() {}", false},
        {"void main() { float flat = 1.0; float smooth = flat; }", true},
        // Only in a comment, or only in a preprocessor line's arithmetic: still 1.20.
        {"// uvec2 and 3u and n >> 2\nvoid main() {}", true},
        {"#if (FLAGS & 1) == 1\n#endif\nvoid main() {}", true},
        // A version line decides on its own.
        {"#version 120\nvoid main() { uint n = 3u; }", true},
        {"#version 150\nvoid main() {}", false},
    };
    for (const VersionCase& c : cases) {
        // Starts at a value that is no GLSL version; the loop checks just the returned verdict.
        int version = -1;
        EXPECT_EQ(GlslRewriter::isLegacy(c.source, &version), c.legacy) << c.source;
    }
    // Code judged newer keeps its unsigned types instead of renaming them as names of its own.
    EXPECT_EQ(rewritten(ShaderStage::Fragment, "uvec4 d = uvec4(1u);"), "uvec4 d = uvec4(1u);");
}

TEST(IsfGlslRewriter, ExpandsTheImageFunctions) {
    // Pixel coordinates are divided by the image size because texture() expects the range 0 to 1.
    // The coordinate argument gets brackets of its own, since it may be a sum: a + b must become
    // (a + b) / size, not a + b / size. An optional last argument is passed through as the bias of
    // texture(). Commas inside nested brackets do not split arguments, so vec2(1.0, 2.0) counts as
    // one.
    const Case cases[] = {
        {ShaderStage::Fragment, "IMG_NORM_PIXEL(inputImage, uv)", "texture(inputImage, uv)"},
        {ShaderStage::Fragment, "IMG_NORM_PIXEL(inputImage, uv, 2.0)", "texture(inputImage, uv, 2.0)"},
        {ShaderStage::Fragment, "IMG_PIXEL(buffer, gl_FragCoord.xy)",
         "texture(buffer, (gl_FragCoord.xy) / _buffer_imgSize)"},
        {ShaderStage::Fragment, "IMG_PIXEL( buffer , vec2(1.0, 2.0) , -1.0 )",
         "texture(buffer, (vec2(1.0, 2.0)) / _buffer_imgSize, -1.0)"},
        // The fragment's own pixel, unscaled, is IMG_PIXEL at gl_FragCoord.
        {ShaderStage::Fragment, "IMG_THIS_PIXEL(inputImage)",
         "texture(inputImage, gl_FragCoord.xy / _inputImage_imgSize)"},
        {ShaderStage::Fragment, "IMG_THIS_PIXEL(inputImage, 1.5)",
         "texture(inputImage, gl_FragCoord.xy / _inputImage_imgSize, 1.5)"},
        {ShaderStage::Fragment, "IMG_THIS_NORM_PIXEL(inputImage, 1.5)",
         "texture(inputImage, isf_FragNormCoord, 1.5)"},
        {ShaderStage::Fragment, "IMG_SIZE(inputImage).x", "(_inputImage_imgSize).x"},
        // Nested calls and built-ins inside the arguments.
        {ShaderStage::Fragment, "IMG_PIXEL(buffer, IMG_SIZE(inputImage) * texture2D(m, vec2(0.5)).xy)",
         "texture(buffer, ((_inputImage_imgSize) * texture(m, vec2(0.5)).xy) / _buffer_imgSize)"},
        // An image that is not declared (a macro parameter) asks its texture for its size.
        {ShaderStage::Fragment, "#define P(img) IMG_PIXEL(img, c)\n",
         "#define P(img) texture(img, (c) / vec2(textureSize(img, 0)))\n"},
        {ShaderStage::Fragment, "IMG_SIZE(img)", "(vec2(textureSize(img, 0)))"},
        // A header name that 3.30 reserves is renamed in the code and keeps its size uniform.
        {ShaderStage::Fragment, "IMG_PIXEL(filter, c)", "texture(isf_filter, (c) / _filter_imgSize)"},
        // A call over two lines keeps both lines.
        {ShaderStage::Fragment, "a = IMG_NORM_PIXEL(inputImage,\n uv); b;",
         "a = texture(inputImage, uv)\n; b;"},
        {ShaderStage::Fragment, "int IMG_PIXELS = 1;", "int IMG_PIXELS = 1;"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rewritten(c.stage, c.source), c.expected) << c.source;
}

TEST(IsfGlslRewriter, RefusesBrokenImageCallsWithTheirLine) {
    struct ErrorCase {
        const char* source;
        const char* message;
    };
    const ErrorCase cases[] = {
        {"\n\nx = IMG_PIXEL(inputImage);", "line 12: IMG_PIXEL takes 2 or 3 arguments, not 1"},
        {"x = IMG_SIZE(inputImage, 1.0);", "line 10: IMG_SIZE takes 1 argument, not 2"},
        {"x = IMG_THIS_PIXEL();", "IMG_THIS_PIXEL takes 1 or 2 arguments, not 0"},
        {"x = IMG_NORM_PIXEL(inputImage, uv", "IMG_NORM_PIXEL: missing ')'"},
        {"x = IMG_NORM_PIXEL(inputImage, uv]", "IMG_NORM_PIXEL: unbalanced brackets"},
        {"x = IMG_NORM_PIXEL( , uv)", "IMG_NORM_PIXEL: the image is missing"},
    };
    for (const ErrorCase& c : cases) {
        GlslRewriter rewriter(ShaderStage::Fragment, kImages);
        RewrittenSource out;
        std::string error;
        EXPECT_FALSE(rewriter.rewrite(c.source, 10, out, &error)) << c.source;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.source << "\ngave: " << error;
    }
}

TEST(IsfGlslRewriter, RefusesImageCallsNestedBeyondTheLimitInsteadOfOverflowing) {
    std::string deep;
    // Every level opens one more call, so recursion without a limit could exhaust the stack. The
    // brackets balance, so a missing ')' cannot be the reason for the refusal.
    for (int i = 0; i < 100000; ++i)
        deep += "IMG_SIZE(";
    deep += "inputImage" + std::string(100000, ')');
    GlslRewriter rewriter(ShaderStage::Fragment, kImages);
    RewrittenSource out;
    std::string error;
    EXPECT_FALSE(rewriter.rewrite(deep, 1, out, &error));
    // Cutting the error to 200 characters keeps a failing run readable, should the message quote
    // the huge source.
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error.substr(0, 200);
    // A few levels are fine.
    EXPECT_EQ(rewritten(ShaderStage::Fragment,
                        "IMG_NORM_PIXEL(inputImage, IMG_SIZE(buffer) / IMG_SIZE(inputImage))"),
              "texture(inputImage, (_buffer_imgSize) / (_inputImage_imgSize))");
}

TEST(IsfGlslRewriter, GivesReservedHeaderNamesAPrefix) {
    // Only a whole-word match gets the prefix: texture is renamed, textures is not. The function
    // is static, so declarations can be given the same names as the rewritten body without
    // building a rewriter.
    EXPECT_EQ(GlslRewriter::glslName("amount"), "amount");
    EXPECT_EQ(GlslRewriter::glslName("filter"), "isf_filter");
    EXPECT_EQ(GlslRewriter::glslName("texture"), "isf_texture");
    EXPECT_EQ(GlslRewriter::glslName("textures"), "textures");
    EXPECT_EQ(GlslRewriter::glslName("half"), "isf_half");
    EXPECT_EQ(GlslRewriter::glslName("input"), "isf_input");

    // In the code, those header names follow their declarations, in code of any version.
    const std::vector<std::string> images = {"half"};
    // The third constructor argument takes header names that are not images. Being listed is not
    // enough for a prefix: input is reserved and changes, amount stays.
    const std::vector<std::string> others = {"input", "amount"};
    GlslRewriter rewriter(ShaderStage::Fragment, images, others);
    RewrittenSource out;
    // Version 330 is not legacy, so the renaming here comes from the header lists and not from the
    // treatment of 1.20 code. The size uniform is built from the original name: half becomes
    // isf_half, but its size is _half_imgSize. The removed version line leaves the line break at
    // the start of the expected body.
    ASSERT_TRUE(rewriter.rewrite("#version 330\nc = IMG_PIXEL(half, p) * input * amount;", 1, out, nullptr));
    EXPECT_EQ(out.body, "\nc = texture(isf_half, (p) / _half_imgSize) * isf_input * amount;");
}
