#include "Platform/GL/GLPixelFormat.h"

#include "Platform/GL/EGLConfigChooser.h"
#include "Platform/GL/GLDisplay.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(GLPixelFormat, "GLPixelFormat")

namespace {

std::atomic<bool> sSoftwareFallbackReported{true};

void reportSoftwareFallbackOnce(const GLDisplay& display) {
    if (!sSoftwareFallbackReported.load()) return;
    static std::once_flag once;
    std::call_once(once, [&] {
        std::fprintf(stderr,
                     "Zelt GL: no hardware-accelerated renderer on this machine; using the software "
                     "rasterizer %s\n",
                     display.glRenderer().c_str());
    });
}

} // namespace

void GLPixelFormat::setSoftwareFallbackReported(bool reported) noexcept {
    sSoftwareFallbackReported.store(reported);
}

Ref<GLPixelFormat> GLPixelFormat::create(const uint32_t* attributes) {
    if (!attributes) return nullptr;
    auto format = adopt(new GLPixelFormat());
    for (const uint32_t* a = attributes; *a != kGLPixelFormatAttribute_End; ++a) {
        switch (*a) {
        case kGLPixelFormatAttribute_PixelBuffer:
            format->mPixelBuffer = true;
            break;
        case kGLPixelFormatAttribute_NoRecovery:
            format->mNoRecovery = true;
            break;
        case kGLPixelFormatAttribute_Accelerated:
            format->mAccelerated = true;
            break;
        case kGLPixelFormatAttribute_DepthSize:
            // The value follows. A 0 right after it is taken as the end of the list, so a list that
            // lost its value is refused instead of read past its end; no depth is asked by leaving
            // the attribute out.
            ++a;
            if (*a == kGLPixelFormatAttribute_End || *a > 32) return nullptr;
            format->mDepthSize = *a;
            break;
        default:
            return nullptr;
        }
    }

    const GLDisplay* display = GLDisplay::shared();
    if (!display) return nullptr;
    // Our drawables are framebuffer objects, so the config only has to make contexts current:
    // without surfaceless contexts they carry a pbuffer surface.
    EGLConfig config =
        chooseEGLConfig(display->nativeDisplay(), !display->supportsSurfacelessContext(), format->mDepthSize);
    if (!config)
        config = chooseEGLConfig(display->nativeDisplay(), !display->supportsSurfacelessContext(), 0);
    if (!config) return nullptr;
    format->mDisplay = display;
    format->mConfig = config;
    format->mSoftwareFallback = display->isSoftwareRenderer();
    if (format->mAccelerated && format->mSoftwareFallback) reportSoftwareFallbackOnce(*display);
    return format;
}

} // namespace Zelt::Platform
