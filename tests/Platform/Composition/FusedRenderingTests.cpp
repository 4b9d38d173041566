// Generated passes: rendering with pointwise patches and decoding fused into the passes that read
// them gives bytes within one of what rendering every patch into a texture of its own gives, for
// every upload format and for images of the frame's size and of another; a drawable drawn in BGRA
// order holds the same picture with red and blue exchanged.

#include "Platform/Composition/Composition.h"
#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Composition/Document/CompositionInputValues.h"
#include "Platform/Composition/Render/RenderGraph.h"
#include "Platform/Composition/Render/RenderTargetPool.h"
#include "Platform/Core/Number.h"
#include "Platform/GL/GLContextGuard.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Platform/Composition/CompositionTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

using namespace Zelt::Platform;
using namespace Zelt::Test;

namespace {

// Compositions whose patches meet in every way the planner distinguishes.
struct Example {
    // Goes into the failure trace, so it says how the patches of the example meet.
    const char* name;
    // The composition as JSON. It has to publish an image input under the key inputImage, because
    // render() sets that key and expects it to be taken.
    const char* text;
};
// In these documents @key refers to a published input and id.outputKey to the output of another
// patch. An input besides inputImage needs a default, as amount has 0.7, because render() sets no
// other value. Where cm is read by both blur and diff, the blur samples many points around a pixel
// of the same result that the blend needs at one point.
const Example kExamples[] = {
    {"identity", R"({"inputs": [{"key": "inputImage", "type": "image"}],
        "outputs": [{"key": "outputImage", "source": "@inputImage"}]})"},
    {"chain of pointwise patches over the input twice", R"({
        "inputs": [{"key": "inputImage", "type": "image"}, {"key": "amount", "type": "number", "default": 0.7}],
        "patches": [
          {"id": "cc", "class": "ColorControls", "inputs": {"inputImage": "@inputImage", "brightness": 0.05,
           "contrast": 1.3, "saturation": 0.6}},
          {"id": "cm", "class": "ColorMatrix", "matrix": [0.5,0.3,0.2,0, 0.1,0.8,0.1,0, 0.2,0.2,0.6,0, 0,0,0,0.9],
           "inputs": {"inputImage": "cc.outputImage"}},
          {"id": "crop", "class": "Crop", "inputs": {"inputImage": "cm.outputImage", "origin": [0.1, 0.2],
           "size": [0.7, 0.5]}},
          {"id": "mix", "class": "Blend", "inputs": {"inputImage": "crop.outputImage",
           "backgroundImage": "@inputImage", "mode": "screen", "opacity": "@amount"}}],
        "outputs": [{"key": "outputImage", "source": "mix.outputImage"}]})"},
    {"blur reading a pointwise patch that a blend reads too", R"({
        "inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [
          {"id": "cm", "class": "ColorMatrix", "matrix": [0.9,0.1,0,0, 0,1,0,0, 0.1,0,0.8,0, 0,0,0,1],
           "inputs": {"inputImage": "@inputImage"}},
          {"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "cm.outputImage", "radius": 3}},
          {"id": "diff", "class": "Blend", "inputs": {"inputImage": "blur.outputImage",
           "backgroundImage": "cm.outputImage", "mode": "difference"}}],
        "outputs": [{"key": "outputImage", "source": "diff.outputImage"}]})"},
    {"blur and blend reading a chain of pointwise patches", R"({
        "inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [
          {"id": "s", "class": "Solid", "inputs": {"color": [0.2, 0.9, 0.4, 0.6]}},
          {"id": "m", "class": "Blend", "inputs": {"inputImage": "s.outputImage", "backgroundImage": "@inputImage",
           "mode": "multiply", "opacity": 0.8}},
          {"id": "cc", "class": "ColorControls", "inputs": {"inputImage": "m.outputImage", "brightness": 0.05,
           "contrast": 1.3, "saturation": 0.6}},
          {"id": "cm", "class": "ColorMatrix", "matrix": [0.9,0.1,0,0, 0,1,0,0, 0.1,0,0.8,0, 0,0,0,0.9],
           "inputs": {"inputImage": "cc.outputImage"}},
          {"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "cm.outputImage", "radius": 3}},
          {"id": "diff", "class": "Blend", "inputs": {"inputImage": "blur.outputImage",
           "backgroundImage": "cm.outputImage", "mode": "difference"}}],
        "outputs": [{"key": "outputImage", "source": "diff.outputImage"}]})"},
    {"blur of the input as the output", R"({
        "inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [{"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage", "radius": 4}}],
        "outputs": [{"key": "outputImage", "source": "blur.outputImage"}]})"},
    {"pointwise patch after a blur", R"({
        "inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [
          {"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage", "radius": 2}},
          {"id": "tone", "class": "ColorControls", "inputs": {"inputImage": "blur.outputImage", "saturation": 0.2}}],
        "outputs": [{"key": "outputImage", "source": "tone.outputImage"}]})"},
    {"generators blended over the input", R"({
        "inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [
          {"id": "g", "class": "LinearGradient", "inputs": {"start": [0.1, 0.0], "end": [0.8, 1.0],
           "startColor": [1, 0, 0, 1], "endColor": [0, 0.3, 1, 0.5]}},
          {"id": "s", "class": "Solid", "inputs": {"color": [0.2, 0.9, 0.4, 0.6]}},
          {"id": "m", "class": "Blend", "inputs": {"inputImage": "s.outputImage", "backgroundImage": "g.outputImage",
           "mode": "multiply", "opacity": 0.8}},
          {"id": "n", "class": "Blend", "inputs": {"inputImage": "@inputImage", "backgroundImage": "m.outputImage",
           "mode": "add", "opacity": 0.5}}],
        "outputs": [{"key": "outputImage", "source": "n.outputImage"}]})"},
    {"pointwise patches around a transform and a shader, in a macro", R"({
        "inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [
          {"id": "t", "class": "Transform", "inputs": {"inputImage": "@inputImage", "scale": [0.8, 0.9], "rotation": 10}},
          {"id": "outer", "class": "Macro", "publishedInputs": [{"key": "picture", "type": "image"}],
           "inputs": {"picture": "t.outputImage"},
           "patches": [{"id": "cm", "class": "ColorMatrix", "inputs": {"inputImage": "@picture",
                        "biasVector": [0.1, 0, 0, 0]}},
                       {"id": "sh", "class": "Shader", "inputs": {"inputImage": "cm.outputImage"},
                        "source": "uniform sampler2D inputImage; void main() { vec4 c = texture(inputImage, texCoord); fragColor = vec4(c.rgb * 0.9, c.a); }"}],
           "publishedOutputs": [{"key": "outputImage", "source": "sh.outputImage"}]},
          {"id": "b", "class": "Blend", "inputs": {"inputImage": "outer.outputImage", "backgroundImage": "@inputImage",
           "opacity": 0.5}}],
        "outputs": [{"key": "outputImage", "source": "b.outputImage"}]})"},
};

// The order matters to the pictures: one generator fills the images format after format, so an
// entry put in the middle changes the bytes that the formats after it get from the same seed.
constexpr uint32_t kFormats[] = {
    kPixelFormat_BGRA32,   kPixelFormat_ARGB32,   kPixelFormat_RGB24,      kPixelFormat_2vuy,
    kPixelFormat_yuvs,     kPixelFormat_v210,     kPixelFormat_v216,       kPixelFormat_v308,
    kPixelFormat_v408,     kPixelFormat_v410,     kPixelFormat_RGB555BE,   kPixelFormat_RGB565BE,
    kPixelFormat_RGB555LE, kPixelFormat_RGB565LE, kPixelFormat_RGBA5551BE, kPixelFormat_Gray8Inverted,
};

// Sizes in pixels of the image handed in and of the drawable it is rendered into. The width 37 is
// a multiple neither of 2 nor of 6, so formats that share chroma between two pixels, or pack six
// pixels into a group as v210 does, end their rows in a group that is not full.
struct Layout {
    int32_t imageWidth, imageHeight;
    uint32_t renderWidth, renderHeight;
};
// The image of the frame's size (decoded inside the passes), and of another (through a texture).
constexpr Layout kLayouts[] = {{37, 23, 37, 23}, {40, 30, 33, 21}};

// Makes an image of arbitrary content from the caller's generator. The generator moves on by one
// draw for each byte of data, so the content depends on the seed and on the images drawn before.
Ref<PixelBuffer> randomImage(int32_t width, int32_t height, uint32_t pixelFormat, std::mt19937& random) {
    auto image = makeImage(width, height, pixelFormat);
    auto* bytes = static_cast<uint8_t*>(image->baseAddress());
    // Fills the data as plain bytes instead of pixel by pixel, which needs no knowledge of how a
    // format packs its pixels. The cast keeps the low 8 bits of each draw.
    for (size_t i = 0; i < image->dataSize(); ++i)
        bytes[i] = static_cast<uint8_t>(random());
    return image;
}

// The byte of a pixel's alpha in the formats that keep it in a byte of its own; -1 for the others.
int alphaByteOf(uint32_t pixelFormat) {
    // The result is an offset into the four bytes of a pixel in memory order: B, G, R, A has alpha
    // at 3, and A, R, G, B has it at 0.
    if (pixelFormat == kPixelFormat_BGRA32) return 3;
    if (pixelFormat == kPixelFormat_ARGB32) return 0;
    return -1;
}

// Every alpha at its maximum: the passes then read alpha as the constant 1.
void makeOpaque(PixelBuffer& image, int alphaByte) {
    // Steps four bytes per pixel, so it fits 32-bit formats only. The caller has to leave out
    // formats for which alphaByteOf() gives -1, since the cast to size_t would turn that into a
    // huge offset.
    auto* bytes = static_cast<uint8_t*>(image.baseAddress());
    // Rows are found through bytesPerRow(), as a row may be longer than its pixels. If a BGRA row
    // takes 148 bytes, pixel x = 2, y = 1 has its alpha at 148 + 8 + 3 = 159.
    for (int32_t y = 0; y < image.height(); ++y)
        for (int32_t x = 0; x < image.width(); ++x)
            bytes[size_t(y) * image.bytesPerRow() + size_t(x) * 4 + size_t(alphaByte)] = 255;
}

// Fixture for comparing renderers of one document: make() loads it with fusion on or off, and
// render() draws a single frame and returns its bytes. The fusion switch is static state of
// RenderGraph, shared by all graphs, so both make() and TearDown() put it back on.
class FusedRendering : public BalancedTest {
protected:
    // A fatal failure in SetUp() keeps googletest from running the test body, so the tests use
    // testContext() without checking it again.
    void SetUp() override { ASSERT_TRUE(testContext()) << "no GL context"; }
    void TearDown() override {
        // make() turns the switch back on itself; this covers a test that left make() through an
        // exception, which would otherwise hand unfused rendering to the tests after it.
        RenderGraph::setFusionForTesting(true);
        BalancedTest::TearDown();
    }

    // Returns null after recording a failure. It uses EXPECT because ASSERT needs a function
    // returning void, so callers assert the result before they use it.
    Ref<CompositionRenderer> make(const std::string& path, bool fuse) {
        // The switch is set around create() alone, so a graph has to take up the choice while it
        // is being created. One that looked at the switch while drawing would be fused in both
        // cases, and the comparison would compare equal things.
        RenderGraph::setFusionForTesting(fuse);
        std::string error;
        auto renderer = CompositionRenderer::create(testContext(), testPixelFormat(), path, &error);
        RenderGraph::setFusionForTesting(true);
        EXPECT_TRUE(renderer) << error;
        return renderer;
    }

    // Draws the image at time 0 and returns the pixels, four bytes each. Failures are recorded but
    // do not stop it, so the bytes returned after one mean nothing.
    std::vector<uint8_t> render(CompositionRenderer& renderer, PixelBuffer& image, uint32_t width,
                                uint32_t height) {
        // A drawable of its own for each call, so that what one renderer drew cannot be read back
        // as the result of the other.
        Drawable drawable(width, height);
        EXPECT_TRUE(drawable.attached());
        // Set anew for each frame, since the tests hand the same renderer images of changing
        // format and size, and alter an image in place between two frames.
        EXPECT_TRUE(renderer.setValueForInputKey(&image, "inputImage"));
        EXPECT_TRUE(renderer.renderAtTime(0.0, nullptr)) << renderer.lastError();
        return drawable.readBGRA();
    }

    // Holds the documents the tests write. File names are used again for the next example or
    // setting, so a renderer has to be made between the write of its own document and the next
    // one.
    TempFolder mFolder;
};

} // namespace

// A byte off in the texture of a pointwise patch that both sides of a difference read shows twice
// in its result; ties that round the other way fall in a few pixels of some pictures only, so
// every example draws the pictures of several seeds.
constexpr uint32_t kSeeds[] = {17, 0, 1};

// Loads each example twice, fused and separate, and draws the same images with both. Three seeds,
// two layouts and sixteen formats make 96 images for each example, and the two formats with an
// alpha byte add 12 opaque ones.
TEST_F(FusedRendering, FusedPassesGiveTheBytesOfOnePassPerPatchWithinOne) {
    for (const Example& example : kExamples) {
        SCOPED_TRACE(example.name);
        const std::string path = mFolder.write("example.tessel", example.text);
        // Both renderers live through all seeds, layouts and formats of the example, so whatever
        // they keep from one frame has to suit the next, which may have another format or size.
        auto fused = make(path, true);
        auto separate = make(path, false);
        ASSERT_TRUE(fused && separate);
        for (const uint32_t seed : kSeeds) {
            SCOPED_TRACE("seed " + std::to_string(seed));
            // One generator runs through both layouts and all formats. To get a failing picture
            // again, the ones before it have to be drawn from the seed too.
            std::mt19937 random(seed);
            // Formats change from frame to frame at one size, then at the other.
            for (const Layout& layout : kLayouts) {
                for (uint32_t format : kFormats) {
                    SCOPED_TRACE(fourccToString(format) + " " + std::to_string(layout.imageWidth) + "x" +
                                 std::to_string(layout.imageHeight) + " into " +
                                 std::to_string(layout.renderWidth) + "x" +
                                 std::to_string(layout.renderHeight));
                    auto image = randomImage(layout.imageWidth, layout.imageHeight, format, random);
                    // The same picture again with every alpha at its maximum, where the format has an alpha
                    // byte.
                    for (const bool opaque : {false, true}) {
                        if (opaque && alphaByteOf(format) < 0) continue;
                        SCOPED_TRACE(opaque ? "opaque" : "as made");
                        // Changes the image in place and the random alphas are lost, so the run
                        // with the image as made has to come first.
                        if (opaque) makeOpaque(*image, alphaByteOf(format));
                        const auto a = render(*fused, *image, layout.renderWidth, layout.renderHeight);
                        const auto b = render(*separate, *image, layout.renderWidth, layout.renderHeight);
                        // Fatal, because the loop below indexes b by the length of a.
                        ASSERT_EQ(a.size(), b.size());
                        int largest = 0;
                        size_t at = 0;
                        // Keeps the first of the largest differences: 1, 3 and 3 at bytes 4, 9 and
                        // 12 leave largest = 3 and at = 9. The subtraction is done in int, so
                        // bytes 3 and 5 differ by 2 and not by 254.
                        for (size_t i = 0; i < a.size(); ++i) {
                            const int difference = std::abs(int(a[i]) - int(b[i]));
                            if (difference > largest) largest = difference, at = i;
                        }
                        // Equality would ask too much: the separate passes round their results
                        // when they store them in textures, where a fused pass goes on computing
                        // with the unrounded value.
                        EXPECT_LE(largest, 1)
                            << "byte " << at << ": " << int(a[at]) << " fused, " << int(b[at]) << " separate";
                    }
                }
            }
        }
    }
}

// Both renderers are fused and differ in the channel order alone, so unlike the comparison with
// separate passes this one asks for equal bytes.
TEST_F(FusedRendering, ABgraDrawableHoldsThePictureWithRedAndBlueExchanged) {
    std::mt19937 random(5);
    for (const Example& example : kExamples) {
        SCOPED_TRACE(example.name);
        const std::string path = mFolder.write("example.tessel", example.text);
        auto plain = make(path, true);
        auto swapped = make(path, true);
        ASSERT_TRUE(plain && swapped);
        // Set before the first frame, so no program or pass made for the plain order is involved.
        swapped->setDrawableChannelOrder(CompositionRenderer::DrawableChannelOrder::BGRA);
        for (const Layout& layout : kLayouts) {
            auto image = randomImage(layout.imageWidth, layout.imageHeight, kPixelFormat_BGRA32, random);
            const auto a = render(*plain, *image, layout.renderWidth, layout.renderHeight);
            auto b = render(*swapped, *image, layout.renderWidth, layout.renderHeight);
            // Undoes the exchange: bytes 10, 20, 30, 40 become 30, 20, 10, 40, with green and
            // alpha left in place.
            for (size_t i = 0; i + 3 < b.size(); i += 4)
                std::swap(b[i], b[i + 2]);
            EXPECT_EQ(a, b);
        }
    }
}

namespace {

// A Blend's opacity and ColorControls' settings from published inputs, whose values 1 and 0 (and
// the neutral settings) each make a program of their own.
constexpr const char* kPublishedSettings = R"({
    "inputs": [{"key": "inputImage", "type": "image"}, {"key": "opacity", "type": "number"},
               {"key": "contrast", "type": "number", "max": 4}],
    "patches": [
      {"id": "cc", "class": "ColorControls", "inputs": {"inputImage": "@inputImage", "contrast": "@contrast"}},
      {"id": "mix", "class": "Blend", "inputs": {"inputImage": "cc.outputImage",
       "backgroundImage": "@inputImage", "opacity": "@opacity"}}],
    "outputs": [{"key": "outputImage", "source": "mix.outputImage"}]})";

// Values for the two number inputs of kPublishedSettings. withLiterals() writes the same values
// into a document.
struct Settings {
    double opacity, contrast;
};
// The frames pair opacities of 1, 0 and in between with a neutral and another contrast. From one
// frame to the next either the opacity changes alone, as from 1.0 to 0.37, or both values change,
// as from {0.37, 1.0} to {0.0, 1.3}.
const Settings kSettingFrames[] = {{1.0, 1.0}, {0.37, 1.0}, {0.0, 1.3}, {0.37, 1.3}};

// Builds the patches of kPublishedSettings with numbers in place of the two references.
// std::to_string writes six decimals, 0.37 as 0.370000, so a setting with more decimals would
// differ from the published value it is compared with.
std::string withLiterals(const Settings& s) {
    return R"({"inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [
          {"id": "cc", "class": "ColorControls", "inputs": {"inputImage": "@inputImage", "contrast": )" +
           std::to_string(s.contrast) + R"(}},
          {"id": "mix", "class": "Blend", "inputs": {"inputImage": "cc.outputImage",
           "backgroundImage": "@inputImage", "opacity": )" +
           std::to_string(s.opacity) + R"(}}],
        "outputs": [{"key": "outputImage", "source": "mix.outputImage"}]})";
}

} // namespace

// Values of published inputs that the pass takes as constants give the bytes of the same values
// written in the document, frame after frame as they change.
TEST_F(FusedRendering, FoldedPublishedValuesGiveTheBytesOfTheSameLiterals) {
    std::mt19937 random(11);
    // The elements of a braced list are evaluated from left to right, so the four draws reach the
    // same channels with each compiler.
    auto image = makeBGRA(29, 17, [&](uint32_t, uint32_t) {
        return Rgba{int(random() & 0xff), int(random() & 0xff), int(random() & 0xff), int(random() & 0xff)};
    });
    auto published = make(mFolder.write("published.tessel", kPublishedSettings), true);
    ASSERT_TRUE(published);
    // The second round returns to settings met before, so programs kept from the first round have
    // to give the right picture after others were used in between.
    for (int round = 0; round < 2; ++round) {
        for (const Settings& s : kSettingFrames) {
            SCOPED_TRACE(std::to_string(s.opacity) + " " + std::to_string(s.contrast));
            // A new renderer for each setting, so the expected bytes cannot depend on earlier
            // frames; the published one is kept, as its changes between frames are what is tested.
            auto fixed = make(mFolder.write("fixed.tessel", withLiterals(s)), true);
            ASSERT_TRUE(fixed);
            auto opacity = Number::fromDouble(s.opacity);
            auto contrast = Number::fromDouble(s.contrast);
            ASSERT_TRUE(published->setValueForInputKey(opacity.get(), "opacity"));
            ASSERT_TRUE(published->setValueForInputKey(contrast.get(), "contrast"));
            EXPECT_EQ(render(*published, *image, 29, 17), render(*fixed, *image, 29, 17));
        }
    }
}

// Each combination of folded values compiles one program, the first time it is met; meeting it
// again, or a value kept as a uniform changing, compiles none.
TEST_F(FusedRendering, FoldedPublishedValuesCompileOnceEach) {
    std::string error;
    auto composition = Composition::load(mFolder.write("published.tessel", kPublishedSettings), &error);
    ASSERT_TRUE(composition) << error;
    // Taken before the graph and the target are made, as neither is handed a context, and held
    // until the target is destroyed.
    GLContextGuard guard(testContext());
    ASSERT_TRUE(guard);
    auto graph = RenderGraph::create(*composition, &error);
    ASSERT_TRUE(graph) << error;
    RenderTarget target = RenderTarget::create(23, 19);
    ASSERT_NE(target.texture, 0u);
    CompositionInputValues values(composition->inputPorts());
    // The factors keep the channels within a byte: the last column gives 22 * 9 = 198 and the last
    // row 18 * 13 = 234.
    auto image = makeBGRA(23, 19, [](uint32_t x, uint32_t y) {
        return Rgba{int(x * 9), int(y * 13), 90, 200};
    });
    ASSERT_TRUE(values.set("inputImage", image.get()));
    // Renders one frame with the two settings and returns how many programs the graph holds after
    // it, so the caller learns from two calls what the later one compiled.
    auto frame = [&](double opacity, double contrast) {
        auto o = Number::fromDouble(opacity);
        auto c = Number::fromDouble(contrast);
        EXPECT_TRUE(values.set("opacity", o.get()) && values.set("contrast", c.get()));
        std::string renderError;
        EXPECT_TRUE(
            graph->render({}, values, {target.framebuffer, target.width, target.height, false}, &renderError))
            << renderError;
        return graph->programCount();
    };
    // A value counts as folded when opacity is 1 or 0, or contrast is 1; others share a program.
    // So 0.37 with contrast 1 adds one and 0.52 adds none, while 0.8 with 3.0 uses the program
    // that 0.37 with 2.0 added. The earlier combinations come back near the end to show that they
    // were kept.
    const struct {
        double opacity, contrast;
        int newPrograms;
    } steps[] = {
        {1.0, 1.0, 0},  {0.37, 1.0, 1}, {0.52, 1.0, 0}, {0.0, 1.0, 1}, {0.0, 1.3, 1},
        {0.37, 2.0, 1}, {1.0, 1.0, 0},  {0.0, 1.3, 0},  {0.8, 3.0, 0},
    };
    // The programs of the first frame are the base of the count, so the first step repeats its
    // settings and expects none.
    size_t count = frame(1.0, 1.0);
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.opacity) + " " + std::to_string(step.contrast));
        const size_t now = frame(step.opacity, step.contrast);
        // The counts are unsigned: if the graph dropped programs, the difference would wrap to a
        // huge number and fail the comparison as well.
        EXPECT_EQ(now - count, static_cast<size_t>(step.newPrograms));
        count = now;
    }
    // The target is released by hand, while the guard still holds the context.
    target.destroy();
}
