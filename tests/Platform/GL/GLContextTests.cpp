/*
 * Exercises GLContext through its life: creation from a pixel format, attaching a pixel buffer as
 * the drawable, replacing or detaching it, sharing objects, and destruction. Many tests take a
 * ready context and buffer from AttachedContext::make and then open a GLContextGuard, because raw
 * GL calls need a current context. Results are checked from outside, by querying GL objects,
 * reading pixels back and comparing retain counts, which show who still holds a buffer. Ending
 * with takeGLError() shows that the steps before it left no GL error behind.
 */
#include "Platform/GL/GLDisplay.h"
#include "tests/Platform/GL/GLTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <cmath>
#include <string>

using namespace Zelt::Platform;
using Zelt::Test::AttachedContext;
using Zelt::Test::pixelAt;
using Zelt::Test::readBGRA;

namespace {

using Pixel = std::array<uint8_t, 4>;

uint8_t unorm8(float value) {
    return static_cast<uint8_t>(std::lround(value * 255.0f));
}

// The bytes a BGRA read of a cleared colour gives: blue, green, red, alpha.
Pixel bgraOf(float r, float g, float b, float a) {
    return {unorm8(b), unorm8(g), unorm8(r), unorm8(a)};
}

// Rounds the row up to a multiple of 64 bytes. Width 17 needs 68 bytes and gets 128; width 64
// needs 256 and stays at 256, with no padding.
uint32_t paddedRowBytes(uint32_t width) {
    return (4 * width + 63) & ~63u;
}

} // namespace

class GLContextTest : public Zelt::Test::BalancedTest {};

TEST_F(GLContextTest, IsCoreProfile33OrNewer) {
    auto format = Zelt::Test::makeOfflineFormat();
    ASSERT_TRUE(format);
    auto context = GLContext::create(format.get(), nullptr);
    ASSERT_TRUE(context);
    // Joins the version into one number, so 3.3 gives 33 and 4.1 gives 41, which orders correctly
    // while the minor version is a single digit.
    EXPECT_GE(context->glMajorVersion() * 10 + context->glMinorVersion(), 33);
    EXPECT_EQ(context->currentVirtualScreen(), 0);
    EXPECT_EQ(context->drawable(), nullptr);
    EXPECT_EQ(context->drawableFramebuffer(), 0u);
    // The context has a surface of its own exactly when the display cannot make a context current
    // without one.
    EXPECT_EQ(context->nativeSurface() == nullptr, GLDisplay::shared()->supportsSurfacelessContext());

    GLContextGuard guard(context.get());
    ASSERT_TRUE(guard);
    GLint profile = 0;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_TRUE(profile & GL_CONTEXT_CORE_PROFILE_BIT);
    EXPECT_EQ(takeGLError(), 0u);
}

TEST_F(GLContextTest, NeedsAPixelFormat) {
    // Without a format there is nothing to build from, so creation gives null.
    EXPECT_FALSE(GLContext::create(nullptr));
}

// The offline renderer's read-back: clear, then read as BGRA with padded rows. The bottom row is
// cleared to a second colour so that row order shows: GL hands it back first.
TEST_F(GLContextTest, ClearedDrawableReadsBackAsBGRA) {
    struct Case {
        uint32_t target;
        uint32_t width, height;
    };
    // Widths 17 and 33 leave padding at the end of a row, while 64 fills its row exactly. Both
    // texture targets are covered.
    const Case cases[] = {
        {GL_TEXTURE_RECTANGLE, 17, 17},
        {GL_TEXTURE_RECTANGLE, 33, 20},
        {GL_TEXTURE_2D, 17, 17},
        {GL_TEXTURE_2D, 64, 18},
    };
    // The channels are chosen so that swapped bytes show. Read as BGRA, the top colour is 51, 0,
    // 255, 153 and the bottom colour is 255, 102, 0, 255.
    const float top[4] = {1.0f, 0.0f, 0.2f, 0.6f};
    const float bottom[4] = {0.0f, 0.4f, 1.0f, 1.0f};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.target) + " " + std::to_string(c.width) + "x" +
                     std::to_string(c.height));
        auto made = AttachedContext::make(c.width, c.height, c.target);
        ASSERT_TRUE(made.attached);
        EXPECT_EQ(made.context->drawable(), made.buffer.get());
        EXPECT_EQ(made.context->drawableTextureTarget(), c.target);
        EXPECT_EQ(made.context->drawableWidth(), c.width);
        EXPECT_EQ(made.context->drawableHeight(), c.height);

        GLContextGuard guard(made.context.get());
        ASSERT_TRUE(guard);
        GLint bound = 0;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        // The guard alone must be enough to draw into the buffer: the drawable's framebuffer is
        // already bound, and it is not the default one.
        EXPECT_EQ(GLuint(bound), made.context->drawableFramebuffer());
        EXPECT_NE(bound, 0);

        Zelt::Test::clearTo(top[0], top[1], top[2], top[3]);
        // glClear respects the scissor box, so this second clear touches just row 0, which is the
        // bottom row in GL's coordinates.
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, 0, GLsizei(c.width), 1);
        Zelt::Test::clearTo(bottom[0], bottom[1], bottom[2], bottom[3]);
        glDisable(GL_SCISSOR_TEST);

        // Reading padded rows depends on GL's pack state. The value is taken before and after,
        // because a read-back that left it changed would upset later reads in this context.
        GLint rowLength = -1;
        glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
        const uint32_t rowBytes = paddedRowBytes(c.width);
        const auto pixels = readBGRA(c.width, c.height, rowBytes);
        EXPECT_EQ(takeGLError(), 0u);
        GLint rowLengthAfter = -1;
        glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLengthAfter);
        EXPECT_EQ(rowLengthAfter, rowLength);

        const Pixel topPixel = bgraOf(top[0], top[1], top[2], top[3]);
        const Pixel bottomPixel = bgraOf(bottom[0], bottom[1], bottom[2], bottom[3]);
        for (uint32_t y = 0; y < c.height; ++y) {
            for (uint32_t x = 0; x < c.width; ++x)
                ASSERT_EQ(pixelAt(pixels, rowBytes, x, y), y == 0 ? bottomPixel : topPixel) << x << "," << y;
            // Covers the bytes between the pixels and the end of the row, 68 to 127 for width 17.
            // They must still hold the fill value 0xEE; for width 64 the loop has nothing to
            // check.
            for (uint32_t at = 4 * c.width; at < rowBytes; ++at)
                ASSERT_EQ(pixels[size_t(y) * rowBytes + at], 0xEE) << "row padding written, row " << y;
        }
    }
}

TEST_F(GLContextTest, DrawableHasTheFormatsDepthBuffer) {
    struct Case {
        std::vector<uint32_t> attributes;
        GLint depthBits;
    };
    // The attribute lists end with a zero. The first two differ and still expect the same 24 bits;
    // the last expects no depth attachment at all.
    const Case cases[] = {
        {{90, 72, 73, 12, 24, 0}, 24},
        {{90, 12, 16, 0}, 24},
        {{90, 0}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depthBits);
        auto format = GLPixelFormat::create(c.attributes.data());
        ASSERT_TRUE(format);
        auto buffer = GLPixelBuffer::create(GL_TEXTURE_RECTANGLE, GL_RGBA, 0, 17, 17);
        auto context = GLContext::create(format.get());
        ASSERT_TRUE(context);
        ASSERT_TRUE(context->attachPixelBuffer(buffer.get(), 0, 0, 0));
        GLContextGuard guard(context.get());
        // Starts at a value GL does not return here, so a query that failed would not pass for
        // GL_NONE, which is 0.
        GLint type = -1;
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                              GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
        // The depth size can be asked for only when something is attached. Asking with no
        // attachment raises a GL error, which the check at the end of the loop would report.
        if (c.depthBits == 0) {
            EXPECT_EQ(type, GL_NONE);
        } else {
            EXPECT_EQ(type, GL_RENDERBUFFER);
            GLint bits = 0;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                  GL_FRAMEBUFFER_ATTACHMENT_DEPTH_SIZE, &bits);
            EXPECT_EQ(bits, c.depthBits);
        }
        EXPECT_EQ(takeGLError(), 0u);
    }
}

// The colour framebuffer draws into the drawable's texture without its depth buffer, and goes with
// the drawable; without a depth buffer it is the drawable framebuffer itself.
TEST_F(GLContextTest, ColorFramebufferDrawsIntoTheDrawableWithoutItsDepthBuffer) {
    struct Case {
        std::vector<uint32_t> attributes;
        bool depth;
    };
    const Case cases[] = {{{90, 72, 73, 12, 24, 0}, true}, {{90, 0}, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth ? "with a depth buffer" : "without");
        auto format = GLPixelFormat::create(c.attributes.data());
        ASSERT_TRUE(format);
        auto buffer = GLPixelBuffer::create(GL_TEXTURE_RECTANGLE, GL_RGBA, 0, 17, 9);
        auto context = GLContext::create(format.get());
        ASSERT_TRUE(context);
        // There is no colour framebuffer until a buffer is attached.
        EXPECT_EQ(context->drawableColorFramebuffer(), 0u);
        ASSERT_TRUE(context->attachPixelBuffer(buffer.get(), 0, 0, 0));
        const GLuint color = context->drawableColorFramebuffer();
        ASSERT_NE(color, 0u);
        // The two framebuffers have different names exactly when the format brings a depth buffer.
        EXPECT_EQ(color != context->drawableFramebuffer(), c.depth);
        {
            GLContextGuard guard(context.get());
            GLint bound = -1;
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
            EXPECT_EQ(GLuint(bound), context->drawableFramebuffer()) << "attaching binds the drawable";
            glBindFramebuffer(GL_FRAMEBUFFER, color);
            EXPECT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
            GLint type = -1;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &type);
            EXPECT_EQ(type, GL_NONE);
            GLint texture = 0;
            glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                                  GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &texture);
            // Both framebuffers must refer to the same texture, or drawing through one would not
            // be visible through the other.
            EXPECT_EQ(GLuint(texture), context->drawableTexture());
            glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            // Clears through the colour framebuffer but reads through the drawable's own, which
            // proves that they share pixels. A row of 17 pixels is 68 bytes, read here without
            // padding.
            glBindFramebuffer(GL_FRAMEBUFFER, context->drawableFramebuffer());
            const auto pixels = readBGRA(17, 9, 68);
            for (uint32_t y = 0; y < 9; ++y)
                for (uint32_t x = 0; x < 17; ++x)
                    ASSERT_EQ(pixelAt(pixels, 68, x, y), bgraOf(0, 1, 0, 1)) << x << "," << y;
            EXPECT_EQ(takeGLError(), 0u);
        }
        context->detachDrawable();
        EXPECT_EQ(context->drawableColorFramebuffer(), 0u);
        GLContextGuard guard(context.get());
        // glIsFramebuffer needs a current context, hence the new guard. In the case without depth,
        // this name was the drawable framebuffer's, so it has to be gone as well.
        EXPECT_FALSE(glIsFramebuffer(color));
    }
}

TEST_F(GLContextTest, RefusedAttachmentsChangeNothing) {
    auto made = AttachedContext::make(17, 17);
    ASSERT_TRUE(made.attached);
    const uint32_t framebuffer = made.context->drawableFramebuffer();
    auto other = GLPixelBuffer::create(GL_TEXTURE_RECTANGLE, GL_RGBA, 0, 20, 20);
    struct Case {
        const char* name;
        GLPixelBuffer* buffer;
        uint32_t face;
        int32_t level;
        int32_t virtualScreen;
    };
    // A row spoils a single argument and keeps the others valid, so a refusal points to that
    // argument. The second buffer was made with 0 as its highest level, which makes level 1 too
    // high.
    const Case cases[] = {
        {"no buffer", nullptr, 0, 0, 0},
        {"cube-map face", other.get(), 1, 0, 0},
        {"level beyond the buffer's", other.get(), 0, 1, 0},
        {"negative level", other.get(), 0, -1, 0},
        {"another virtual screen", other.get(), 0, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(made.context->attachPixelBuffer(c.buffer, c.face, c.level, c.virtualScreen));
        // A refusal has to come before the old drawable is touched: both the buffer and the
        // framebuffer name stay the same.
        EXPECT_EQ(made.context->drawable(), made.buffer.get());
        EXPECT_EQ(made.context->drawableFramebuffer(), framebuffer);
    }
    // The test holds the one reference, so no refused call kept the buffer.
    EXPECT_EQ(other->retainCount(), 1);
}

TEST_F(GLContextTest, BufferBeyondTheContextsLimitsLeavesNoDrawable) {
    auto made = AttachedContext::make(17, 17);
    ASSERT_TRUE(made.attached);
    GLint largest = 0;
    {
        GLContextGuard guard(made.context.get());
        glGetIntegerv(GL_MAX_RECTANGLE_TEXTURE_SIZE, &largest);
    }
    ASSERT_GT(largest, 0);
    if (uint32_t(largest) >= 65536) GTEST_SKIP() << "the driver takes the largest buffer we make";
    // One texel wider than the driver allows, and a single row high to keep the buffer small. The
    // buffer itself can be made; it is attaching it that fails.
    auto huge = GLPixelBuffer::create(GL_TEXTURE_RECTANGLE, GL_RGBA, 0, uint32_t(largest) + 1, 1);
    ASSERT_TRUE(huge);
    EXPECT_FALSE(made.context->attachPixelBuffer(huge.get(), 0, 0, 0));
    // Unlike a refused argument, this failure costs the context its earlier drawable too. Both
    // buffers are back to the test's own reference, so callers must attach again before drawing.
    EXPECT_EQ(made.context->drawable(), nullptr);
    EXPECT_EQ(made.context->drawableFramebuffer(), 0u);
    EXPECT_EQ(made.buffer->retainCount(), 1);
    EXPECT_EQ(huge->retainCount(), 1);
    GLContextGuard guard(made.context.get());
    // The driver's limit must not leave an error flag behind for the next caller to find.
    EXPECT_EQ(takeGLError(), 0u);
}

TEST_F(GLContextTest, DetachDeletesTheDrawablesObjects) {
    auto made = AttachedContext::make(17, 17);
    ASSERT_TRUE(made.attached);
    // One reference is the test's and one the context's, held for as long as the buffer is
    // attached.
    EXPECT_EQ(made.buffer->retainCount(), 2);
    // The names are saved now because the context reports 0 after detaching, and GL still has to
    // be asked about the old ones.
    const GLuint framebuffer = made.context->drawableFramebuffer();
    const GLuint texture = made.context->drawableTexture();
    {
        GLContextGuard guard(made.context.get());
        EXPECT_TRUE(glIsFramebuffer(framebuffer));
        EXPECT_TRUE(glIsTexture(texture));
    }
    made.context->detachDrawable();
    EXPECT_EQ(made.context->drawable(), nullptr);
    EXPECT_EQ(made.context->drawableFramebuffer(), 0u);
    EXPECT_EQ(made.context->drawableTexture(), 0u);
    EXPECT_EQ(made.context->drawableWidth(), 0u);
    EXPECT_EQ(made.buffer->retainCount(), 1);
    {
        GLContextGuard guard(made.context.get());
        EXPECT_FALSE(glIsFramebuffer(framebuffer));
        EXPECT_FALSE(glIsTexture(texture));
        GLint bound = -1;
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
        // Deleting a bound framebuffer makes GL fall back to binding 0, so no stale name stays
        // bound.
        EXPECT_EQ(bound, 0);
        EXPECT_EQ(takeGLError(), 0u);
    }
    made.context->detachDrawable(); // a second detach is harmless
    EXPECT_EQ(made.buffer->retainCount(), 1);
}

TEST_F(GLContextTest, ReattachingTheSameBufferKeepsItsPixels) {
    auto made = AttachedContext::make(17, 17);
    ASSERT_TRUE(made.attached);
    const GLuint framebuffer = made.context->drawableFramebuffer();
    {
        GLContextGuard guard(made.context.get());
        Zelt::Test::clearTo(0, 0, 1, 1);
    }
    ASSERT_TRUE(made.context->attachPixelBuffer(made.buffer.get(), 0, 0, 0));
    // The same framebuffer name shows that attaching the current buffer again does not rebuild the
    // GL objects, which would lose the blue cleared above.
    EXPECT_EQ(made.context->drawableFramebuffer(), framebuffer);
    GLContextGuard guard(made.context.get());
    const auto pixels = readBGRA(17, 17, 128);
    EXPECT_EQ(pixelAt(pixels, 128, 8, 8), bgraOf(0, 0, 1, 1));
    EXPECT_EQ(takeGLError(), 0u);
}

TEST_F(GLContextTest, AttachingAnotherBufferReplacesTheDrawable) {
    auto made = AttachedContext::make(17, 17);
    ASSERT_TRUE(made.attached);
    // A 2D buffer with mipmaps, attached at level 1: the drawable is that level's size.
    auto mipmapped = GLPixelBuffer::create(GL_TEXTURE_2D, GL_RGBA, 2, 40, 18);
    ASSERT_TRUE(mipmapped);
    // Level 1 halves both sides, so the 40x18 buffer gives a drawable of 20x9.
    ASSERT_TRUE(made.context->attachPixelBuffer(mipmapped.get(), 0, 1, 0));
    EXPECT_EQ(made.buffer->retainCount(), 1);
    EXPECT_EQ(made.context->drawable(), mipmapped.get());
    EXPECT_EQ(made.context->drawableWidth(), 20u);
    EXPECT_EQ(made.context->drawableHeight(), 9u);

    GLContextGuard guard(made.context.get());
    GLint viewport[4] = {};
    // The viewport must follow the new drawable. Left at 17x17, it would cut drawing off on the
    // right of the 20-pixel rows.
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 20);
    EXPECT_EQ(viewport[3], 9);
    Zelt::Test::clearTo(1, 1, 0, 1);
    const auto pixels = readBGRA(20, 9, paddedRowBytes(20));
    // Pixel (19, 8) is the far corner of the 20x9 level, so the whole of the new size has to be
    // drawable.
    EXPECT_EQ(pixelAt(pixels, paddedRowBytes(20), 19, 8), bgraOf(1, 1, 0, 1));
    EXPECT_EQ(takeGLError(), 0u);
}

TEST_F(GLContextTest, DestroyingTheContextLetsGoOfItsDrawable) {
    auto made = AttachedContext::make(17, 17);
    ASSERT_TRUE(made.attached);
    EXPECT_EQ(made.buffer->retainCount(), 2);
    // Drops the last reference while a buffer is still attached. Destruction must then let go of
    // both the buffer and the pixel format without a detach first.
    made.context = nullptr;
    EXPECT_EQ(made.buffer->retainCount(), 1);
    EXPECT_EQ(made.format->retainCount(), 1);
}

// Contexts come and go once per renderer; each cycle must give everything back to EGL and GL, or
// later ones start failing.
TEST_F(GLContextTest, ManyContextsComeAndGo) {
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        auto made = AttachedContext::make(256, 128);
        ASSERT_TRUE(made.attached);
        // Declared after the context, so it ends first in each pass and the context is not current
        // when it is released.
        GLContextGuard guard(made.context.get());
        ASSERT_TRUE(guard);
        // Runs from 0 in the first pass to 1 in the last, so a pass that read an earlier context's
        // pixels would see the wrong red.
        const float shade = float(i) / 49.0f;
        Zelt::Test::clearTo(shade, 0, 0, 1);
        const auto pixels = readBGRA(256, 128, 1024);
        ASSERT_EQ(pixelAt(pixels, 1024, 255, 127), bgraOf(shade, 0, 0, 1));
        ASSERT_EQ(takeGLError(), 0u);
    }
    // The contexts were local to the loop body, so none may be alive here.
    EXPECT_EQ(LiveObjects::count("GLContext"), 0);
}

TEST_F(GLContextTest, SharedContextSeesTheOthersObjects) {
    auto made = AttachedContext::make(17, 17);
    ASSERT_TRUE(made.attached);
    auto sharing = GLContext::create(made.format.get(), made.context.get());
    ASSERT_TRUE(sharing);
    // The control case: same format, but no context to share with. It has no drawable and so no
    // texture of its own that could happen to carry the same name.
    auto unshared = GLContext::create(made.format.get());
    ASSERT_TRUE(unshared);
    const GLuint texture = made.context->drawableTexture();
    {
        GLContextGuard guard(sharing.get());
        EXPECT_TRUE(glIsTexture(texture));
    }
    {
        GLContextGuard guard(unshared.get());
        EXPECT_FALSE(glIsTexture(texture));
    }
}

TEST_F(GLContextTest, ErrorFlagsAreTakenAndNamed) {
    auto made = AttachedContext::make(17, 17);
    ASSERT_TRUE(made.attached);
    GLContextGuard guard(made.context.get());
    EXPECT_EQ(takeGLError(), 0u);
    // Two different errors in a row, to show which one is reported and that the other does not
    // turn up in a later check.
    glEnable(0xFFFF);         // GL_INVALID_ENUM
    glViewport(0, 0, -1, -1); // GL_INVALID_VALUE
    EXPECT_EQ(takeGLError(), uint32_t(GL_INVALID_ENUM)) << "the first error comes back";
    EXPECT_EQ(takeGLError(), 0u) << "and the rest are cleared";

    // The last entry is not among the named codes and must give the fallback text instead of a
    // null pointer.
    const std::pair<uint32_t, const char*> names[] = {
        {GL_NO_ERROR, "GL_NO_ERROR"},
        {GL_INVALID_ENUM, "GL_INVALID_ENUM"},
        {GL_INVALID_VALUE, "GL_INVALID_VALUE"},
        {GL_INVALID_OPERATION, "GL_INVALID_OPERATION"},
        {GL_INVALID_FRAMEBUFFER_OPERATION, "GL_INVALID_FRAMEBUFFER_OPERATION"},
        {GL_OUT_OF_MEMORY, "GL_OUT_OF_MEMORY"},
        {0x1234, "unknown GL error"},
    };
    for (const auto& [error, name] : names)
        EXPECT_STREQ(nameOfGLError(error), name);
}
