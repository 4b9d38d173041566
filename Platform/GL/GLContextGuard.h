#pragma once
// Makes a context current on the calling thread for the guard's lifetime and then restores
// whatever the thread had before: its EGL display, draw and read surfaces, context and bound client
// API, including contexts that are not ours. So no thread-wide current context is assumed or
// changed. Nested guards of the context already current through a guard on this thread cost no
// make-current.
//
// Every make-current of our contexts goes through these guards; code inside a guard must not make
// other contexts current by hand. The guard holds a reference to its context, so the context
// outlives it.

#include "Platform/GL/GLContext.h"

namespace Zelt::Platform {

class GLContextGuard {
public:
    // A null context, or one that cannot be made current (it is current on another thread), gives a
    // guard that is not current and changes nothing.
    explicit GLContextGuard(GLContext* context) noexcept;
    ~GLContextGuard();
    GLContextGuard(const GLContextGuard&) = delete;
    GLContextGuard& operator=(const GLContextGuard&) = delete;

    bool isCurrent() const noexcept { return mCurrent; }
    explicit operator bool() const noexcept { return mCurrent; }

    // The context current through a guard on the calling thread (borrowed), or null.
    static GLContext* currentContext() noexcept;

private:
    friend class GLContext;
    struct NoRetain {};
    // For the context's own destructor, when its count has already reached zero.
    GLContextGuard(GLContext* context, NoRetain) noexcept;
    void enter() noexcept;

    GLContext* mContext;
    bool mRetained;
    bool mCurrent = false;
    bool mSwitched = false;
    bool mApiChanged = false;
    GLContext* mPreviousTracked = nullptr;
    void* mPreviousDisplay = nullptr;
    void* mPreviousDraw = nullptr;
    void* mPreviousRead = nullptr;
    void* mPreviousContext = nullptr;
    uint32_t mPreviousApi = 0;
};

} // namespace Zelt::Platform
