/*
 * Runs tables of inputs through the creation of pixel formats and pixel buffers, and checks what
 * the made objects report and how a context holds its format. A row says whether an object must
 * come out; a refused input gives a null reference, so the loop moves on without querying it.
 * Attribute lists are runs of numbers ended by 0, in which 12 takes the following entry as its
 * depth value.
 */
#include "Platform/GL/GLDisplay.h"
#include "Platform/GL/GLPixelBuffer.h"
#include "Platform/GL/GLPixelFormat.h"
#include "tests/Platform/GL/GLTestSupport.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <vector>

using namespace Zelt::Platform;

class GLPixelFormatTest : public Zelt::Test::BalancedTest {};

TEST_F(GLPixelFormatTest, AttributeListsAreReadOrRefused) {
    struct Case {
        const char* name;
        std::vector<uint32_t> attributes;
        // The fields after this one are compared only when it is true, so the refused rows leave
        // them out and they become zero.
        bool made;
        bool pixelBuffer, noRecovery, accelerated;
        uint32_t depth;
    };
    // Reading goes from left to right. In {12, 12, 90, 0} the second 12 is consumed as the depth,
    // and 90 is then read as an attribute again. In {90, 12, 0} the list ends where the depth
    // should be, so it is refused. A depth of 32 is still accepted and 33 is not.
    const Case cases[] = {
        {"the offline renderer's list", {90, 72, 73, 12, 24, 0}, true, true, true, true, 24},
        {"empty list", {0}, true, false, false, false, 0},
        {"same attributes in another order", {12, 24, 73, 90, 72, 0}, true, true, true, true, 24},
        {"repeated attribute", {90, 90, 0}, true, true, false, false, 0},
        {"depth 16", {12, 16, 0}, true, false, false, false, 16},
        {"depth 32", {12, 32, 0}, true, false, false, false, 32},
        {"depth value that is also an attribute number", {12, 12, 90, 0}, true, true, false, false, 12},
        {"unknown attribute", {90, 5, 0}, false},
        {"unknown attribute first", {99, 0}, false},
        {"unknown attribute after the depth", {12, 24, 1000, 0}, false},
        {"depth without its value", {90, 12, 0}, false},
        {"depth above 32", {12, 33, 0}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto format = GLPixelFormat::create(c.attributes.data());
        // An assertion rather than an expectation, because the checks below dereference the
        // format. A mismatch therefore ends the test and the later rows do not run.
        ASSERT_EQ(bool(format), c.made);
        if (!format) continue;
        EXPECT_EQ(format->supportsPixelBuffer(), c.pixelBuffer);
        EXPECT_EQ(format->noRecovery(), c.noRecovery);
        EXPECT_EQ(format->acceleratedOnly(), c.accelerated);
        EXPECT_EQ(format->depthSize(), c.depth);
        EXPECT_NE(format->nativeConfig(), nullptr);
        EXPECT_EQ(&format->display(), GLDisplay::shared());
        // The expected value depends on the machine: the fallback is reported only when the list
        // asked for acceleration and the shared display renders in software.
        EXPECT_EQ(format->usesSoftwareFallback(), c.accelerated && GLDisplay::shared()->isSoftwareRenderer());
    }
}

TEST_F(GLPixelFormatTest, NullListIsRefused) {
    EXPECT_FALSE(GLPixelFormat::create(nullptr));
}

TEST_F(GLPixelFormatTest, ContextsKeepTheirFormatAlive) {
    auto format = Zelt::Test::makeOfflineFormat();
    ASSERT_TRUE(format);
    auto context = GLContext::create(format.get());
    ASSERT_TRUE(context);
    EXPECT_EQ(context->pixelFormat(), format.get());
    // One reference belongs to this test and one to the context. Dropping the context below
    // destroys it and gives its reference back.
    EXPECT_EQ(format->retainCount(), 2);
    context = nullptr;
    EXPECT_EQ(format->retainCount(), 1);
}

class GLPixelBufferTest : public Zelt::Test::BalancedTest {};

TEST_F(GLPixelBufferTest, ParametersAreCheckedOnCreation) {
    struct Case {
        const char* name;
        uint32_t target, internalFormat;
        int32_t maxLevel;
        uint32_t width, height;
        bool made;
    };
    // The level limit follows from the longer side: 16 halves to 8, 4, 2 and 1, so levels 0 to 4
    // exist and 5 is refused. Rectangle textures have no mipmaps, which leaves them level 0 only.
    // A side may be 1 to 65536 inclusive.
    const Case cases[] = {
        {"the offline renderer's buffer", GL_TEXTURE_RECTANGLE, GL_RGBA, 0, 17, 17, true},
        {"2D texture", GL_TEXTURE_2D, GL_RGBA, 0, 640, 480, true},
        {"sized internal format", GL_TEXTURE_2D, GL_RGBA8, 0, 16, 16, true},
        {"2D with a full mipmap chain", GL_TEXTURE_2D, GL_RGBA, 4, 16, 9, true},
        {"1x1", GL_TEXTURE_RECTANGLE, GL_RGBA, 0, 1, 1, true},
        {"largest side", GL_TEXTURE_RECTANGLE, GL_RGBA, 0, 65536, 1, true},
        {"2D level beyond the chain", GL_TEXTURE_2D, GL_RGBA, 5, 16, 16, false},
        {"rectangle with mipmaps", GL_TEXTURE_RECTANGLE, GL_RGBA, 1, 16, 16, false},
        {"negative level", GL_TEXTURE_2D, GL_RGBA, -1, 16, 16, false},
        {"cube map target", GL_TEXTURE_CUBE_MAP, GL_RGBA, 0, 16, 16, false},
        {"3D target", GL_TEXTURE_3D, GL_RGBA, 0, 16, 16, false},
        {"RGB internal format", GL_TEXTURE_RECTANGLE, GL_RGB, 0, 16, 16, false},
        {"zero width", GL_TEXTURE_RECTANGLE, GL_RGBA, 0, 0, 16, false},
        {"zero height", GL_TEXTURE_RECTANGLE, GL_RGBA, 0, 16, 0, false},
        {"side too large", GL_TEXTURE_RECTANGLE, GL_RGBA, 0, 65537, 16, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto buffer = GLPixelBuffer::create(c.target, c.internalFormat, c.maxLevel, c.width, c.height);
        ASSERT_EQ(bool(buffer), c.made);
        if (!buffer) continue;
        EXPECT_EQ(buffer->textureTarget(), c.target);
        EXPECT_EQ(buffer->internalFormat(), c.internalFormat);
        // Storage is GL_RGBA8 whether the row asked for GL_RGBA or GL_RGBA8, while internalFormat
        // gives back the value that was asked for.
        EXPECT_EQ(buffer->storageFormat(), uint32_t(GL_RGBA8));
        EXPECT_EQ(buffer->maxLevel(), c.maxLevel);
        EXPECT_EQ(buffer->width(), c.width);
        EXPECT_EQ(buffer->height(), c.height);
    }
}
