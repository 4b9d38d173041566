#pragma once
// A headless desktop OpenGL 3.3 core context, current on the calling thread for the session's
// life: Mesa's surfaceless platform when offered, else the default display with a 1x1 pbuffer.

#include <EGL/egl.h>

#include <string>

namespace Zelt::Floor {

class EglSession {
public:
    EglSession();
    ~EglSession();
    EglSession(const EglSession&) = delete;
    EglSession& operator=(const EglSession&) = delete;

    // False, with the reason in error(), when no context could be made current.
    bool ready() const noexcept { return mReady; }
    const std::string& error() const noexcept { return mError; }
    // GL_RENDERER of the context.
    std::string renderer() const;

private:
    bool open();

    EGLDisplay mDisplay = EGL_NO_DISPLAY;
    EGLContext mContext = EGL_NO_CONTEXT;
    EGLSurface mSurface = EGL_NO_SURFACE;
    bool mReady = false;
    std::string mError;
};

} // namespace Zelt::Floor
