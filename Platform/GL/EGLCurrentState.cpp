/*
 * Saves and restores the calling thread's EGL state around a make-current, and switches the
 * thread's bound client API for a scope. EGL reports the current context per bound API, so capture
 * and restore belong under the same binding.
 */
#include "Platform/GL/EGLCurrentState.h"

namespace Zelt::Platform {

EGLCurrentState EGLCurrentState::capture() noexcept {
    EGLCurrentState state;
    state.context = eglGetCurrentContext();
    if (state.context != EGL_NO_CONTEXT) {
        state.display = eglGetCurrentDisplay();
        state.draw = eglGetCurrentSurface(EGL_DRAW);
        state.read = eglGetCurrentSurface(EGL_READ);
    }
    return state;
}

bool EGLCurrentState::restore(EGLDisplay ours) const noexcept {
    // The captured display is used here, as it may differ from `ours`.
    if (context != EGL_NO_CONTEXT) return eglMakeCurrent(display, draw, read, context) == EGL_TRUE;
    return eglMakeCurrent(ours, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) == EGL_TRUE;
}

ScopedOpenGLApi::ScopedOpenGLApi() noexcept : mPrevious(eglQueryAPI()) {
    if (mPrevious != EGL_OPENGL_API) {
        mChanged = true;
        mBound = eglBindAPI(EGL_OPENGL_API) == EGL_TRUE;
    }
}

ScopedOpenGLApi::~ScopedOpenGLApi() {
    // eglQueryAPI can report EGL_NONE, which eglBindAPI does not accept, so then there is nothing
    // to put back.
    if (mChanged && mPrevious != EGL_NONE) eglBindAPI(mPrevious);
}

} // namespace Zelt::Platform
