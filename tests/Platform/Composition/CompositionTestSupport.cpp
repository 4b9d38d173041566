#include "tests/Platform/Composition/CompositionTestSupport.h"

#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContextGuard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

// LeakSanitizer's scan of thread-local storage reads the dynamic TLS blocks that the GL driver's
// libraries bring in, and in some address layouts it crashes on them at exit (a fault of the
// sanitizer with this C library, not of the program). So TLS is no root here: that can only add
// reports, never hide one, and the only ones it adds are the dynamic linker's own blocks, which
// the C library reaches through TLS.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}
extern "C" const char* __lsan_default_suppressions() {
    return "leak:add_to_global_resize\n"
           "leak:_dl_exception_create\n"
           "leak:_dlerror_run\n";
}

namespace Zelt::Test {

using namespace Platform;
namespace fs = std::filesystem;

namespace {

struct SharedGL {
    Ref<GLPixelFormat> pixelFormat;
    Ref<GLContext> context;
};

SharedGL& shared() {
    static SharedGL gl;
    return gl;
}

// Made once before the first test and let go after the last, outside every test's counters.
class GLEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        static constexpr uint32_t kAttributes[] = {90, 72, 73, 12, 24, 0};
        shared().pixelFormat = GLPixelFormat::create(kAttributes);
        if (shared().pixelFormat) shared().context = GLContext::create(shared().pixelFormat.get());
    }
    void TearDown() override {
        shared().context = nullptr;
        shared().pixelFormat = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new GLEnvironment);

} // namespace

TempFolder::TempFolder() {
    std::random_device random;
    mRoot = fs::temp_directory_path() /
            ("zelt-composition-" + std::to_string(random()) + "-" + std::to_string(random()));
    fs::create_directories(mRoot);
}

TempFolder::~TempFolder() {
    std::error_code ec;
    fs::remove_all(mRoot, ec);
}

std::string TempFolder::write(const std::string& name, std::string_view content) const {
    const fs::path file = mRoot / name;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file.string();
}

GLContext* testContext() {
    return shared().context.get();
}
GLPixelFormat* testPixelFormat() {
    return shared().pixelFormat.get();
}

Drawable::Drawable(uint32_t width, uint32_t height) : mWidth(width), mHeight(height) {
    mBuffer = GLPixelBuffer::create(GL_TEXTURE_RECTANGLE, GL_RGBA, 0, width, height);
    if (mBuffer && testContext()) mAttached = testContext()->attachPixelBuffer(mBuffer.get(), 0, 0, 0);
}

Drawable::~Drawable() {
    if (mAttached) testContext()->detachDrawable();
}

std::vector<uint8_t> Drawable::readBGRA() const {
    std::vector<uint8_t> bottomUp(static_cast<size_t>(mWidth) * mHeight * 4);
    {
        GLContextGuard guard(testContext());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, testContext()->drawableFramebuffer());
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glReadPixels(0, 0, static_cast<GLsizei>(mWidth), static_cast<GLsizei>(mHeight), GL_BGRA,
                     GL_UNSIGNED_INT_8_8_8_8_REV, bottomUp.data());
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
    }
    std::vector<uint8_t> topDown(bottomUp.size());
    const size_t row = static_cast<size_t>(mWidth) * 4;
    for (uint32_t y = 0; y < mHeight; ++y)
        std::copy_n(bottomUp.data() + (mHeight - 1 - y) * row, row, topDown.data() + y * row);
    return topDown;
}

Ref<PixelBuffer> makeImage(int32_t width, int32_t height, uint32_t pixelFormat, size_t bytesPerRow) {
    PixelBuffer* image = nullptr;
    const int32_t status = PixelBuffer::create(nullptr, width, height, pixelFormat, bytesPerRow, &image);
    EXPECT_EQ(status, 0);
    return adopt(image);
}

fs::path examplesFolder() {
    return fs::path(ZELT_SOURCE_DIR) / "Compositions";
}

} // namespace Zelt::Test
