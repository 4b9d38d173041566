// Wide frames: a renderer that may leave frames in its wide target draws there what it would draw
// into the drawable a pixel a fragment, within one in a byte (a copy exactly), for the layouts
// that allow it (32-bit RGB images of the frame's size, a width a multiple of 4, one pass or blur
// after the uploads; 8-bit 4:2:2 images too), and keeps the drawable for every other layout.

#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Composition/Render/ImageUploader.h"
#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContextGuard.h"
#include "Platform/Media/PixelFormats.h"
#include "tests/Platform/Composition/CompositionTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>

using namespace Zelt::Platform;
using namespace Zelt::Test;

namespace {

// Each entry is the JSON text of a composition that the tests draw twice: make() writes it to a
// file and builds one renderer that may use the wide target and one that may not. render() then
// gives both the same images, draws one frame and lets readFrame() fetch it from wherever the
// renderer left it, in one common byte order. The two byte arrays are compared directly, so the
// drawable's picture is the reference for the wide one. A test also checks the flag that tells
// which target was used, because equal bytes alone would not show that the wide path ran.
struct Example {
    const char* name;
    const char* text;
    bool exact; // the same bytes, not only within one
};
// The order matters: later tests take the sepia matrix as entry 1 and the blur of radius 4 as
// entry 4, so an entry added before those shifts what they draw. Only the identity is marked
// exact, since the others compute new colours and may round differently.
const Example kExamples[] = {
    {"identity", R"({"inputs": [{"key": "inputImage", "type": "image"}],
        "outputs": [{"key": "outputImage", "source": "@inputImage"}]})",
     true},
    {"sepia matrix", R"({"inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [{"id": "cm", "class": "ColorMatrix", "inputs": {"inputImage": "@inputImage",
          "rVector": [0.393, 0.769, 0.189, 0], "gVector": [0.349, 0.686, 0.168, 0],
          "bVector": [0.272, 0.534, 0.131, 0], "aVector": [0, 0, 0, 1]}}],
        "outputs": [{"key": "outputImage", "source": "cm.outputImage"}]})",
     false},
    {"chain of pointwise patches over two images", R"({
        "inputs": [{"key": "inputImage", "type": "image"}, {"key": "other", "type": "image"},
                   {"key": "amount", "type": "number", "default": 0.7}],
        "patches": [
          {"id": "cc", "class": "ColorControls", "inputs": {"inputImage": "@inputImage", "brightness": 0.05,
           "contrast": 1.3, "saturation": 0.6}},
          {"id": "s", "class": "Solid", "inputs": {"color": [0.2, 0.9, 0.4, 0.6]}},
          {"id": "m", "class": "Blend", "inputs": {"inputImage": "s.outputImage", "backgroundImage": "cc.outputImage",
           "mode": "multiply", "opacity": 0.8}},
          {"id": "mix", "class": "Blend", "inputs": {"inputImage": "m.outputImage",
           "backgroundImage": "@other", "mode": "screen", "opacity": "@amount"}}],
        "outputs": [{"key": "outputImage", "source": "mix.outputImage"}]})",
     false},
    {"blur of radius 1", R"({"inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [{"id": "b", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage", "radius": 1}}],
        "outputs": [{"key": "outputImage", "source": "b.outputImage"}]})",
     false},
    {"blur of radius 4", R"({"inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [{"id": "b", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage", "radius": 4}}],
        "outputs": [{"key": "outputImage", "source": "b.outputImage"}]})",
     false},
    {"blur of radius 7", R"({"inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [{"id": "b", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage", "radius": 7}}],
        "outputs": [{"key": "outputImage", "source": "b.outputImage"}]})",
     false},
    {"blur of radius 9 and sigma 5", R"({"inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [{"id": "b", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage", "radius": 9,
          "sigma": 5}}],
        "outputs": [{"key": "outputImage", "source": "b.outputImage"}]})",
     false},
    {"blur of a published radius", R"({"inputs": [{"key": "inputImage", "type": "image"},
          {"key": "radius", "type": "number", "default": 3}],
        "patches": [{"id": "b", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage", "radius": "@radius"}}],
        "outputs": [{"key": "outputImage", "source": "b.outputImage"}]})",
     false},
};

// Layouts that stay in the drawable: a patch that reads the fragment's place, and a pass after a blur.
const Example kDrawableOnly[] = {
    {"crop", R"({"inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [{"id": "c", "class": "Crop", "inputs": {"inputImage": "@inputImage", "origin": [0.1, 0.2],
          "size": [0.7, 0.5]}}],
        "outputs": [{"key": "outputImage", "source": "c.outputImage"}]})",
     false},
    {"pointwise patch after a blur", R"({"inputs": [{"key": "inputImage", "type": "image"}],
        "patches": [
          {"id": "blur", "class": "GaussianBlur", "inputs": {"inputImage": "@inputImage", "radius": 2}},
          {"id": "tone", "class": "ColorControls", "inputs": {"inputImage": "blur.outputImage", "saturation": 0.2}}],
        "outputs": [{"key": "outputImage", "source": "tone.outputImage"}]})",
     false},
};

// Takes the generator by reference, so successive images differ while the fixed seed of each test
// keeps a run repeatable. Setting opaque is only for 32-bit formats, because the alpha loop steps
// four bytes a pixel: in a 4:2:2 row of 44 pixels (88 bytes), pixel 43 would be written at byte
// 175, beyond its row.
Ref<PixelBuffer> randomImage(int32_t width, int32_t height, uint32_t pixelFormat, bool opaque,
                             std::mt19937& random, size_t bytesPerRow = 0) {
    auto image = makeImage(width, height, pixelFormat, bytesPerRow);
    auto* bytes = static_cast<uint8_t*>(image->baseAddress());
    for (size_t i = 0; i < image->dataSize(); ++i)
        bytes[i] = static_cast<uint8_t>(random());
    // The offset of alpha within a pixel: byte 0 when the order is A, R, G, B, and byte 3 when
    // alpha comes last, as in BGRA.
    const size_t alpha = pixelFormat == kPixelFormat_ARGB32 ? 0 : 3;
    if (opaque)
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                bytes[size_t(y) * image->bytesPerRow() + size_t(x) * 4 + alpha] = 255;
    return image;
}

class WideFrames : public BalancedTest {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can use testContext()
    // without checking it again.
    void SetUp() override { ASSERT_TRUE(testContext()) << "no GL context"; }

    // The two renderers of a pair differ only in the wide argument. A failed creation is reported
    // with EXPECT, since ASSERT cannot be used in a function that returns a value; the result is
    // then null, and the callers stop on it with their own ASSERT.
    Ref<CompositionRenderer> make(const char* text, bool wide) {
        std::string error;
        auto renderer = CompositionRenderer::create(testContext(), testPixelFormat(),
                                                    mFolder.write("c.tessel", text), &error);
        EXPECT_TRUE(renderer) << error;
        if (renderer) {
            // Makes the drawable hold its channels in the order B, G, R, A, which is why
            // readFrame() can read it as GL_RGBA and still get bytes that line up with those of a
            // wide frame.
            renderer->setDrawableChannelOrder(CompositionRenderer::DrawableChannelOrder::BGRA);
            renderer->setWideFramesAllowed(wide);
        }
        return renderer;
    }

    // The frame where the renderer says it is, as B, G, R, A bytes, top row first.
    static std::vector<uint8_t> readFrame(const CompositionRenderer& renderer, uint32_t width,
                                          uint32_t height) {
        const CompositionRenderer::FrameStore store = renderer.frameStore();
        std::vector<uint8_t> read(size_t(width) * height * 4);
        {
            // The GL calls below act on the current context, so the error check stays inside this
            // scope too.
            GLContextGuard guard(testContext());
            glBindFramebuffer(GL_READ_FRAMEBUFFER, store.framebuffer);
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            // Zero means rows as long as the area read. A row length left over from other code
            // would spread the rows apart and no longer match the size of the vector.
            glPixelStorei(GL_PACK_ROW_LENGTH, 0);
            // A wide pixel carries four picture pixels as four 32-bit integers. For a width of 44
            // that is 11 pixels of 16 bytes, 176 bytes a row, the same as 44 pixels of 4 bytes, so
            // one vector size serves both reads. The integer format hands the bits over without
            // any conversion.
            if (store.wide)
                glReadPixels(0, 0, GLsizei(width / 4), GLsizei(height), GL_RGBA_INTEGER, GL_UNSIGNED_INT,
                             read.data());
            else
                glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_RGBA, GL_UNSIGNED_BYTE, read.data());
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
        if (store.wide) return read; // a wide frame's rows are top first; the drawable's bottom first
        std::vector<uint8_t> topDown(read.size());
        const size_t row = size_t(width) * 4;
        // Turns the drawable's picture over: with a height of 30, row 0 of the result comes from
        // row 29 of what was read, and row 29 from row 0.
        for (uint32_t y = 0; y < height; ++y)
            std::copy_n(read.data() + (height - 1 - y) * row, row, topDown.data() + y * row);
        return topDown;
    }

    // Renders the frame with both images set (the second where the composition has the input).
    std::vector<uint8_t> render(CompositionRenderer& renderer, PixelBuffer& image, PixelBuffer& other,
                                uint32_t width, uint32_t height, bool* wide) {
        // Lives until the function returns, so the drawable is still there when readFrame() reads
        // a frame that was kept in it.
        Drawable drawable(width, height);
        EXPECT_TRUE(drawable.attached());
        EXPECT_TRUE(renderer.setValueForInputKey(&image, "inputImage"));
        // The result is left unchecked because only the chain example declares an input named
        // other; the remaining compositions have nothing to set here.
        renderer.setValueForInputKey(&other, "other");
        EXPECT_TRUE(renderer.renderAtTime(0.0, nullptr)) << renderer.lastError();
        *wide = renderer.frameStore().wide;
        // The read must follow renderAtTime(), as the frame store asked for inside describes where
        // that frame went.
        return readFrame(renderer, width, height);
    }

    // A member, so the composition files outlast the renderers, which are locals of the test
    // bodies.
    TempFolder mFolder;
};

// Compares up to the shorter length. The strict comparison keeps the first place where the largest
// difference occurs, and with equal bytes the function returns 0 and leaves *at alone, so callers
// set it to 0 beforehand.
int largestDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, size_t* at) {
    int largest = 0;
    // The bytes are widened to int before subtracting, so 3 against 5 gives 2 and not a wrapped
    // value.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (const int d = std::abs(int(a[i]) - int(b[i])); d > largest) largest = d, *at = i;
    return largest;
}

} // namespace

TEST_F(WideFrames, GiveTheBytesOfFramesDrawnAPixelAFragment) {
    std::mt19937 random(23);
    for (const Example& example : kExamples) {
        SCOPED_TRACE(example.name);
        // Both renderers are kept for all formats and row lengths of an example, so the wide one
        // also has to cope with the image format changing from one frame to the next.
        auto wide = make(example.text, true);
        auto narrow = make(example.text, false);
        ASSERT_TRUE(wide && narrow);
        for (const uint32_t format :
             {kPixelFormat_BGRA32, kPixelFormat_ARGB32, kPixelFormat_2vuy, kPixelFormat_yuvs}) {
            const bool pairs = format == kPixelFormat_2vuy || format == kPixelFormat_yuvs;
            for (const bool opaque : {false, true}) {
                // 4:2:2 pixels have no alpha byte to set, and randomImage() would write outside
                // the rows if asked to.
                if (pairs && opaque) continue;
                SCOPED_TRACE(fourccToString(format) + (opaque ? " opaque" : " translucent"));
                // Rows of a length GL steps in one call, and of one it cannot (row by row).
                for (const size_t bytesPerRow : {size_t{0}, size_t{44 * 4 + 4}}) {
                    // Both formats get four spare bytes a row: 44 pixels take 176 bytes in 32-bit
                    // RGB, giving 180, and 88 bytes in 4:2:2, giving 92. Neither is a multiple of
                    // the 16 bytes that a wide pixel holds. A zero is passed on unchanged for
                    // either format.
                    auto image =
                        randomImage(44, 30, format, opaque, random, pairs && bytesPerRow ? 92 : bytesPerRow);
                    auto other = randomImage(44, 30, format, opaque, random);
                    // Each flag starts at the value the test does not expect, so a check passes
                    // only on what render() reports.
                    bool drewWide = false, drewNarrow = true;
                    const auto a = render(*wide, *image, *other, 44, 30, &drewWide);
                    const auto b = render(*narrow, *image, *other, 44, 30, &drewNarrow);
                    EXPECT_TRUE(drewWide);
                    EXPECT_FALSE(drewNarrow);
                    size_t at = 0;
                    const int largest = largestDifference(a, b, &at);
                    // The index found by largestDifference() goes into the message, which shows
                    // the two differing values and helps to tell a wrong channel (the index modulo
                    // 4) from a wrong row.
                    EXPECT_LE(largest, example.exact ? 0 : 1)
                        << "byte " << at << ": " << int(a[at]) << " wide, " << int(b[at])
                        << " a pixel a fragment";
                }
            }
        }
    }
}

// Even a renderer that is allowed to draw wide must choose the drawable for these layouts, and the
// picture must be right there.
TEST_F(WideFrames, OtherLayoutsStayInTheDrawable) {
    std::mt19937 random(29);
    struct Case {
        const char* name;
        const Example& example;
        uint32_t format;
        int32_t width;
        uint32_t renderWidth;
    };
    // The first three cases reuse compositions that the test above expects to be drawn wide at 44
    // by 30, so it is the width, image size or format that rules the wide target out: 42 leaves a
    // remainder of 2 when divided by 4, and a 44 pixel image does not match a frame of 48. In the
    // last two the composition itself is the reason.
    const Case cases[] = {
        {"a width that is not a multiple of 4", kExamples[1], kPixelFormat_BGRA32, 42, 42},
        {"an image of another size", kExamples[4], kPixelFormat_BGRA32, 44, 48},
        {"24-bit RGB", kExamples[4], kPixelFormat_RGB24, 44, 44},
        {"a patch reading its place", kDrawableOnly[0], kPixelFormat_BGRA32, 44, 44},
        {"a pass after a blur", kDrawableOnly[1], kPixelFormat_BGRA32, 44, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto wide = make(c.example.text, true);
        auto narrow = make(c.example.text, false);
        ASSERT_TRUE(wide && narrow);
        // Translucent on purpose for all cases, since the alpha loop of randomImage() does not fit
        // the 3-byte pixels of the 24-bit case.
        auto image = randomImage(c.width, 30, c.format, false, random);
        bool drewWide = true, drewNarrow = true;
        const auto a = render(*wide, *image, *image, c.renderWidth, 30, &drewWide);
        const auto b = render(*narrow, *image, *image, c.renderWidth, 30, &drewNarrow);
        EXPECT_FALSE(drewWide);
        // No tolerance here: both renderers draw into the drawable, so permission to draw wide
        // must not change a single byte.
        EXPECT_EQ(a, b);
    }
}

TEST_F(WideFrames, FollowAChangeOfSizeFromFrameToFrame) {
    std::mt19937 random(31);
    // The blur's programs hold the picture's height; the pass's variants too.
    for (const Example* example : {&kExamples[1], &kExamples[4]}) {
        SCOPED_TRACE(example->name);
        auto wide = make(example->text, true);
        auto narrow = make(example->text, false);
        ASSERT_TRUE(wide && narrow);
        // One pair of renderers goes through all three sizes. The second changes both width and
        // height, and the return to the first shows whether anything kept for 48 by 20 is still
        // used. Both widths are multiples of 4, so each frame stays wide.
        for (const auto& [width, height] : {std::pair{44, 30}, std::pair{48, 20}, std::pair{44, 30}}) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            auto image = randomImage(width, height, kPixelFormat_BGRA32, true, random);
            bool drewWide = false, drewNarrow = true;
            const auto a = render(*wide, *image, *image, width, height, &drewWide);
            const auto b = render(*narrow, *image, *image, width, height, &drewNarrow);
            EXPECT_TRUE(drewWide);
            size_t at = 0;
            EXPECT_LE(largestDifference(a, b, &at), 1) << "byte " << at;
        }
    }
}

namespace {

// An image over `memory` that starts 64 bytes into a page, so off the page's start.
Ref<PixelBuffer> offPageImage(std::vector<uint8_t>& memory, int32_t width, int32_t height, uint32_t format,
                              size_t rowBytes) {
    // Two extra pages cover the shift of the start: rounding up takes at most 4095 bytes and the
    // offset 64 more, 4159 in all, which is less than 8192. The image lies in this vector, so the
    // vector must outlive it and must not be resized meanwhile.
    memory.assign(rowBytes * size_t(height) + 2 * 4096, 0);
    // Rounds up to a multiple of 4096, then adds 64. An address of 10000 becomes 12288 and then
    // 12352. The result is off the start of larger pages too, as their starts are also multiples
    // of 4096.
    auto* start =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.data()) + 4095) / 4096 * 4096 + 64);
    PixelBuffer* made = nullptr;
    EXPECT_EQ(PixelBuffer::createWithBytes(nullptr, width, height, format, start, rowBytes, nullptr, nullptr,
                                           &made),
              0);
    return adopt(made);
}

} // namespace

// Where the context takes an image's own memory as a buffer's store, a wide frame reads the image
// where it lies when its memory starts on a page, and copies it otherwise; the bytes are the same
// either way, and a picture rewritten in the same memory is read anew.
TEST_F(WideFrames, ReadAnImageWhereItLiesOrFromACopy) {
    {
        // The uploader is used directly here, without a renderer around it, so the test itself has
        // to make the context current.
        GLContextGuard guard(testContext());
        ASSERT_TRUE(guard);
        ImageUploader uploader;
        auto aligned = makeImage(44, 30, kPixelFormat_BGRA32, 0);
        ASSERT_TRUE(uploader.uploadWide(*aligned, nullptr));
        // The first upload is the probe: if even this image is not read in place, the context
        // cannot do it. The skip leaves the whole test, including the comparison of pictures
        // below.
        if (!uploader.readsWideInPlace()) GTEST_SKIP() << "the context takes no client memory as a buffer";
        auto unwholeRows = makeImage(44, 30, kPixelFormat_BGRA32, 44 * 4 + 4);
        ASSERT_TRUE(uploader.uploadWide(*unwholeRows, nullptr));
        EXPECT_FALSE(uploader.readsWideInPlace());
        std::vector<uint8_t> memory;
        // Has the same size, format and row length as the aligned image, so only the start address
        // can be the reason for a copy.
        auto offPage = offPageImage(memory, 44, 30, kPixelFormat_BGRA32, aligned->bytesPerRow());
        ASSERT_TRUE(offPage && uploader.uploadWide(*offPage, nullptr));
        EXPECT_FALSE(uploader.readsWideInPlace());
        // Going back to the first image shows that a copy made for one image does not keep the
        // uploader from reading the next one in place.
        ASSERT_TRUE(uploader.uploadWide(*aligned, nullptr));
        EXPECT_TRUE(uploader.readsWideInPlace());
        // Called while the guard still holds the context.
        uploader.release();
    }
    std::mt19937 random(37);
    for (const Example* example : {&kExamples[1], &kExamples[4]}) {
        for (const uint32_t format : {kPixelFormat_BGRA32, kPixelFormat_2vuy}) {
            SCOPED_TRACE(std::string(example->name) + ", " + fourccToString(format));
            auto wide = make(example->text, true);
            auto narrow = make(example->text, false);
            ASSERT_TRUE(wide && narrow);
            // The off-page image below takes its row length from this one, which lets the pixels
            // be copied between them as a single block.
            auto inPlace = randomImage(44, 30, format, false, random);
            const size_t rowBytes = inPlace->bytesPerRow();
            std::vector<uint8_t> memory;
            auto offPage = offPageImage(memory, 44, 30, format, rowBytes);
            ASSERT_TRUE(offPage);
            for (int frame = 0; frame < 2; ++frame) {
                SCOPED_TRACE(frame ? "the picture rewritten in place" : "the first picture");
                // The second round changes the contents but keeps the same image object and
                // address, so a renderer that recognised the picture by either of them and reused
                // its old data would fail the comparison.
                if (frame) {
                    auto* bytes = static_cast<uint8_t*>(inPlace->baseAddress());
                    for (size_t i = 0; i < inPlace->dataSize(); ++i)
                        bytes[i] = static_cast<uint8_t>(random());
                }
                // Must come after the rewrite above, so that both images hold the same picture in
                // each round.
                std::copy_n(static_cast<const uint8_t*>(inPlace->baseAddress()), rowBytes * 30,
                            static_cast<uint8_t*>(offPage->baseAddress()));
                bool drewWide = false, drewCopy = false, drewNarrow = true;
                const auto a = render(*wide, *inPlace, *inPlace, 44, 30, &drewWide);
                // Uses the same wide renderer as the line before, so it switches between the two
                // images within each round.
                const auto b = render(*wide, *offPage, *offPage, 44, 30, &drewCopy);
                const auto c = render(*narrow, *inPlace, *inPlace, 44, 30, &drewNarrow);
                EXPECT_TRUE(drewWide && drewCopy);
                // Exact, because the same composition runs over the same bytes and only the place
                // they are read from differs. The comparison with the narrow renderer below allows
                // the usual difference of one.
                EXPECT_EQ(a, b);
                size_t at = 0;
                EXPECT_LE(largestDifference(a, c, &at), 1) << "byte " << at;
            }
        }
    }
}
