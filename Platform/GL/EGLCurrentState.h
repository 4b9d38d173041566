#pragma once
// Internal to Platform/GL: the EGL state of the calling thread that a make-current replaces, and
// the client API binding that EGL keeps per thread.

#include <EGL/egl.h>

namespace Zelt::Platform {

// The thread's current display, surfaces and context, as eglGetCurrent* report them for the
// OpenGL API.
struct EGLCurrentState {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLSurface draw = EGL_NO_SURFACE;
    EGLSurface read = EGL_NO_SURFACE;
    EGLContext context = EGL_NO_CONTEXT;

    static EGLCurrentState capture() noexcept;
    // Makes the captured state current again; with no context captured, releases the current
    // context of `ours` (the display our own make-current used).
    bool restore(EGLDisplay ours) const noexcept;
};

// Binds the OpenGL API on the calling thread for the scope, then puts back the API bound before:
// contexts are created and queried for the thread's bound API, and the thread's choice is not ours
// to change.
class ScopedOpenGLApi {
public:
    ScopedOpenGLApi() noexcept;
    ~ScopedOpenGLApi();
    ScopedOpenGLApi(const ScopedOpenGLApi&) = delete;
    ScopedOpenGLApi& operator=(const ScopedOpenGLApi&) = delete;

    bool isBound() const noexcept { return mBound; }

private:
    EGLenum mPrevious;
    bool mChanged = false;
    bool mBound = true;
};

} // namespace Zelt::Platform
