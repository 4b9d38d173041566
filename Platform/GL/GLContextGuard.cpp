#include "Platform/GL/GLContextGuard.h"

#include "Platform/GL/EGLCurrentState.h"

namespace Zelt::Platform {
namespace {

// The context current through a guard on this thread. Lets a nested guard of the same context skip
// EGL altogether.
thread_local GLContext* tCurrent = nullptr;

} // namespace

GLContextGuard::GLContextGuard(GLContext* context) noexcept
    : mContext(context), mRetained(context != nullptr) {
    if (mContext) mContext->retain();
    enter();
}

GLContextGuard::GLContextGuard(GLContext* context, NoRetain) noexcept : mContext(context), mRetained(false) {
    enter();
}

void GLContextGuard::enter() noexcept {
    if (!mContext || !mContext->nativeContext()) return;
    mPreviousTracked = tCurrent;
    if (tCurrent == mContext) {
        mCurrent = true;
        return;
    }

    // eglGetCurrentContext answers for the bound API, so bind OpenGL before asking.
    mPreviousApi = eglQueryAPI();
    if (mPreviousApi != EGL_OPENGL_API) {
        if (!eglBindAPI(EGL_OPENGL_API)) return;
        mApiChanged = true;
    }
    const EGLCurrentState previous = EGLCurrentState::capture();
    mPreviousDisplay = previous.display;
    mPreviousDraw = previous.draw;
    mPreviousRead = previous.read;
    mPreviousContext = previous.context;

    if (previous.context != mContext->nativeContext()) {
        if (!eglMakeCurrent(mContext->nativeDisplay(), mContext->nativeSurface(), mContext->nativeSurface(),
                            mContext->nativeContext())) {
            eglGetError();
            if (mApiChanged) eglBindAPI(mPreviousApi);
            mApiChanged = false;
            return;
        }
        mSwitched = true;
    }
    mCurrent = true;
    tCurrent = mContext;
}

GLContextGuard::~GLContextGuard() {
    if (mCurrent) {
        tCurrent = mPreviousTracked;
        if (mSwitched) {
            const EGLCurrentState previous{mPreviousDisplay, mPreviousDraw, mPreviousRead, mPreviousContext};
            // A previous context that can no longer be made current (it was destroyed meanwhile) still
            // must not leave ours current on this thread.
            if (!previous.restore(mContext->nativeDisplay())) {
                eglGetError();
                eglMakeCurrent(mContext->nativeDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
        }
    }
    if (mApiChanged) eglBindAPI(mPreviousApi);
    if (mRetained) mContext->release();
}

GLContext* GLContextGuard::currentContext() noexcept {
    return tCurrent;
}

} // namespace Zelt::Platform
