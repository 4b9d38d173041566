// Compositions on several threads at once: each thread loads compositions (whose shader check
// makes a private GL context) and renders through a renderer of its own context, and every thread
// gets the same pictures as one thread alone.

#include "Platform/Composition/Composition.h"
#include "Platform/Composition/CompositionRenderer.h"
#include "Platform/Core/Number.h"
#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContextGuard.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/PixelBuffer.h"
#include "tests/Support/LiveObjectsGuard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>
#include <vector>

using namespace Zelt::Platform;

// The GL driver (Mesa) is not instrumented and guards what its contexts share with futex-based
// locks of its own, so ThreadSanitizer sees its accesses from our threads without the order it
// keeps. Reports whose stacks pass through the driver are about its insides, not our threads.
extern "C" const char* __tsan_default_suppressions() {
    return "race:swrast_dri.so\n"
           "race:libgallium\n";
}

namespace {

constexpr uint32_t kSize = 24;

std::string example(const char* name) {
    return (std::filesystem::path(ZELT_SOURCE_DIR) / "Compositions" / name).string();
}

Ref<PixelBuffer> testImage() {
    PixelBuffer* raw = nullptr;
    EXPECT_EQ(PixelBuffer::create(nullptr, kSize, kSize, fourcc("BGRA"), 0, &raw), 0);
    auto image = adopt(raw);
    for (uint32_t y = 0; y < kSize; ++y) {
        auto* row = static_cast<uint8_t*>(image->baseAddress()) + y * image->bytesPerRow();
        for (uint32_t x = 0; x < kSize * 4; ++x)
            row[x] = static_cast<uint8_t>(x * 7 + y * 13);
    }
    return image;
}

// Renders `frames` frames of the composition in a context of the calling thread and returns the
// last picture (bottom row first), or nothing on a failure.
std::vector<uint8_t> renderOnThisThread(const std::string& path, PixelBuffer* image, int frames) {
    static constexpr uint32_t kAttributes[] = {90, 12, 24, 0};
    auto format = GLPixelFormat::create(kAttributes);
    auto context = format ? GLContext::create(format.get()) : nullptr;
    auto drawable = GLPixelBuffer::create(GL_TEXTURE_RECTANGLE, GL_RGBA, 0, kSize, kSize);
    if (!context || !drawable || !context->attachPixelBuffer(drawable.get(), 0, 0, 0)) return {};
    std::vector<uint8_t> pixels;
    {
        auto renderer = CompositionRenderer::create(context.get(), format.get(), path);
        if (!renderer || !renderer->setValueForInputKey(image, "inputImage")) return {};
        for (int frame = 0; frame < frames; ++frame) {
            // Loading on the side: the shader check makes and drops a context of its own.
            if (!Composition::load(example("invert.tessel"))) return {};
            if (!renderer->renderAtTime(frame, nullptr)) return {};
        }
        pixels.resize(kSize * kSize * 4);
        GLContextGuard guard(context.get());
        glBindFramebuffer(GL_READ_FRAMEBUFFER, context->drawableFramebuffer());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glReadPixels(0, 0, kSize, kSize, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
        if (glGetError() != GL_NO_ERROR) return {};
    }
    context->detachDrawable();
    return pixels;
}

class CompositionThreads : public Zelt::Test::BalancedTest {};

TEST_F(CompositionThreads, RenderersOnSeveralThreadsAgreeWithOneThread) {
    auto image = testImage();
    for (const char* name : {"sepia.tessel", "vignette.fs", "blur.tessel"}) {
        SCOPED_TRACE(name);
        const auto reference = renderOnThisThread(example(name), image.get(), 1);
        ASSERT_FALSE(reference.empty());
        constexpr int kThreads = 3;
        std::vector<std::vector<uint8_t>> results(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] { results[i] = renderOnThisThread(example(name), image.get(), 4); });
        for (auto& thread : threads)
            thread.join();
        for (int i = 0; i < kThreads; ++i)
            EXPECT_EQ(results[i], reference) << "thread " << i;
    }
}

} // namespace
