#pragma once
// A pixel format for offscreen contexts, made from a zero-terminated list of 32-bit attributes.
// It holds the EGL config that contexts made from it use.

#include "Platform/Core/Ref.h"

#include <cstdint>

namespace Zelt::Platform {

class GLDisplay;

// The attribute numbers a pixel format list may hold.
enum GLPixelFormatAttribute : uint32_t {
    kGLPixelFormatAttribute_End = 0,
    kGLPixelFormatAttribute_DepthSize = 12,   // followed by the depth size in bits (1..32)
    kGLPixelFormatAttribute_NoRecovery = 72,  // no fall-back when the hardware runs out of resources
    kGLPixelFormatAttribute_Accelerated = 73, // hardware-accelerated renderers only
    kGLPixelFormatAttribute_PixelBuffer = 90, // offscreen pixel-buffer drawables
};

class GLPixelFormat final : public Object {
public:
    ZELT_DECLARE_TYPE();
    // Null when the list holds an unknown attribute, a depth size that is missing (0) or above 32,
    // when the list itself is null, or when no display or matching config exists. Asking for
    // accelerated renderers on a machine without a GPU falls back to the software rasterizer and
    // says so once per process on stderr.
    [[nodiscard]] static Ref<GLPixelFormat> create(const uint32_t* attributes);
    // Whether that one line is written (by default it is); a program that prints only errors
    // turns it off before the first pixel format is made.
    static void setSoftwareFallbackReported(bool reported) noexcept;

    bool supportsPixelBuffer() const noexcept { return mPixelBuffer; }
    bool noRecovery() const noexcept { return mNoRecovery; }
    bool acceleratedOnly() const noexcept { return mAccelerated; }
    uint32_t depthSize() const noexcept { return mDepthSize; }
    // True when accelerated renderers were asked for but only the software rasterizer exists.
    bool usesSoftwareFallback() const noexcept { return mAccelerated && mSoftwareFallback; }

    const GLDisplay& display() const noexcept { return *mDisplay; }
    // The chosen EGLConfig.
    void* nativeConfig() const noexcept { return mConfig; }

private:
    GLPixelFormat() : Object(staticType()) {}
    ~GLPixelFormat() override = default;

    const GLDisplay* mDisplay = nullptr;
    void* mConfig = nullptr;
    uint32_t mDepthSize = 0;
    bool mPixelBuffer = false;
    bool mNoRecovery = false;
    bool mAccelerated = false;
    bool mSoftwareFallback = false;
};

} // namespace Zelt::Platform
