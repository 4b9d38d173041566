// Rendering: the built-in classes on known pictures with hand-computed results, Shader and ISF
// patches, orientation, reloading, and every example composition.

#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Core/Number.h"
#include "Platform/Core/String.h"
#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContextGuard.h"
#include "tests/Platform/Composition/CompositionTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace Zelt::Platform;
using namespace Zelt::Test;
using ::testing::HasSubstr;

namespace {

// Builds the Array form in which these tests pass colours and vectors to setValueForInputKey.
// Components are fractions of full intensity, so byte values must be divided by 255 first, as the
// blend test does.
Ref<Array> numbers(std::initializer_list<double> values) {
    std::vector<Ref<Object>> elements;
    for (double v : values)
        elements.push_back(Number::fromDouble(v));
    return Array::create(std::move(elements));
}

// Compares channel by channel with an inclusive tolerance, alpha included. The default of one step
// absorbs rounding to 8 bits: 200 * 100 / 255 is 78.4, and 77, 78 and 79 all pass against 78.
bool near(const Rgba& got, const Rgba& want, int tolerance = 1) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance && std::abs(got.a - want.a) <= tolerance;
}

std::string describe(const Rgba& c) {
    return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b) + " " +
           std::to_string(c.a);
}

// A macro rather than a function, so that a failure is reported at the line of the test. A braced
// Rgba needs parentheses of its own, since the preprocessor splits arguments at commas inside
// braces. Both arguments are evaluated again for the message when the check fails, so a render
// call written inside them then runs a second time.
#define EXPECT_RGBA_NEAR(got, want)                                                                          \
    EXPECT_TRUE(near(got, want)) << "got " << describe(got) << ", want " << describe(want)

// Fixture for the tests below: make or makeFrom loads a composition, the test sets its inputs, and
// render draws one frame and returns the pixels. The renderer outlives each call to render, so
// input values and the frame count carry over from one frame to the next within a test.
class CompositionRendering : public BalancedTest {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests use testContext()
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(testContext()) << "no GL context"; }

    // A failed load is recorded with its error text, but the null reference is still returned.
    // Callers therefore need their own ASSERT_TRUE before they dereference the result.
    Ref<CompositionRenderer> make(const std::string& path) {
        std::string error;
        auto renderer = CompositionRenderer::create(testContext(), testPixelFormat(), path, &error);
        EXPECT_TRUE(renderer) << error;
        return renderer;
    }
    // Uses the same file name on each call, so a test that needs two compositions on disk at once
    // must write one of them under another name.
    Ref<CompositionRenderer> makeFrom(const std::string& text) {
        return make(mFolder.write("test.tessel", text));
    }

    // Renders one frame into a drawable of the given size and reads it back.
    std::vector<uint8_t> render(CompositionRenderer& renderer, uint32_t width, uint32_t height,
                                double time = 0.0) {
        // The drawable lives only for this call, so the pixels have to be read before returning,
        // and once render is done the context has no drawable from it.
        Drawable drawable(width, height);
        EXPECT_TRUE(drawable.attached());
        // EXPECT and not ASSERT, because GoogleTest's fatal assertions only work in functions that
        // return void. After a failed frame the pixels are still read, so further mismatches may
        // follow the first message.
        EXPECT_TRUE(renderer.renderAtTime(time, nullptr)) << renderer.lastError();
        return drawable.readBGRA();
    }

    // Holds the compositions and shader files a test writes; files a composition refers to by
    // relative path are placed here as well.
    TempFolder mFolder;
};

// The shared start of a one-patch image filter. It ends in a comma, so the caller has to add an
// opening brace before it and a "patches" member after it, and the patch must have the id "p" for
// the output to find it.
constexpr const char* kFilterHead = R"("inputs": [{"key": "inputImage", "type": "image"}],
    "outputs": [{"key": "outputImage", "source": "p.outputImage"}],)";

TEST_F(CompositionRendering, ColorMatrixGivesHandComputedValues) {
    struct Case {
        const char* name;
        const char* patch;
        Rgba input;
        Rgba expected;
    };
    // Worked in byte values, where an offset of 0.2 is 51. First case: red is 100/2 + 51 = 101,
    // green is (200 + 40)/4 = 60, and alpha becomes 255 whatever came in. Second: green is 100 +
    // 51 = 151, and the colours are not scaled by the alpha of 128. Third: red is 2 * 200, clamped
    // to 255, green is the bias alone, 0.4 * 255 = 102, and the vectors left out for blue and
    // alpha act as identity rows.
    const Case cases[] = {
        // R' = G/2 + 0.2, G' = (R + B)/4, B' = B, A' = 1 (a 4x5 matrix, offsets in the fifth column).
        {"4x5",
         R"({"id": "p", "class": "ColorMatrix", "inputs": {"inputImage": "@inputImage"},
                    "matrix": [0, 0.5, 0, 0, 0.2,  0.25, 0, 0.25, 0, 0,  0, 0, 1, 0, 0,  0, 0, 0, 0, 1]})",
         {200, 100, 40, 128},
         {101, 60, 40, 255}},
        // Red and blue swapped, green lifted by 0.2, alpha kept (4x4 and an offset).
        {"4x4 and offset",
         R"({"id": "p", "class": "ColorMatrix", "inputs": {"inputImage": "@inputImage"},
                    "matrix": [0, 0, 1, 0,  0, 1, 0, 0,  1, 0, 0, 0,  0, 0, 0, 1], "offset": [0, 0.2, 0, 0]})",
         {200, 100, 40, 128},
         {40, 151, 200, 128}},
        // Vectors as inputs; results clamp to 1.
        {"vectors",
         R"({"id": "p", "class": "ColorMatrix", "inputs": {"inputImage": "@inputImage",
                    "rVector": [2, 0, 0, 0], "gVector": [0, 0, 0, 0], "biasVector": [0, 0.4, 0, 0]}})",
         {200, 100, 40, 255},
         {255, 102, 40, 255}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto renderer = makeFrom(std::string("{") + kFilterHead + "\"patches\": [" + c.patch + "]}");
        ASSERT_TRUE(renderer);
        // The image has the size of the frame, so each pixel maps to exactly one pixel and no
        // filtering disturbs the computed values.
        auto image = makeBGRA(3, 2, [&](int, int) { return c.input; });
        ASSERT_TRUE(renderer->setValueForInputKey(image.get(), "inputImage"));
        const auto pixels = render(*renderer, 3, 2);
        // Two opposite corners of the 3 x 2 frame, to show that the whole frame is covered and not
        // just the start of it.
        EXPECT_RGBA_NEAR(pixelAt(pixels, 3, 0, 0), c.expected);
        EXPECT_RGBA_NEAR(pixelAt(pixels, 3, 2, 1), c.expected);
    }
}

// The red row comes from a published input instead of a constant. The default [0, 0.5, 0, 0] gives
// red = 100/2 = 50; after the change to [0.5, 0, 0, 0] it is 200/2 = 100. The same renderer draws
// both frames, so a new value has to take effect without reloading. Green and blue keep their
// identity rows throughout.
TEST_F(CompositionRendering, ColorMatrixVectorsFollowPublishedInputs) {
    auto renderer = makeFrom(R"({"inputs": [{"key": "inputImage", "type": "image"},
                                            {"key": "red", "type": "color", "default": [0, 0.5, 0, 0]}],
        "patches": [{"id": "p", "class": "ColorMatrix", "inputs": {"inputImage": "@inputImage", "rVector": "@red"}}],
        "outputs": [{"key": "outputImage", "source": "p.outputImage"}]})");
    ASSERT_TRUE(renderer);
    auto image = makeBGRA(2, 2, [](int, int) { return Rgba{200, 100, 40, 255}; });
    ASSERT_TRUE(renderer->setValueForInputKey(image.get(), "inputImage"));
    EXPECT_RGBA_NEAR(pixelAt(render(*renderer, 2, 2), 2, 1, 1), (Rgba{50, 100, 40, 255}));
    ASSERT_TRUE(renderer->setValueForInputKey(numbers({0.5, 0, 0, 0}).get(), "red"));
    EXPECT_RGBA_NEAR(pixelAt(render(*renderer, 2, 2), 2, 1, 1), (Rgba{100, 100, 40, 255}));
}

// The colours in the JSON are byte values over 255: 0.784313725 is 200/255 and 0.980392157 is
// 250/255. Both layers are Solid patches, so the test needs no input image.
TEST_F(CompositionRendering, BlendModesOnKnownColours) {
    auto renderer = makeFrom(R"({
        "inputs": [{"key": "mode", "type": "string", "default": "normal"},
                   {"key": "opacity", "type": "number", "default": 1, "min": 0, "max": 1},
                   {"key": "front", "type": "color", "default": [0.784313725, 0.392156863, 0, 1]}],
        "patches": [
            {"id": "fore", "class": "Solid", "inputs": {"color": "@front"}},
            {"id": "back", "class": "Solid", "inputs": {"color": [0.392156863, 0.588235294, 0.980392157, 1]}},
            {"id": "p", "class": "Blend", "inputs": {"inputImage": "fore.outputImage",
                "backgroundImage": "back.outputImage", "mode": "@mode", "opacity": "@opacity"}}],
        "outputs": [{"key": "outputImage", "source": "p.outputImage"}]})");
    ASSERT_TRUE(renderer);
    struct Case {
        const char* mode;
        double opacity;
        Rgba front;
        Rgba expected; // front (200, 100, 0) over back (100, 150, 250)
    };
    // Worked for red, 200 over 100: multiply is 200 * 100 / 255 = 78, screen is 255 - 55 * 155 /
    // 255 = 222, add is 300 clamped to 255, and difference is 100. Opacity mixes the blended
    // result with the back: multiply at 0.5 gives (78.4 + 100) / 2 = 89.
    const Case cases[] = {
        {"normal", 1.0, {200, 100, 0, 255}, {200, 100, 0, 255}},
        {"multiply", 1.0, {200, 100, 0, 255}, {78, 59, 0, 255}},
        {"screen", 1.0, {200, 100, 0, 255}, {222, 191, 250, 255}},
        {"add", 1.0, {200, 100, 0, 255}, {255, 250, 250, 255}},
        {"difference", 1.0, {200, 100, 0, 255}, {100, 50, 250, 255}},
        {"normal", 0.5, {200, 100, 0, 255}, {150, 125, 125, 255}},
        {"multiply", 0.5, {200, 100, 0, 255}, {89, 104, 125, 255}},
        {"difference", 1.0, {200, 100, 0, 0}, {100, 150, 250, 255}},   // a transparent front leaves the back
        {"no such mode", 1.0, {200, 100, 0, 255}, {200, 100, 0, 255}}, // reads as normal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " at " + std::to_string(c.opacity));
        // One renderer serves all the cases, so each case sets all three inputs; a value left out
        // would be carried over from the case before.
        ASSERT_TRUE(renderer->setValueForInputKey(String::create(c.mode).get(), "mode"));
        ASSERT_TRUE(renderer->setValueForInputKey(Number::fromDouble(c.opacity).get(), "opacity"));
        ASSERT_TRUE(renderer->setValueForInputKey(
            numbers({c.front.r / 255.0, c.front.g / 255.0, c.front.b / 255.0, c.front.a / 255.0}).get(),
            "front"));
        EXPECT_RGBA_NEAR(pixelAt(render(*renderer, 4, 4), 4, 2, 1), c.expected);
    }
}

// Fixes the row order of the readback: row 0 is the top of the picture. A ramp over the full
// height, sampled at pixel centres, gives about 16.5/17 * 255 = 247 in the top row and 0.5/17 *
// 255 = 7 in the bottom one, hence the limits 240 and 15.
TEST_F(CompositionRendering, AGradientFromBlackAtTheBottomComesBackWhiteRowFirst) {
    auto renderer = makeFrom(R"({"patches": [{"id": "p", "class": "LinearGradient"}],
                                 "outputs": [{"key": "outputImage", "source": "p.outputImage"}]})");
    ASSERT_TRUE(renderer);
    const auto pixels = render(*renderer, 17, 17);
    EXPECT_GT(pixelAt(pixels, 17, 8, 0).r, 240);
    EXPECT_LT(pixelAt(pixels, 17, 8, 16).r, 15);
    // The decrease must be strict from row to row, which also catches a ramp that has the right
    // ends but flat or reversed stretches. One row is worth about 255/17 = 15 steps.
    for (uint32_t y = 1; y < 17; ++y)
        EXPECT_LT(pixelAt(pixels, 17, 3, y).g, pixelAt(pixels, 17, 3, y - 1).g);
}

// Patches with neutral settings must return the input picture: most are left at their defaults,
// the blur has radius 0, the shader copies its texture, and the Macro hands the picture to an
// inner Transform and back out through its published keys.
TEST_F(CompositionRendering, PassThroughPatchesKeepThePictureExactly) {
    const char* patches[] = {
        R"({"id": "p", "class": "Shader", "inputs": {"inputImage": "@inputImage"},
            "source": "uniform sampler2D inputImage; void main() { fragColor = texture(inputImage, texCoord); }"})",
        R"({"id": "p", "class": "Transform", "inputs": {"inputImage": "@inputImage"}})",
        R"({"id": "p", "class": "Crop", "inputs": {"inputImage": "@inputImage"}})",
        R"({"id": "p", "class": "ColorMatrix", "inputs": {"inputImage": "@inputImage"}})",
        R"({"id": "p", "class": "ColorControls", "inputs": {"inputImage": "@inputImage"}})",
        R"({"id": "p", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage", "radius": 0}})",
        R"({"id": "p", "class": "Macro", "publishedInputs": [{"key": "picture", "type": "image"}],
            "inputs": {"picture": "@inputImage"},
            "patches": [{"id": "inner", "class": "Transform", "inputs": {"inputImage": "@picture"}}],
            "publishedOutputs": [{"key": "outputImage", "source": "inner.outputImage"}]})",
    };
    // Neighbours differ by 20 in red along x and by 30 in green along y, far more than the
    // tolerance, so a flip, a swap of axes or a shift by a single pixel shows up as mismatches.
    auto picture = [](int x, int y) { return Rgba{x * 20, y * 30, (x * y * 7) & 255, 255}; };
    auto image = makeBGRA(11, 7, picture);
    for (const char* patch : patches) {
        SCOPED_TRACE(patch);
        auto renderer = makeFrom(std::string("{") + kFilterHead + "\"patches\": [" + patch + "]}");
        ASSERT_TRUE(renderer);
        ASSERT_TRUE(renderer->setValueForInputKey(image.get(), "inputImage"));
        const auto pixels = render(*renderer, 11, 7);
        // Counts the wrong pixels so that a broken patch gives one failure instead of up to 77.
        int mismatches = 0;
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 11; ++x)
                if (!near(pixelAt(pixels, 11, x, y), picture(x, y))) ++mismatches;
        EXPECT_EQ(mismatches, 0);
    }
}

// The shader writes its clock into the colour channels, scaled so that 0.2 reads as 51. The first
// frame at time 1 has index 0 and delta 0. The second, at time 3, has red 0.6 * 255 = 153, index 1
// and delta 3 - 1 = 2, so green and alpha are both 51. RENDERSIZE.x is 17, and 17/85 is again 0.2.
// The order of the two renders matters.
TEST_F(CompositionRendering, ShadersSeeTimeFrameIndexAndRenderSize) {
    auto renderer = makeFrom(R"({"patches": [{"id": "p", "class": "Shader", "source": [
            "void main() {",
            "    fragColor = vec4(TIME * 0.2, float(FRAMEINDEX) * 0.2, RENDERSIZE.x / 85.0, TIMEDELTA * 0.1);",
            "}"]}],
        "outputs": [{"key": "outputImage", "source": "p.outputImage"}]})");
    ASSERT_TRUE(renderer);
    EXPECT_RGBA_NEAR(pixelAt(render(*renderer, 17, 3, 1.0), 17, 0, 0), (Rgba{51, 0, 51, 0}));
    EXPECT_RGBA_NEAR(pixelAt(render(*renderer, 17, 3, 3.0), 17, 0, 0), (Rgba{153, 51, 51, 51}));
}

// A caller that keeps its own clock hands TIME, TIMEDELTA and FRAMEINDEX over whole; a later
// renderAtTime goes on from the frame drawn so.
TEST_F(CompositionRendering, AFramesWholeClockReachesTheShaderAsGiven) {
    auto renderer = makeFrom(R"({"patches": [{"id": "p", "class": "Shader", "source": [
            "void main() {",
            "    fragColor = vec4(TIME * 0.2, float(FRAMEINDEX) * 0.2, RENDERSIZE.x / 85.0, TIMEDELTA * 0.1);",
            "}"]}],
        "outputs": [{"key": "outputImage", "source": "p.outputImage"}]})");
    ASSERT_TRUE(renderer);
    {
        // The inner scope ends this drawable before render creates its own for the next frame.
        Drawable drawable(17, 3);
        ASSERT_TRUE(drawable.attached());
        // The fields are time, delta and index, in that order: 1.0 gives red 51, the index 2 gives
        // green 102, and the delta 2.5 gives alpha 0.25 * 255 = 64. The renderer has drawn no
        // frame yet, so the delta and index can only come from the caller.
        ASSERT_TRUE(renderer->renderFrame({1.0, 2.5, 2}, nullptr)) << renderer->lastError();
        EXPECT_RGBA_NEAR(pixelAt(drawable.readBGRA(), 17, 0, 0), (Rgba{51, 102, 51, 64}));
    }
    // The delta is measured from the time handed over before: 3 - 1 = 2, alpha 51. The index is 1,
    // so green is 51: it counts the frames this renderer has drawn and does not continue from the
    // caller's 2.
    EXPECT_RGBA_NEAR(pixelAt(render(*renderer, 17, 3, 3.0), 17, 0, 0), (Rgba{153, 51, 51, 51}));
}

TEST_F(CompositionRendering, GaussianBlurSpreadsInBothDirectionsAndKeepsFlatAreas) {
    auto renderer = make((examplesFolder() / "blur.tessel").string());
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(renderer->setValueForInputKey(Number::fromDouble(3).get(), "radius"));

    auto flat = makeBGRA(15, 9, [](int, int) { return Rgba{100, 150, 200, 255}; });
    ASSERT_TRUE(renderer->setValueForInputKey(flat.get(), "inputImage"));
    const auto flatPixels = render(*renderer, 15, 9);
    // The nine probes include the corners and the edges. There the blur reaches past the picture,
    // and a kernel that mixed in transparent pixels from outside would darken them.
    for (uint32_t y = 0; y < 9; y += 4)
        for (uint32_t x = 0; x < 15; x += 7)
            EXPECT_RGBA_NEAR(pixelAt(flatPixels, 15, x, y), (Rgba{100, 150, 200, 255}));

    constexpr int kSide = 21;
    constexpr int kCentre = 10;
    // A single white pixel on black makes the output show the shape of the kernel. The side is
    // odd, so the dot sits exactly in the middle and both sides can be compared.
    auto dot = makeBGRA(kSide, kSide, [](int x, int y) {
        return x == kCentre && y == kCentre ? Rgba{255, 255, 255, 255} : Rgba{0, 0, 0, 255};
    });
    ASSERT_TRUE(renderer->setValueForInputKey(dot.get(), "inputImage"));
    const auto pixels = render(*renderer, kSide, kSide);
    auto at = [&](int x, int y) { return pixelAt(pixels, kSide, x, y).g; };
    EXPECT_GT(at(kCentre, kCentre), at(kCentre + 1, kCentre));
    EXPECT_GT(at(kCentre + 1, kCentre), at(kCentre + 2, kCentre));
    EXPECT_NEAR(at(kCentre + 1, kCentre), at(kCentre, kCentre + 1), 1) << "both passes run";
    EXPECT_NEAR(at(kCentre - 2, kCentre), at(kCentre + 2, kCentre), 1);
    EXPECT_NEAR(at(kCentre, kCentre - 2), at(kCentre, kCentre + 2), 1);
    EXPECT_GT(at(kCentre + 1, kCentre + 1), 0) << "diagonal neighbours need both passes";
    // With the radius set to 3, a pixel four steps away must get no light at all.
    EXPECT_EQ(at(kCentre + 4, kCentre), 0) << "nothing beyond the radius";
    EXPECT_EQ(at(0, 0), 0);
}

TEST_F(CompositionRendering, TransformMovesRotatesAndScales) {
    // Left half red, right half green, on 20 x 10.
    auto image = makeBGRA(20, 10, [](int x, int) {
        return x < 10 ? Rgba{255, 0, 0, 255} : Rgba{0, 255, 0, 255};
    });
    // Each probe is a pixel position, x then y, with the colour expected there.
    struct Case {
        const char* inputs;
        std::vector<std::pair<std::pair<int, int>, Rgba>> probes;
    };
    const Rgba red{255, 0, 0, 255};
    const Rgba green{0, 255, 0, 255};
    const Rgba clear{0, 0, 0, 0};
    // Translation counts in frame widths: 0.5 moves the picture 10 pixels to the right, so x = 12
    // shows what was at x = 2, red, and the uncovered left half is clear. Rotation and scale work
    // about the centre: at half size the picture fills x from 5 to 14, so 7 is still red, 12 is
    // green and the corners are clear. A scale of 0 draws nothing, even in the middle.
    const Case cases[] = {
        {R"("translation": [0.5, 0])", {{{2, 5}, clear}, {{9, 5}, clear}, {{12, 5}, red}, {{19, 2}, red}}},
        {R"("rotation": 180)", {{{2, 5}, green}, {{17, 5}, red}}},
        {R"("scale": [0.5, 0.5])", {{{0, 0}, clear}, {{19, 9}, clear}, {{7, 5}, red}, {{12, 5}, green}}},
        {R"("scale": [0, 1])", {{{10, 5}, clear}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inputs);
        auto renderer = makeFrom(
            std::string("{") + kFilterHead +
            R"("patches": [{"id": "p", "class": "Transform", "inputs": {"inputImage": "@inputImage", )" +
            c.inputs + "}}]}");
        ASSERT_TRUE(renderer);
        ASSERT_TRUE(renderer->setValueForInputKey(image.get(), "inputImage"));
        const auto pixels = render(*renderer, 20, 10);
        for (const auto& [where, want] : c.probes) {
            SCOPED_TRACE("at " + std::to_string(where.first) + ", " + std::to_string(where.second));
            EXPECT_RGBA_NEAR(pixelAt(pixels, 20, where.first, where.second), want);
        }
    }
}

// The 4 x 2 image is stretched over the whole 8 x 8 frame without keeping its proportions. The
// probes are in the first and last rows, far enough from the seam between the two colours to stay
// unmixed.
TEST_F(CompositionRendering, ImagesOfAnotherSizeFillTheFrameUpright) {
    auto renderer = make((examplesFolder() / "identity.tessel").string());
    ASSERT_TRUE(renderer);
    auto image = makeBGRA(4, 2, [](int, int y) {
        return y == 0 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
    });
    ASSERT_TRUE(renderer->setValueForInputKey(image.get(), "inputImage"));
    const auto pixels = render(*renderer, 8, 8);
    EXPECT_RGBA_NEAR(pixelAt(pixels, 8, 3, 0), (Rgba{255, 0, 0, 255}));
    EXPECT_RGBA_NEAR(pixelAt(pixels, 8, 3, 7), (Rgba{0, 0, 255, 255}));

    // Twice the frame's size in blocks of 2x2 pixels: every pixel of the frame shows its block.
    auto block = [](int x, int y) { return Rgba{x * 20, y * 30, (x + y) * 9, 255}; };
    // The centre of each frame pixel falls where the four equal pixels of its block meet, so
    // averaging them gives the exact colour: frame pixel (5, 3) reads x 10 to 11 and y 6 to 7, all
    // (100, 90, 72). Sampling that is off by one source pixel would mix in a neighbouring block.
    auto large = makeBGRA(22, 14, [&](int x, int y) { return block(x / 2, y / 2); });
    ASSERT_TRUE(renderer->setValueForInputKey(large.get(), "inputImage"));
    const auto halved = render(*renderer, 11, 7);
    for (uint32_t y = 0; y < 7; ++y)
        for (uint32_t x = 0; x < 11; ++x)
            EXPECT_RGBA_NEAR(pixelAt(halved, 11, x, y), block(int(x), int(y))) << x << "," << y;
}

TEST_F(CompositionRendering, IsfPatchesTakeTheirInputsByName) {
    // Written before the composition that names it, and referred to there by a path relative to
    // the composition's own folder.
    mFolder.write("filters/scale.fs", R"(/*{ "ISFVSN": "2", "INPUTS": [
            {"NAME": "inputImage", "TYPE": "image"},
            {"NAME": "gain", "TYPE": "float", "DEFAULT": 1.0, "MIN": 0.0, "MAX": 2.0}]}*/
        void main() { vec4 c = IMG_THIS_NORM_PIXEL(inputImage); gl_FragColor = vec4(c.rgb * gain, c.a); })");
    auto renderer = makeFrom(std::string(R"({"inputs": [{"key": "inputImage", "type": "image"},
                                                        {"key": "gain", "type": "number", "default": 0.5}],
        "patches": [{"id": "p", "class": "ISF", "file": "filters/scale.fs",
                     "inputs": {"inputImage": "@inputImage", "gain": "@gain"}}],
        "outputs": [{"key": "outputImage", "source": "p.outputImage"}]})"));
    ASSERT_TRUE(renderer);
    auto image = makeBGRA(5, 5, [](int, int) { return Rgba{200, 100, 40, 255}; });
    ASSERT_TRUE(renderer->setValueForInputKey(image.get(), "inputImage"));
    // The published default of 0.5 takes precedence over the DEFAULT of 1.0 in the shader's own
    // header: 200 * 0.5 = 100. With the gain at 1.0, the next frame returns the picture unchanged.
    EXPECT_RGBA_NEAR(pixelAt(render(*renderer, 5, 5), 5, 2, 2), (Rgba{100, 50, 20, 255}));
    ASSERT_TRUE(renderer->setValueForInputKey(Number::fromDouble(1.0).get(), "gain"));
    EXPECT_RGBA_NEAR(pixelAt(render(*renderer, 5, 5), 5, 2, 2), (Rgba{200, 100, 40, 255}));
}

// An .fs file is loaded directly as a composition here, without a .tessel file around it. The side
// of 33 is odd, so pixel 16 lies exactly at the centre, where the colour has to stay as it was.
TEST_F(CompositionRendering, TheVignetteDarkensCornersOnly) {
    auto renderer = make((examplesFolder() / "vignette.fs").string());
    ASSERT_TRUE(renderer);
    auto image = makeBGRA(33, 33, [](int, int) { return Rgba{200, 200, 200, 255}; });
    ASSERT_TRUE(renderer->setValueForInputKey(image.get(), "inputImage"));
    const auto pixels = render(*renderer, 33, 33);
    EXPECT_RGBA_NEAR(pixelAt(pixels, 33, 16, 16), (Rgba{200, 200, 200, 255}));
    EXPECT_LT(pixelAt(pixels, 33, 0, 0).r, 150);
    EXPECT_LT(pixelAt(pixels, 33, 32, 32).r, 150);
}

TEST_F(CompositionRendering, TheVideoInputShowsItsMovingTestPattern) {
    auto renderer = makeFrom(R"({"patches": [{"id": "camera", "class": "KorvidVideoInput"}],
                                 "outputs": [{"key": "outputImage", "source": "camera.outputImage"}]})");
    ASSERT_TRUE(renderer);
    // The bars are at 75 percent: 0.75 * 255 = 191.
    const Rgba white75{191, 191, 191, 255};
    const Rgba yellow75{191, 191, 0, 255};
    const Rgba cyan75{0, 191, 191, 255};
    const auto start = render(*renderer, 64, 64, 0.0);
    EXPECT_RGBA_NEAR(pixelAt(start, 64, 0, 0), white75);
    EXPECT_RGBA_NEAR(pixelAt(start, 64, 9, 0), yellow75);
    EXPECT_RGBA_NEAR(pixelAt(start, 64, 0, 63), (Rgba{0, 0, 0, 255})) << "the grey steps start with black";
    EXPECT_RGBA_NEAR(pixelAt(start, 64, 63, 63), (Rgba{255, 255, 255, 255}));
    // One second later the bars have moved by one place, so x = 0 shows the yellow that was at x =
    // 9 before, and x = 9 shows the next bar, cyan.
    const auto later = render(*renderer, 64, 64, 1.0);
    EXPECT_RGBA_NEAR(pixelAt(later, 64, 0, 0), yellow75) << "the bars moved one to the left";
    EXPECT_RGBA_NEAR(pixelAt(later, 64, 9, 0), cyan75);
}

// Walks the examples folder, so a new example is covered as soon as it is added there. One that
// fails to load ends the test at once; other failures are recorded and the walk goes on.
TEST_F(CompositionRendering, EveryExampleRendersAFrame) {
    auto image = makeBGRA(32, 18, [](int x, int y) { return Rgba{x * 8, y * 14, 128, 255}; });
    for (const auto& entry : std::filesystem::directory_iterator(examplesFolder())) {
        const auto extension = entry.path().extension();
        if (extension != ".tessel" && extension != ".fs") continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto renderer = make(entry.path().string());
        ASSERT_TRUE(renderer);
        // Only compositions that count as image filters are given the picture; the others have to
        // draw without one.
        if (renderer->composition()->isImageFilter()) {
            EXPECT_TRUE(renderer->setValueForInputKey(image.get(), "inputImage"));
        }
        const auto pixels = render(*renderer, 32, 18, 0.5);
        bool drawn = false;
        // Pixels are four bytes in the order B, G, R, A, so starting at 3 and stepping by 4 reads
        // the alpha bytes alone. One pixel that is not fully transparent is enough.
        for (size_t i = 3; i < pixels.size(); i += 4)
            drawn = drawn || pixels[i] != 0;
        EXPECT_TRUE(drawn) << "the frame is transparent everywhere";
    }
}

// The passes draw through the drawable's colour-only framebuffer; afterwards the drawable itself is
// bound again, as the context's other users expect, whether the frame rendered or failed.
TEST_F(CompositionRendering, EveryExampleLeavesTheDrawableFramebufferBound) {
    auto image = makeBGRA(32, 18, [](int x, int y) { return Rgba{x * 8, y * 14, 128, 255}; });
    for (const auto& entry : std::filesystem::directory_iterator(examplesFolder())) {
        const auto extension = entry.path().extension();
        if (extension != ".tessel" && extension != ".fs") continue;
        SCOPED_TRACE(entry.path().filename().string());
        auto renderer = make(entry.path().string());
        ASSERT_TRUE(renderer);
        if (renderer->composition()->isImageFilter()) {
            EXPECT_TRUE(renderer->setValueForInputKey(image.get(), "inputImage"));
        }
        // Made here instead of through render, because the binding must be queried while the
        // drawable still exists.
        Drawable drawable(32, 18);
        ASSERT_TRUE(drawable.attached());
        // If both framebuffers were the same, the check at the end would pass even with the wrong
        // one left bound.
        ASSERT_NE(testContext()->drawableColorFramebuffer(), testContext()->drawableFramebuffer())
            << "the test format has a depth buffer, so the two differ";
        EXPECT_TRUE(renderer->renderAtTime(0.5, nullptr)) << renderer->lastError();
        // A GL query answers for the current context, so the test's context is guarded before the
        // binding is read.
        GLContextGuard guard(testContext());
        // Starts at a value that matches no framebuffer, so a query that writes nothing cannot
        // pass by accident.
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        EXPECT_EQ(GLuint(bound), testContext()->drawableFramebuffer());
    }
}

TEST_F(CompositionRendering, ReloadingStartsFromTheNewDefaultsAndAFailureKeepsTheOld) {
    auto renderer = make((examplesFolder() / "sepia.tessel").string());
    ASSERT_TRUE(renderer);
    ASSERT_TRUE(renderer->setValueForInputKey(Number::fromDouble(0.25).get(), "intensity"));
    EXPECT_EQ(cast<Number>(renderer->valueForInputKey("intensity"))->doubleValue(), 0.25);

    // A successful load replaces the composition together with its input values: the old key is
    // gone and reads as null, and radius starts at the 8.0 from the new file.
    ASSERT_TRUE(renderer->loadFile((examplesFolder() / "blur.tessel").string()));
    EXPECT_EQ(renderer->valueForInputKey("intensity"), nullptr);
    EXPECT_EQ(cast<Number>(renderer->valueForInputKey("radius"))->doubleValue(), 8.0);

    std::string error;
    // The text stops being valid JSON right after the brace. The failed load must leave the blur
    // composition whole, so the lines after it check its path, set one of its inputs and render
    // with it.
    EXPECT_FALSE(renderer->loadFile(mFolder.write("bad.tessel", "{ not json"), &error));
    EXPECT_THAT(error, HasSubstr("invalid JSON"));
    EXPECT_THAT(renderer->composition()->path(), HasSubstr("blur.tessel"));
    EXPECT_TRUE(renderer->setValueForInputKey(Number::fromDouble(2).get(), "radius"));
    auto image = makeBGRA(4, 4, [](int, int) { return Rgba{10, 20, 30, 255}; });
    ASSERT_TRUE(renderer->setValueForInputKey(image.get(), "inputImage"));
    // Blurring a flat picture leaves its colour alone, so the result is known whatever the radius.
    EXPECT_RGBA_NEAR(pixelAt(render(*renderer, 4, 4), 4, 1, 1), (Rgba{10, 20, 30, 255}));
}

TEST_F(CompositionRendering, RefusesWhatCannotBeRendered) {
    std::string error;
    EXPECT_FALSE(CompositionRenderer::create(nullptr, testPixelFormat(),
                                             (examplesFolder() / "identity.tessel").string(), &error));
    EXPECT_FALSE(CompositionRenderer::create(testContext(), testPixelFormat(), mFolder.path("missing.tessel"),
                                             &error));
    EXPECT_THAT(error, HasSubstr("no such file"));
    // A shader that does not compile is refused when the renderer is created, not at the first
    // frame, and the message names the patch by its id.
    EXPECT_FALSE(CompositionRenderer::create(
        testContext(), testPixelFormat(),
        mFolder.write("broken.tessel",
                      R"({"patches": [{"id": "bad", "class": "Shader", "source": "void main() { oops; }"}],
                                         "outputs": [{"key": "outputImage", "source": "bad.outputImage"}]})"),
        &error));
    EXPECT_THAT(error, HasSubstr("patch \"bad\""));

    auto renderer = make((examplesFolder() / "identity.tessel").string());
    ASSERT_TRUE(renderer);
    // Has to run while no Drawable is alive. The renderer itself is sound and draws later in this
    // test, once render supplies a drawable.
    EXPECT_FALSE(renderer->renderAtTime(0.0, nullptr)) << "no drawable is attached";
    EXPECT_THAT(renderer->lastError(), HasSubstr("no drawable"));
    // A number is refused for an image input, and so is a key the composition does not publish.
    // The refused value is not kept, so the frame below still counts as having no image.
    EXPECT_FALSE(renderer->setValueForInputKey(Number::fromInt(1).get(), "inputImage"));
    EXPECT_FALSE(renderer->setValueForInputKey(Number::fromInt(1).get(), "noSuchKey"));

    // Without an image the identity draws transparent black.
    const auto pixels = render(*renderer, 3, 3);
    EXPECT_RGBA_NEAR(pixelAt(pixels, 3, 1, 1), (Rgba{0, 0, 0, 0}));

    // A composition without outputs can be loaded; the failure comes only when a frame is asked
    // for.
    auto generator = makeFrom(R"({"inputs": [{"key": "inputImage", "type": "image"}]})");
    ASSERT_TRUE(generator);
    // A drawable is attached this time, so that the error reported is the missing output and not
    // the missing drawable.
    Drawable drawable(3, 3);
    EXPECT_FALSE(generator->renderAtTime(0.0, nullptr)) << "nothing is published as outputImage";
    EXPECT_THAT(generator->lastError(), HasSubstr("outputImage"));
}

} // namespace
