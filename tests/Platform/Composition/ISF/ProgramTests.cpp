/*
 * Renders small ISF shaders into offscreen outputs and compares the pixels read back with values
 * worked out by hand, which covers translation, passes, inputs, imports and errors end to end.
 * Most tests follow one path: source text is parsed into a document, the document is built into a
 * program, and the program renders a frame context that names the output and its images. Where a
 * failure is expected, the tests call Program::create or render directly and look for fragments of
 * the message, because the fixture's build helper would fail the test. Expected pictures are
 * listed bottom row first, as GL returns them. A tolerance of 1 absorbs rounding to 8 bits, and 0
 * is used where the arithmetic is exact.
 */
#include "Platform/Composition/ISF/Program.h"
#include "Platform/Core/Array.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/GL/GLApi.h"
#include "tests/Platform/Composition/ISF/IsfTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace Zelt::Platform;
using namespace Zelt::Platform::Isf;
using Zelt::Test::isfSource;
using Zelt::Test::ScratchFolder;

namespace {

// Spliced into the header by isfSource. The tests that supply a picture bind it under the same
// name, inputImage.
const char* kImageInput = R"("INPUTS": [{"NAME": "inputImage", "TYPE": "image"}])";

// A 5x3 picture, bottom row first, with no two pixels alike.
std::vector<uint8_t> testPicture() {
    // Red and alpha depend on the column and green on the row, so a flipped, mirrored or shifted
    // result cannot match. The bottom-left pixel is (10, 5, 200, 255) and the top-right one, x 4
    // and y 2, is (170, 165, 40, 227).
    std::vector<uint8_t> pixels;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            pixels.insert(pixels.end(),
                          {static_cast<uint8_t>(40 * x + 10), static_cast<uint8_t>(80 * y + 5),
                           static_cast<uint8_t>(200 - 30 * x - 20 * y), static_cast<uint8_t>(255 - 7 * x)});
    return pixels;
}

// Rows count from the bottom, as in the read-back. With width 5, pixel (4, 2) starts at byte (2 *
// 5 + 4) * 4 = 56. The coordinates are not checked, so they must lie inside the picture.
std::vector<uint8_t> pixelAt(const std::vector<uint8_t>& pixels, int width, int x, int y) {
    const auto start = pixels.begin() + (y * width + x) * 4;
    return {start, start + 4};
}

// A fatal assertion here leaves this helper, not the test that called it. It stops at the first
// byte that differs too much, so a wrong picture gives one message instead of one per byte.
void expectNear(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected, int tolerance,
                const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i)
        ASSERT_LE(std::abs(int(actual[i]) - int(expected[i])), tolerance)
            << what << ": byte " << i << " is " << int(actual[i]) << ", expected " << int(expected[i]);
}

// One colour repeated over the whole picture, for shaders whose result does not depend on the
// position.
std::vector<uint8_t> filled(int width, int height, std::vector<uint8_t> rgba) {
    std::vector<uint8_t> pixels;
    for (int i = 0; i < width * height; ++i)
        pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    return pixels;
}

// Wraps plain numbers as the object array that setInput takes for point and colour inputs.
Ref<Array> numbers(std::initializer_list<double> values) {
    std::vector<Ref<Object>> elements;
    for (double value : values)
        elements.emplace_back(Number::fromDouble(value));
    return Array::create(std::move(elements));
}

class IsfProgramTest : public Zelt::Test::IsfGLTest {};

} // namespace

TEST_F(IsfProgramTest, IdentityFiltersReturnTheirInputUnchangedAndUpright) {
    // Every way of reading the pixel under the fragment must give the same picture.
    const char* bodies[] = {
        "void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage); }",
        "void main() { gl_FragColor = IMG_THIS_NORM_PIXEL(inputImage); }",
        "void main() { gl_FragColor = IMG_NORM_PIXEL(inputImage, isf_FragNormCoord); }",
        "void main() { gl_FragColor = IMG_PIXEL(inputImage, gl_FragCoord.xy); }",
        "void main() { gl_FragColor = IMG_NORM_PIXEL(inputImage, gl_FragCoord.xy / IMG_SIZE(inputImage)); }",
        "void main() { gl_FragColor = texture2D(inputImage, gl_FragCoord.xy / RENDERSIZE); }",
        "void main() { gl_FragColor = texture2DRect(inputImage, gl_FragCoord.xy); }",
        "#version 330\nout vec4 color;\nvoid main() { color = texture(inputImage, isf_FragNormCoord); }",
    };
    const auto picture = testPicture();
    // Input and output have the same size, so each fragment centre falls on a texel centre. Linear
    // filtering then returns the stored texel without blending, which is why the comparison below
    // allows no difference.
    const Texture input = uploadRGBA8(5, 3, picture);
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        auto document = parse(isfSource(kImageInput, body));
        auto program = build(document);
        ASSERT_TRUE(program);
        const Output output = makeOutput(5, 3);
        // The name ties the texture to the input declared in the header.
        const ImageBinding images[] = {{"inputImage", input}};
        FrameContext frame = frameFor(output);
        frame.images = images;
        std::string error;
        // The message is streamed so that a failing body reports why it could not be drawn.
        ASSERT_TRUE(program->render(frame, &error)) << error;
        expectNear(readRGBA8(output), picture, 0, body);
    }
}

TEST_F(IsfProgramTest, APersistentBufferAccumulatesAcrossFramesAndStartsOverWhenTheSizeChanges) {
    // Pass 1 adds 16/255 to what the buffer held; pass 2 shows the buffer.
    auto document = parse(isfSource(R"("PASSES": [{"TARGET": "accum", "PERSISTENT": true}, {}])", R"(
void main() {
    if (PASSINDEX == 0)
        gl_FragColor = vec4(IMG_THIS_PIXEL(accum).rgb + vec3(16.0 / 255.0), 1.0);
    else
        gl_FragColor = IMG_THIS_PIXEL(accum);
})"));
    auto program = build(document);
    ASSERT_TRUE(program);
    // The size matters later: the first five frames use this output, and the buffer is expected to
    // keep its contents as long as the size stays the same.
    const Output output = makeOutput(4, 4);
    for (int frame = 1; frame <= 5; ++frame) {
        std::string error;
        ASSERT_TRUE(program->render(frameFor(output, frame - 1), &error)) << error;
        // One step is exactly 16 of 255, so storing it in 8 bits loses nothing: the levels are 16,
        // 32, 48, 64 and 80.
        const auto level = static_cast<uint8_t>(16 * frame);
        expectNear(readRGBA8(output), filled(4, 4, {level, level, level, 255}), 0,
                   "frame " + std::to_string(frame));
    }
    // A new render size is a new buffer, cleared to transparent black.
    const Output larger = makeOutput(6, 2);
    // The frame index goes on from 4 to 5, so the restart can come only from the new size. A
    // buffer that had kept its contents would show 96 here instead of 16.
    ASSERT_TRUE(program->render(frameFor(larger, 5)));
    expectNear(readRGBA8(larger), filled(6, 2, {16, 16, 16, 255}), 0, "after resize");
    // A second frame at the new size shows that the fresh buffer accumulates as the old one did.
    ASSERT_TRUE(program->render(frameFor(larger, 6)));
    expectNear(readRGBA8(larger), filled(6, 2, {32, 32, 32, 255}), 0, "after resize, second frame");
}

TEST_F(IsfProgramTest, ASinglePassIntoAPersistentTargetIsAlsoTheOutput) {
    // There is no empty closing pass here, so the one pass must both update its buffer and reach
    // the output.
    auto document =
        parse(isfSource(R"("PASSES": [{"TARGET": "feedback", "PERSISTENT": true}])",
                        "void main() { gl_FragColor = IMG_THIS_PIXEL(feedback) + vec4(0.125); }"));
    auto program = build(document);
    ASSERT_TRUE(program);
    const Output output = makeOutput(3, 3);
    for (int frame = 1; frame <= 3; ++frame) {
        ASSERT_TRUE(program->render(frameFor(output, frame - 1)));
        // The shader adds to all four channels, so alpha grows with the colours. An 8-bit buffer
        // rounds at each store: 31.875 becomes 32, then 63.875 becomes 64 and 95.875 becomes 96.
        const auto level = static_cast<uint8_t>(32 * frame); // 0.125 * 255 = 31.875 per frame, rounded
        expectNear(readRGBA8(output), filled(3, 3, {level, level, level, level}), 1,
                   "frame " + std::to_string(frame));
    }
}

TEST_F(IsfProgramTest, FloatTargetsKeepValuesBeyondOne) {
    // Pass 1 writes 2.5 (and -1 in green); pass 2 maps them back into [0, 1].
    const char* body = R"(
void main() {
    if (PASSINDEX == 0) {
        gl_FragColor = vec4(2.5, -1.0, 0.0, 1.0);
    } else {
        vec4 stored = IMG_THIS_PIXEL(data);
        gl_FragColor = vec4(stored.r / 4.0, stored.g + 1.0, 0.0, 1.0);
    }
})";
    // The same shader runs with each list of passes, so the storage of the target is the one thing
    // that differs between cases.
    struct Case {
        const char* passes;
        std::vector<uint8_t> expected;
    };
    // A float target keeps 2.5 and -1, which come back as 2.5 / 4 = 0.625, or 159, and as 0. An
    // 8-bit target has already clamped them to 1 and 0, which come back as 64 and 255. The third
    // case repeats the first for a buffer that is kept between frames.
    const Case cases[] = {
        {R"("PASSES": [{"TARGET": "data", "FLOAT": true}, {}])", {159, 0, 0, 255}}, // 0.625, 0
        {R"("PASSES": [{"TARGET": "data"}, {}])", {64, 255, 0, 255}},               // clamped: 0.25, 1
        {R"("PASSES": [{"TARGET": "data", "FLOAT": true, "PERSISTENT": true}, {}])", {159, 0, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.passes);
        auto program = build(parse(isfSource(c.passes, body)));
        ASSERT_TRUE(program);
        const Output output = makeOutput(2, 2);
        ASSERT_TRUE(program->render(frameFor(output)));
        expectNear(readRGBA8(output), filled(2, 2, c.expected), 1, c.passes);
    }
}

TEST_F(IsfProgramTest, WidthAndHeightExpressionsSizeAPass) {
    // Pass 1 stores its RENDERSIZE; pass 2 shows what pass 1 stored and the size of its target.
    auto document = parse(isfSource(R"j(
        "INPUTS": [{"NAME": "scale", "TYPE": "float", "DEFAULT": 0.5}],
        "PASSES": [{"TARGET": "small", "WIDTH": "floor($WIDTH * $scale)", "HEIGHT": "$HEIGHT / 4", "FLOAT": true},
                   {}])j",
                                    R"(
void main() {
    if (PASSINDEX == 0)
        gl_FragColor = vec4(RENDERSIZE, 0.0, 1.0);
    else
        gl_FragColor = vec4(IMG_NORM_PIXEL(small, vec2(0.5)).xy, IMG_SIZE(small)) / 255.0;
})"));
    // The target is declared FLOAT because the first pass stores its size in pixels, which an
    // 8-bit target would clamp to 1.
    auto program = build(document);
    ASSERT_TRUE(program);
    struct Case {
        double scale;
        int width, height;
        uint8_t smallWidth, smallHeight;
    };
    // The third and fourth cases reach the lower bound. A height of 2 / 4 = 0.5 and a width of
    // floor(8 * 0) = 0 both give a target of one pixel. The second case is the plain one: floor(20
    // * 0.25) = 5 and 12 / 4 = 3.
    const Case cases[] = {{0.5, 16, 8, 8, 2}, {0.25, 20, 12, 5, 3}, {1.0, 7, 2, 7, 1}, {0.0, 8, 8, 1, 2}};
    for (const Case& c : cases) {
        auto scale = Number::fromDouble(c.scale);
        // The same program is used for all cases, so the expressions must be evaluated again when
        // an input or the output size changes.
        ASSERT_TRUE(program->setInput("scale", scale.get()));
        const Output output = makeOutput(c.width, c.height);
        ASSERT_TRUE(program->render(frameFor(output)));
        const auto expected = std::vector<uint8_t>{c.smallWidth, c.smallHeight, c.smallWidth, c.smallHeight};
        // The second pass writes the same value everywhere, so one pixel is enough. Red and green
        // are the RENDERSIZE seen by the first pass, blue and alpha the IMG_SIZE seen by the
        // second, and the two pairs must agree.
        expectNear(pixelAt(readRGBA8(output), c.width, 0, 0), expected, 0,
                   "scale " + std::to_string(c.scale));
    }
}

TEST_F(IsfProgramTest, ALastPassWithItsOwnSizeIsScaledIntoTheOutput) {
    auto program =
        build(parse(isfSource(R"("PASSES": [{"WIDTH": "1", "HEIGHT": "1"}])",
                              "void main() { gl_FragColor = vec4(RENDERSIZE / 255.0, 0.5, 1.0); }")));
    ASSERT_TRUE(program);
    const Output output = makeOutput(3, 2);
    ASSERT_TRUE(program->render(frameFor(output)));
    // The red and green of 1 show that RENDERSIZE was the pass's own 1x1. The size of the output
    // would have given 3 and 2. That single pixel then has to fill all six of the output.
    expectNear(readRGBA8(output), filled(3, 2, {1, 1, 128, 255}), 1, "scaled 1x1 pass");
}

TEST_F(IsfProgramTest, ThisPixelIsTheFragmentsOwnPixelUnscaledAndThisNormPixelStretches) {
    // The 5x3 picture drawn at its own size and at twice its size: IMG_THIS_PIXEL reads the pixel
    // under the fragment (the picture unscaled in the bottom-left corner, its edge beyond), as
    // IMG_PIXEL at gl_FragCoord does; IMG_THIS_NORM_PIXEL stretches the picture over the frame.
    const auto picture = testPicture();
    const Texture input = uploadRGBA8(5, 3, picture);
    struct Case {
        const char* read;
        int width;
        int height;
        bool stretched;
    };
    const Case cases[] = {
        {"IMG_THIS_PIXEL(inputImage)", 5, 3, false},
        {"IMG_THIS_PIXEL(inputImage)", 10, 6, false},
        {"IMG_PIXEL(inputImage, gl_FragCoord.xy)", 10, 6, false},
        {"IMG_THIS_NORM_PIXEL(inputImage)", 5, 3, true},
        {"IMG_THIS_NORM_PIXEL(inputImage)", 10, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.read) + " at " + std::to_string(c.width) + "x" + std::to_string(c.height));
        // Colours are inverted and alpha is kept, so the result cannot be mistaken for a plain
        // copy of the input.
        auto program = build(parse(isfSource(kImageInput, std::string("void main() { vec4 c = ") + c.read +
                                                              "; gl_FragColor = vec4(1.0 - c.rgb, c.a); }")));
        ASSERT_TRUE(program);
        const Output output = makeOutput(c.width, c.height);
        const ImageBinding images[] = {{"inputImage", input}};
        FrameContext frame = frameFor(output);
        frame.images = images;
        ASSERT_TRUE(program->render(frame));
        const auto pixels = readRGBA8(output);
        // Applies the shader's inversion to a pixel of the source picture, leaving alpha alone.
        const auto inverted = [&](int x, int y) {
            auto pixel = pixelAt(picture, 5, x, y);
            for (int k = 0; k < 3; ++k)
                pixel[k] = static_cast<uint8_t>(255 - pixel[k]);
            return pixel;
        };
        // At the picture's own size both ways of reading agree, so the stretched case shares this
        // branch. In the 10x6 frame the coordinates are clamped to the picture: pixel (9, 5) must
        // show picture pixel (4, 2).
        if (!c.stretched || c.width == 5) {
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    expectNear(pixelAt(pixels, c.width, x, y), inverted(std::min(x, 4), std::min(y, 2)), 1,
                               "pixel " + std::to_string(x) + "," + std::to_string(y));
        } else {
            // Stretched, the top-right pixel shows the picture's top-right corner and the middle of
            // the frame a blend from the middle of the picture, not its clamped corner.
            expectNear(pixelAt(pixels, c.width, c.width - 1, c.height - 1), inverted(4, 2), 1, "top-right");
            // Pixel (4, 2) of the stretched frame samples at 0.45 across and about 0.42 up, near
            // the middle of the picture. Read unscaled, the same pixel would show exactly the
            // corner (4, 2), so equality would mean that nothing was stretched.
            EXPECT_NE(pixelAt(pixels, c.width, 4, 2), inverted(4, 2));
        }
    }
}

TEST_F(IsfProgramTest, ATargetThatCannotBeMadeIsRefusedNamingThePassAndWhy) {
    GLint largest = 0;
    // The limit belongs to the driver in use, so the expected messages are put together from it.
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    const std::string side = std::to_string(largest);
    struct Case {
        const char* what;
        const char* pass;
        std::vector<std::string> expected; // substrings of the message; none: it builds
    };
    // A FLOAT pixel takes 16 bytes. 8192 * 8192 * 16 is 1073741824, exactly the most allowed, and
    // builds; one more column makes 1073872896 and is refused. The first two cases need a driver
    // whose largest texture side is above 8192, or clamping would bring them within the limit. The
    // last case builds because its width depends on the render size, which is not known yet.
    const Case cases[] = {
        {"a FLOAT target clamped to the largest texture size",
         R"({"TARGET": "big", "FLOAT": true, "WIDTH": "100000", "HEIGHT": "100000"})",
         {"pass 1 (target 'big')", "FLOAT target of " + side + "x" + side, "at most 1073741824",
          "clamped to the largest texture size"}},
        {"a FLOAT target just beyond the bytes a target may take",
         R"({"TARGET": "big", "FLOAT": true, "WIDTH": "8193", "HEIGHT": "8192"})",
         {"pass 1 (target 'big')", "8193x8192", "takes 1073872896 bytes"}},
        {"a FLOAT target of the most bytes a target may take",
         R"({"TARGET": "big", "FLOAT": true, "WIDTH": "8192", "HEIGHT": "8192"})",
         {}},
        {"a target sized by the render",
         R"({"TARGET": "big", "FLOAT": true, "WIDTH": "$WIDTH * 100000"})",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto document = parse(isfSource(std::string("\"PASSES\": [") + c.pass + ", {}]",
                                        "void main() { gl_FragColor = vec4(1.0); }"));
        ASSERT_TRUE(document);
        std::string error;
        // Called directly, since a null program is the expected result in some of these cases.
        auto program = Program::create(document.get(), &error);
        if (c.expected.empty()) {
            EXPECT_TRUE(program) << error;
        } else {
            EXPECT_FALSE(program);
            for (const auto& expected : c.expected)
                EXPECT_NE(error.find(expected), std::string::npos) << error;
        }
    }

    // A size known only per frame is checked per frame, with the same reason.
    auto program = build(parse(isfSource(
        R"("PASSES": [{"TARGET": "big", "FLOAT": true, "WIDTH": "$WIDTH * 100000", "HEIGHT": "$HEIGHT * 100000"}, {}])",
        "void main() { gl_FragColor = vec4(1.0); }")));
    ASSERT_TRUE(program);
    const Output output = makeOutput(4, 4);
    std::string error;
    // At 4x4 both sides come to 400000 pixels and are clamped to the largest texture size. The
    // refusal therefore comes from render, although the program itself was built.
    EXPECT_FALSE(program->render(frameFor(output), &error));
    EXPECT_NE(error.find("pass 1 (target 'big'): a FLOAT target of " + side + "x" + side + " pixels takes"),
              std::string::npos)
        << error;
}

TEST_F(IsfProgramTest, ImportedPngsAreSampledUpright) {
    ScratchFolder folder;
    // Top row red, green; bottom row blue, white.
    Zelt::Test::writePng(folder.path() / "pic.png", 2, 2,
                         {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    // The import is named by a path relative to the shader file, and both lie in the scratch
    // folder. The colour is multiplied by half the reported width, which is 1 for a picture two
    // pixels wide, so a wrong IMG_SIZE would change the result.
    const auto file = folder.write("show.fs", isfSource(R"("IMPORTED": {"pic": {"PATH": "pic.png"}})",
                                                        "void main() { gl_FragColor = IMG_THIS_PIXEL(pic) * "
                                                        "vec4(vec3(IMG_SIZE(pic).x / 2.0), 1.0); }"));
    std::string error;
    // Loaded from disk instead of through parse, so that the relative path of the import has a
    // folder to start from.
    auto document = Document::createFromFile(file.string(), &error);
    ASSERT_TRUE(document) << error;
    auto program = build(document);
    ASSERT_TRUE(program);
    const Output output = makeOutput(2, 2);
    // No images are bound in the frame: the program has to supply the imported picture itself.
    ASSERT_TRUE(program->render(frameFor(output)));
    // Read back bottom row first: blue, white, then red, green.
    expectNear(readRGBA8(output), {0, 0, 255, 255, 255, 255, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255}, 0,
               "imported picture");
}

TEST_F(IsfProgramTest, Glsl120StyleShadersRunOnTheCoreProfile) {
    const auto picture = testPicture();
    const Texture input = uploadRGBA8(5, 3, picture);
    // The names are chosen to collide. mytexture2D contains the name of a built-in function, so
    // replacing text without regard to whole words would break it, and flat is a keyword in later
    // GLSL. Since flat comes to 0.5 * 2.0 = 1, the picture must return unchanged.
    const char* source = R"(
// Written for GLSL 1.20: no #version, texture2D, gl_FragColor, a varying-free shader with a
// variable called texture and one called flat.
uniform float unused_but_fine;
const float mytexture2D = 0.5;
vec4 sampleAt(vec2 where) { return texture2D(inputImage, where); }
void main() {
    vec4 texture = sampleAt(vv_FragNormCoord);
    float flat = mytexture2D * 2.0;
    gl_FragColor = vec4(texture.rgb * flat, texture.a);
}
)";
    auto program = build(parse(isfSource(kImageInput, source)));
    ASSERT_TRUE(program);
    const Output output = makeOutput(5, 3);
    const ImageBinding images[] = {{"inputImage", input}};
    FrameContext frame = frameFor(output);
    frame.images = images;
    ASSERT_TRUE(program->render(frame));
    expectNear(readRGBA8(output), picture, 0, "1.20 shader");
}

TEST_F(IsfProgramTest, CompanionVertexShadersRun) {
    ScratchFolder folder;
    const char* fragment = "varying vec2 shifted;\nvoid main() { gl_FragColor = vec4(shifted, 0.0, 1.0); }\n";
    struct Case {
        const char* header;
        const char* vertex;
    };
    // The first header gives a version and uses the isf_ names; the second gives none and uses the
    // vv_ names. The header is written out below instead of through isfSource, which would add a
    // version to both.
    const Case cases[] = {
        {R"("ISFVSN": "2")", "varying vec2 shifted;\nvoid main() { isf_vertShaderInit(); shifted = "
                             "vec2(1.0) - isf_FragNormCoord; }\n"},
        {R"("DESCRIPTION": "version 1")", "varying vec2 shifted;\nvoid main() { vv_vertShaderInit(); shifted "
                                          "= vec2(1.0) - vv_FragNormCoord; }\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vertex);
        folder.write("flip.fs", std::string("/*{") + c.header + "}*/\n" + fragment);
        // The vertex shader shares the fragment shader's folder and base name. Nothing else points
        // to it, so the check of hasCustomVertexShader below shows that it was found. Both files
        // are overwritten for the second case.
        folder.write("flip.vs", c.vertex);
        std::string error;
        auto document = Document::createFromFile((folder.path() / "flip.fs").string(), &error);
        ASSERT_TRUE(document) << error;
        ASSERT_TRUE(document->hasCustomVertexShader());
        auto program = build(document);
        ASSERT_TRUE(program);
        const Output output = makeOutput(2, 2);
        ASSERT_TRUE(program->render(frameFor(output)));
        // The varying runs from 0.75 at the bottom-left pixel centre to 0.25 at the top-right one.
        expectNear(readRGBA8(output), {191, 191, 0, 255, 64, 191, 0, 255, 191, 64, 0, 255, 64, 64, 0, 255}, 1,
                   c.vertex);
    }
}

TEST_F(IsfProgramTest, CompileAndLinkFailuresReturnTheLogWithTheLineOfTheFile) {
    // The header takes lines 1-4; the bad statement is on line 7 of the file.
    const std::string source = "/*{\n\"ISFVSN\": \"2\",\n\"INPUTS\": []\n}*/\n"
                               "void main() {\n"
                               "    vec4 c = vec4(1.0);\n"
                               "    c = undefinedThing * 2.0;\n"
                               "    gl_FragColor = c;\n"
                               "}\n";
    // Parsing succeeds, because the mistake is in the GLSL and not in the header. It appears when
    // the program is created.
    auto document = parse(source);
    ASSERT_TRUE(document);
    std::string error;
    EXPECT_FALSE(Program::create(document.get(), &error));
    EXPECT_NE(error.find("fragment shader does not compile"), std::string::npos) << error;
    // The log gives the source string and then the line. Seeing 7 here means that whatever is put
    // in front of the shader does not shift the numbering of the file.
    EXPECT_NE(error.find("0:7("), std::string::npos) << error;
    EXPECT_NE(error.find("undefinedThing"), std::string::npos) << error;

    // A shader without main does not link.
    auto unlinked = parse(isfSource("", "vec4 helper() { return vec4(1.0); }\n"));
    ASSERT_TRUE(unlinked);
    // The code is valid by itself, so it gets through compilation and fails at the later step,
    // with a different message.
    EXPECT_FALSE(Program::create(unlinked.get(), &error));
    EXPECT_NE(error.find("do not link"), std::string::npos) << error;

    // Redeclaring an ISF uniform is the shader's fault, reported by the compiler.
    auto redeclared =
        parse(isfSource("", "uniform float TIME;\nvoid main() { gl_FragColor = vec4(TIME); }\n"));
    // Here too the document parses, and the clash over the name is left for program creation to
    // report.
    ASSERT_TRUE(redeclared);
    EXPECT_FALSE(Program::create(redeclared.get(), &error));
    EXPECT_NE(error.find("TIME"), std::string::npos) << error;
}

TEST_F(IsfProgramTest, InputsTakeTypedValuesAndRefuseOthers) {
    auto document = parse(isfSource(R"("INPUTS": [
        {"NAME": "on", "TYPE": "bool"},
        {"NAME": "flash", "TYPE": "event"},
        {"NAME": "mode", "TYPE": "long", "VALUES": [0, 1, 2], "DEFAULT": 2},
        {"NAME": "level", "TYPE": "float", "DEFAULT": 0.25},
        {"NAME": "where", "TYPE": "point2D", "DEFAULT": [0.5, 0.25]},
        {"NAME": "tint", "TYPE": "color", "DEFAULT": [1, 0, 0, 1]},
        {"NAME": "inputImage", "TYPE": "image"}
    ])",
                                    R"(
void main() {
    float r = on ? 1.0 : 0.0;
    float g = flash ? 1.0 : 0.0;
    float b = float(mode) / 4.0;
    gl_FragColor = vec4(r, g, b, level) * tint + vec4(where, 0.0, 0.0);
})"));
    auto program = build(document);
    ASSERT_TRUE(program);
    const Output output = makeOutput(1, 1);
    // The check inside is non-fatal because a fatal one cannot be used in a lambda that returns a
    // value. Each call renders one frame of the same program, so inputs keep their values between
    // calls.
    const auto renderOne = [&] {
        EXPECT_TRUE(program->render(frameFor(output)));
        return readRGBA8(output);
    };
    // Defaults: r 0, g 0, b 0.5, a 0.25, times red, plus (0.5, 0.25).
    expectNear(renderOne(), {128, 64, 0, 64}, 1, "defaults");

    auto yes = Boolean::create(true);
    auto one = Number::fromInt(1);
    auto full = Number::fromDouble(1.0);
    auto white = numbers({1, 1, 1});
    auto origin = numbers({0, 0});
    // From here each input differs from its default. With a white tint and the point at the
    // origin, the pixel is the four inputs themselves: 1, 1, 1 / 4 and 1.
    EXPECT_TRUE(program->setInput("on", yes.get()));
    EXPECT_TRUE(program->setInput("flash", yes.get()));
    EXPECT_TRUE(program->setInput("mode", one.get()));
    EXPECT_TRUE(program->setInput("level", full.get()));
    EXPECT_TRUE(program->setInput("tint", white.get())); // alpha 1 when left out
    EXPECT_TRUE(program->setInput("where", origin.get()));
    expectNear(renderOne(), {255, 255, 64, 255}, 1, "set");
    // An event lasts one frame.
    expectNear(renderOne(), {255, 0, 64, 255}, 1, "after the event");

    auto text = String::create("1");
    auto three = numbers({1, 2, 3});
    struct Refusal {
        const char* name;
        const Object* value;
    };
    // The pairs cover a wrong type, a wrong number of elements, an image input given a plain
    // value, an unknown name and a null value. A bool is not taken as a float, and a colour needs
    // more than the two elements offered here, though three were accepted above.
    const Refusal refusals[] = {
        {"level", text.get()},   {"level", yes.get()},  {"on", text.get()},     {"mode", white.get()},
        {"where", three.get()},  {"where", full.get()}, {"tint", origin.get()}, {"inputImage", full.get()},
        {"missing", full.get()}, {"level", nullptr},
    };
    for (const Refusal& refusal : refusals)
        EXPECT_FALSE(program->setInput(refusal.name, refusal.value)) << refusal.name;
    // The same pixel as before the refusals, so none of them altered a stored value.
    expectNear(renderOne(), {255, 0, 64, 255}, 1, "refused values change nothing");

    auto level = program->copyInputValue("level");
    ASSERT_TRUE(cast<Number>(level.get()));
    EXPECT_EQ(cast<Number>(level.get())->doubleValue(), 1.0);
    auto tint = program->copyInputValue("tint");
    ASSERT_TRUE(cast<Array>(tint.get()));
    // The colour was set with three elements and is handed back with four, the last being the
    // alpha that was filled in.
    EXPECT_EQ(cast<Array>(tint.get())->count(), 4u);
    EXPECT_EQ(cast<Array>(tint.get())->atAs<Number>(3)->doubleValue(), 1.0);
    // An image input has no value to copy, and neither has a name the shader does not declare;
    // both give null.
    EXPECT_FALSE(program->copyInputValue("inputImage"));
    EXPECT_FALSE(program->copyInputValue("missing"));
}

TEST_F(IsfProgramTest, FrameValuesReachTheShader) {
    auto program = build(parse(isfSource("", R"(
void main() {
    gl_FragColor = vec4(TIME / 4.0, TIMEDELTA * 10.0, float(FRAMEINDEX) / 255.0,
                        (DATE.x - 2000.0) / 100.0 + DATE.y / 1000.0);
})")));
    ASSERT_TRUE(program);
    const Output output = makeOutput(1, 1);
    // The helper supplies the index 9. Time, delta and date are then set by hand to values that
    // come out as easy fractions: 2 / 4 and 0.05 * 10 both give 0.5, or 128.
    FrameContext frame = frameFor(output, 9);
    frame.time = 2.0;
    frame.timeDelta = 0.05;
    frame.date = {2024.f, 5.f, 17.f, 3600.f};
    ASSERT_TRUE(program->render(frame));
    expectNear(readRGBA8(output), {128, 128, 9, 62}, 1, "frame values"); // 0.24 + 0.005 = 0.245

    // The current date cannot be compared exactly, so each part is checked for its range. The
    // order is year, month from 1, day from 1, and seconds since midnight, which stay below 86400.
    const auto now = FrameContext::dateNow();
    EXPECT_GE(now[0], 2024.f);
    EXPECT_GE(now[1], 1.f);
    EXPECT_LE(now[1], 12.f);
    EXPECT_GE(now[2], 1.f);
    EXPECT_LE(now[2], 31.f);
    EXPECT_GE(now[3], 0.f);
    EXPECT_LT(now[3], 86400.f);
}

TEST_F(IsfProgramTest, MissingImagesReadAsTransparentAndAudioAsSilence) {
    auto program = build(parse(isfSource(R"("INPUTS": [
        {"NAME": "inputImage", "TYPE": "image"},
        {"NAME": "wave", "TYPE": "audio", "MAX": 32},
        {"NAME": "spectrum", "TYPE": "audioFFT"}
    ])",
                                         R"(
void main() {
    gl_FragColor = vec4(IMG_NORM_PIXEL(wave, vec2(0.3, 0.5)).r,
                        IMG_SIZE(wave).x / 255.0 + IMG_NORM_PIXEL(spectrum, vec2(0.7, 0.5)).r,
                        IMG_SIZE(spectrum).x / 1024.0,
                        IMG_THIS_PIXEL(inputImage).a + IMG_SIZE(inputImage).y / 255.0);
})")));
    ASSERT_TRUE(program);
    const Output output = makeOutput(2, 1);
    // No images are bound, so all three inputs fall back to substitutes.
    ASSERT_TRUE(program->render(frameFor(output)));
    // Red is 128 because a silent waveform rests at 0.5. Green is the 32 samples asked for by MAX
    // plus a spectrum of 0. Blue is the default sample count over 1024, worked out here in whole
    // numbers, with the tolerance covering the truncation. Alpha is 0 from the missing image plus
    // its height of 1.
    const uint8_t defaultSamples = static_cast<uint8_t>(Program::kDefaultAudioSamples * 255 / 1024);
    expectNear(readRGBA8(output), filled(2, 1, {128, 32, defaultSamples, 1}), 1, "silence");

    // An audio image from the host replaces the silence.
    const Texture loud = uploadRGBA8(4, 1, filled(4, 1, {255, 255, 255, 255}));
    const ImageBinding images[] = {{"wave", loud}};
    FrameContext frame = frameFor(output);
    frame.images = images;
    ASSERT_TRUE(program->render(frame));
    expectNear(readRGBA8(output), filled(2, 1, {255, 4, defaultSamples, 1}), 1, "host audio");
}

TEST_F(IsfProgramTest, RenderRefusesOutputsItCannotDrawInto) {
    auto program = build(parse(isfSource("", "void main() { gl_FragColor = vec4(1.0); }")));
    ASSERT_TRUE(program);
    const Output output = makeOutput(2, 2);
    std::string error;
    // Each refusal starts from a valid frame and changes one field, so the message can be traced
    // to that field.
    FrameContext zero = frameFor(output);
    zero.outputWidth = 0;
    EXPECT_FALSE(program->render(zero, &error));
    EXPECT_NE(error.find("is not drawable"), std::string::npos) << error;
    // Framebuffer 0 of a surfaceless context does not exist.
    FrameContext none = frameFor(output);
    none.outputFramebuffer = 0;
    EXPECT_FALSE(program->render(none, &error));
    EXPECT_NE(error.find("output framebuffer is not drawable"), std::string::npos) << error;

    // This comes last because the program cannot render again once its GL objects are released.
    // The frame itself is valid, so the refusal is due to the program's state.
    program->releaseGL();
    EXPECT_FALSE(program->render(frameFor(output), &error));
    EXPECT_NE(error.find("released"), std::string::npos) << error;
}

TEST_F(IsfProgramTest, ProgramsRefuseToWorkWithoutTheirContext) {
    auto document = parse(isfSource("", "void main() { gl_FragColor = vec4(1.0); }"));
    ASSERT_TRUE(document);
    std::string error;
    // A thread of its own has no context current.
    std::thread([&] { EXPECT_FALSE(Program::create(document.get(), &error)); }).join();
    EXPECT_NE(error.find("no GL context is current"), std::string::npos) << error;

    auto program = build(document);
    ASSERT_TRUE(program);
    const Output output = makeOutput(1, 1);
    // The program was made on the test's thread. Rendering elsewhere must be refused even though
    // its context exists and is current there.
    std::thread([&] { EXPECT_FALSE(program->render(frameFor(output), &error)); }).join();
    EXPECT_NE(error.find("not current on this thread"), std::string::npos) << error;
    // The refused call must leave the program usable on its own thread.
    ASSERT_TRUE(program->render(frameFor(output), &error)) << error;

    EXPECT_FALSE(Program::create(nullptr, &error));
    EXPECT_NE(error.find("no ISF document"), std::string::npos) << error;
}

TEST_F(IsfProgramTest, ChainedTemporaryTargetsReadTheLatestContents) {
    // Three temporary targets rendered in turn, one read by the next, over many frames.
    auto program = build(parse(isfSource(R"("PASSES": [{"TARGET": "a"}, {"TARGET": "b", "WIDTH": "$WIDTH/2"},
                                                    {"TARGET": "a"}, {}])",
                                         R"(
void main() {
    if (PASSINDEX == 0) gl_FragColor = vec4(0.25);
    else if (PASSINDEX == 1) gl_FragColor = IMG_THIS_PIXEL(a) * 2.0;
    else if (PASSINDEX == 2) gl_FragColor = IMG_THIS_PIXEL(b) + IMG_THIS_PIXEL(a);
    else gl_FragColor = IMG_THIS_PIXEL(a);
})")));
    // The third pass reads target a while writing a new version of it, so it must see what the
    // first pass left. The values run 0.25 in a, 0.5 in b, then 0.5 + 0.25 = 0.75 in a, or 191.
    // Target b is half as wide, which makes no difference because each pass writes one flat
    // colour.
    ASSERT_TRUE(program);
    const Output output = makeOutput(4, 4);
    // Only the last of the twenty frames is read back. The targets are not persistent, so its
    // value must be what a single frame would give.
    for (int frame = 0; frame < 20; ++frame)
        ASSERT_TRUE(program->render(frameFor(output, frame)));
    // 0.25 * 2 + 0.25
    expectNear(readRGBA8(output), filled(4, 4, {191, 191, 191, 191}), 1, "chained passes");
}

TEST_F(IsfProgramTest, ShadersWrittenTheWaysPeopleWriteThemCompile) {
    struct Case {
        const char* what;
        const char* header;
        const char* fragment;
        const char* vertex;
    };
    // The cases are judged by whether they build and render, not by their pixels. Each gives the
    // header entries, the fragment code and a vertex shader, where an empty vertex string means
    // the same as leaving that argument out.
    const Case cases[] = {
        {"guarded precision of converted shaders", "",
         "#ifdef GL_ES\nprecision mediump float;\n#endif\n"
         "void main() { vec2 p = gl_FragCoord.xy / RENDERSIZE; gl_FragColor = vec4(p, sin(TIME), 1.0); }",
         ""},
        {"a shader written for 1.50 core", kImageInput,
         "#version 150\nout vec4 fragColor;\nvoid main() { fragColor = texture(inputImage, "
         "isf_FragNormCoord); }",
         ""},
        {"gl_FragData and texture2D on a pass target", R"("PASSES": [{"TARGET": "first"}, {}])",
         "void main() { gl_FragData[0] = PASSINDEX == 0 ? vec4(0.5) : texture2D(first, isf_FragNormCoord); }",
         ""},
        {"an input named like a reserved word", R"("INPUTS": [{"NAME": "filter", "TYPE": "float"},
                                                  {"NAME": "smooth", "TYPE": "bool"}])",
         "void main() { gl_FragColor = vec4(smooth ? filter : 0.0); }", ""},
        {"long, bool, point and colour inputs in expressions", R"("INPUTS": [
            {"NAME": "mode", "TYPE": "long", "VALUES": [0, 1], "LABELS": ["a", "b"]},
            {"NAME": "invert", "TYPE": "bool"}, {"NAME": "centre", "TYPE": "point2D"},
            {"NAME": "tint", "TYPE": "color"}])",
         "void main() {\n  vec4 c = tint * distance(gl_FragCoord.xy, centre);\n"
         "  if (mode == 1) c = c.bgra;\n  if (invert) c.rgb = 1.0 - c.rgb;\n  gl_FragColor = c;\n}",
         ""},
        {"a blur whose vertex shader computes the sample positions",
         R"j("INPUTS": [{"NAME": "inputImage", "TYPE": "image"}, {"NAME": "radius", "TYPE": "float"}],
            "PASSES": [{"TARGET": "half", "WIDTH": "floor($WIDTH/2)", "HEIGHT": "floor($HEIGHT/2)"}, {}])j",
         "varying vec2 left;\nvarying vec2 right;\n"
         "void main() {\n  vec4 a = PASSINDEX == 0 ? IMG_NORM_PIXEL(inputImage, left) : IMG_NORM_PIXEL(half, "
         "left);\n"
         "  vec4 b = PASSINDEX == 0 ? IMG_NORM_PIXEL(inputImage, right) : IMG_NORM_PIXEL(half, right);\n"
         "  gl_FragColor = (a + b) * 0.5;\n}",
         "varying vec2 left;\nvarying vec2 right;\n"
         "void main() {\n  isf_vertShaderInit();\n  vec2 step = vec2(radius, 0.0) / RENDERSIZE;\n"
         "  left = isf_FragNormCoord - step;\n  right = isf_FragNormCoord + step;\n}"},
        {"a version 1 vertex shader with the fixed-function names", "",
         "varying vec2 coord;\nvoid main() { gl_FragColor = vec4(coord, 0.0, 1.0); }",
         "varying vec2 coord;\nvoid main() {\n  gl_Position = ftransform();\n  vv_vertShaderInit();\n"
         "  coord = (gl_ModelViewProjectionMatrix * gl_Vertex).xy * 0.5 + 0.5;\n}"},
        {"unsigned types and literals without a version line", "",
         "void main() {\n  uvec2 cell = uvec2(gl_FragCoord.xy) / 2u;\n"
         "  uvec4 digits = uvec4(cell.x & 1u, cell.y >> 1u, 7u % 3u, 0xFFu);\n"
         "  gl_FragColor = vec4(digits) / 255.0;\n}",
         ""},
        {"helper functions taking samplers", kImageInput,
         "vec4 blurred(sampler2D image, vec2 at) {\n"
         "  return (IMG_NORM_PIXEL(image, at) + IMG_PIXEL(image, at * IMG_SIZE(image))) * 0.5;\n}\n"
         "void main() { gl_FragColor = blurred(inputImage, isf_FragNormCoord); }",
         ""},
    };
    const Texture input = uploadRGBA8(5, 3, testPicture());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto program = build(parse(isfSource(c.header, c.fragment), c.vertex));
        ASSERT_TRUE(program);
        const Output output = makeOutput(4, 4);
        // Bound in each case, including those whose header declares no inputImage, so render must
        // accept a binding that the shader has no use for.
        const ImageBinding images[] = {{"inputImage", input}};
        FrameContext frame = frameFor(output);
        frame.images = images;
        std::string error;
        EXPECT_TRUE(program->render(frame, &error)) << error;
    }
}

TEST_F(IsfProgramTest, TheExampleShadersBuildAndRender) {
    // Counted so that the test cannot pass by finding no shaders, as it would if the examples
    // moved or changed their extension.
    size_t found = 0;
    // Looks at the folder itself and not at its subfolders. The order of entries is unspecified,
    // so the trace below names the file being tried.
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(ZELT_SOURCE_DIR) / "Compositions")) {
        if (entry.path().extension() != ".fs") continue;
        ++found;
        SCOPED_TRACE(entry.path().string());
        std::string error;
        auto document = Document::createFromFile(entry.path().string(), &error);
        // Fatal, so the first example that does not load ends the test and the remaining ones are
        // not tried. A failed render is reported without stopping the loop.
        ASSERT_TRUE(document) << error;
        auto program = build(document);
        ASSERT_TRUE(program);
        const Output output = makeOutput(8, 6);
        // The frame carries no images, so an example with an image input is drawn with the
        // transparent substitute.
        EXPECT_TRUE(program->render(frameFor(output), &error)) << error;
    }
    EXPECT_GT(found, 0u) << "no .fs examples in Compositions/";
}
