#pragma once
// Small helpers for the GL tests: the offline renderer's pixel format, a context with a pixel
// buffer attached, and a BGRA read-back of its drawable with padded rows.

#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLContextGuard.h"
#include "Platform/GL/GLErrors.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace Zelt::Test {

inline constexpr uint32_t kOfflineRendererAttributes[] = {90, 72, 73, 12, 24, 0};

inline Platform::Ref<Platform::GLPixelFormat> makeOfflineFormat() {
    return Platform::GLPixelFormat::create(kOfflineRendererAttributes);
}

// A context with a pixel buffer of the given target attached at face 0, level 0.
struct AttachedContext {
    Platform::Ref<Platform::GLPixelFormat> format;
    Platform::Ref<Platform::GLPixelBuffer> buffer;
    Platform::Ref<Platform::GLContext> context;

    static AttachedContext make(uint32_t width, uint32_t height, uint32_t target = GL_TEXTURE_RECTANGLE) {
        AttachedContext made;
        made.format = makeOfflineFormat();
        made.buffer = Platform::GLPixelBuffer::create(target, GL_RGBA, 0, width, height);
        made.context = Platform::GLContext::create(made.format.get());
        if (made.context && made.buffer)
            made.attached = made.context->attachPixelBuffer(made.buffer.get(), 0, 0,
                                                            made.context->currentVirtualScreen());
        return made;
    }
    bool attached = false;
};

inline void clearTo(float r, float g, float b, float a) {
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// The offline renderer's read-back: rows of rowBytes (a multiple of 4 at least 4 * width), GL
// order (bottom row first), pack row length set for the read and put back afterwards. Unwritten
// bytes keep the value 0xEE so that overruns show. Runs inside the caller's guard.
inline std::vector<uint8_t> readBGRA(uint32_t width, uint32_t height, uint32_t rowBytes) {
    std::vector<uint8_t> pixels(static_cast<size_t>(rowBytes) * height, 0xEE);
    GLint previousRowLength = -1;
    glGetIntegerv(GL_PACK_ROW_LENGTH, &previousRowLength);
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(rowBytes / 4));
    glReadPixels(0, 0, static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_BGRA,
                 GL_UNSIGNED_INT_8_8_8_8_REV, pixels.data());
    glPixelStorei(GL_PACK_ROW_LENGTH, previousRowLength);
    return pixels;
}

inline std::array<uint8_t, 4> pixelAt(const std::vector<uint8_t>& pixels, uint32_t rowBytes, uint32_t x,
                                      uint32_t y) {
    const size_t at = static_cast<size_t>(y) * rowBytes + 4u * x;
    return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
}

} // namespace Zelt::Test
