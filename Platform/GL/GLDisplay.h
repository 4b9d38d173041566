#pragma once
// The one EGL display of the process. It is opened on first use and never terminated, so no
// context can outlive it. Paths, in the order they are tried:
//   1. Mesa's surfaceless platform (EGL_PLATFORM_SURFACELESS_MESA),
//   2. EGL devices (EGL_EXT_device_enumeration, EGL_PLATFORM_DEVICE_EXT), hardware devices first,
//   3. eglGetDisplay(EGL_DEFAULT_DISPLAY), whose contexts always carry a small pbuffer surface.
// On the first two, contexts go without a surface when EGL_KHR_surfaceless_context is offered.
// A path counts only when a desktop OpenGL 3.3 core context (or newer) can be made and made
// current on it. The environment variable ZELT_GL_DISPLAY_PATH ("surfaceless", "device" or
// "default") restricts the choice to one path, to diagnose a machine or test a fall-back.

#include <string>

namespace Zelt::Platform {

class GLDisplay {
public:
    enum class Path { Surfaceless, Device, Default };

    // The process-wide display, or null when no path yields desktop GL 3.3 core. Thread-safe; the
    // first call opens it.
    static const GLDisplay* shared() noexcept;
    // Why shared() is null (empty when it is not): one clause per path tried.
    static const std::string& unavailableReason() noexcept;

    Path path() const noexcept { return mPath; }
    // "surfaceless", "device" or "default".
    static const char* pathName(Path path) noexcept;
    // One line for logs: path, EGL version and vendor, GL version and renderer, software or not.
    const std::string& description() const noexcept { return mDescription; }

    const std::string& glRenderer() const noexcept { return mRenderer; }
    const std::string& glVersion() const noexcept { return mVersion; }
    // True when the renderer is a software rasterizer (llvmpipe, softpipe) rather than a GPU.
    bool isSoftwareRenderer() const noexcept { return mSoftware; }
    // True when contexts are made current without a surface (EGL_KHR_surfaceless_context); else
    // each context carries a small pbuffer surface.
    bool supportsSurfacelessContext() const noexcept { return mSurfaceless; }

    // The EGLDisplay, for the platform's GL code.
    void* nativeDisplay() const noexcept { return mDisplay; }

    GLDisplay(const GLDisplay&) = delete;
    GLDisplay& operator=(const GLDisplay&) = delete;

private:
    GLDisplay() = default;
    friend struct GLDisplayOpener;

    void* mDisplay = nullptr;
    Path mPath = Path::Surfaceless;
    bool mSoftware = false;
    bool mSurfaceless = false;
    std::string mRenderer;
    std::string mVersion;
    std::string mDescription;
};

} // namespace Zelt::Platform
