/*
 * Creates an OpenGL core context for a pixel format and gives it a pixel buffer to draw into,
 * backed by a texture, an optional depth renderbuffer and one or two framebuffers. Creation makes
 * the EGL context, adds a tiny surface where the display needs one, then makes the context current
 * to check its version. Attaching first drops the previous drawable, then builds the new objects
 * and records the drawable only once everything has succeeded. The GL names are made and deleted
 * under a guard, since they mean something only in this context.
 */
#include "Platform/GL/GLContext.h"

#include "Platform/GL/EGLCurrentState.h"
#include "Platform/GL/GLApi.h"
#include "Platform/GL/GLContextGuard.h"
#include "Platform/GL/GLDisplay.h"
#include "Platform/GL/GLErrors.h"
#include "Platform/Media/FaultSwitch.h"

#include <algorithm>

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(GLContext, "GLContext")

namespace {

// Asking for 16 or 24 bits gives a 24-bit buffer, 32 gives a 32-bit float one, and 0 means no
// depth buffer at all.
GLenum depthFormatFor(uint32_t depthSize) noexcept {
    if (depthSize == 0) return GL_NONE;
    return depthSize <= 24 ? GL_DEPTH_COMPONENT24 : GL_DEPTH_COMPONENT32F;
}

GLint integer(GLenum name) noexcept {
    // Stays 0 if GL rejects the query, which callers treat as a version too low or a limit of
    // nothing.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

} // namespace

namespace {
FaultSwitch sCreateFailure;
} // namespace

void GLContext::setCreateFailureForTesting(uint32_t calls) noexcept {
    sCreateFailure.arm(calls ? 1 : 0, calls);
}

Ref<GLContext> GLContext::create(GLPixelFormat* pixelFormat, GLContext* shareContext) {
    if (!pixelFormat || !pixelFormat->nativeConfig()) return nullptr;
    if (sCreateFailure.take() != 0) return nullptr;
    const GLDisplay& display = pixelFormat->display();
    EGLDisplay eglDisplay = display.nativeDisplay();
    // EGL can share objects only between contexts of the same display.
    if (shareContext && shareContext->nativeDisplay() != eglDisplay) return nullptr;

    // From here the reference owns the half-built context: each early return below runs the
    // destructor, which destroys just the handles that were set.
    auto context = adopt(new GLContext(Ref<GLPixelFormat>::retain(pixelFormat)));
    {
        // eglCreateContext creates a context for the thread's bound API, so OpenGL has to be bound
        // around it.
        ScopedOpenGLApi api;
        if (!api.isBound()) return nullptr;
        const EGLint attributes[] = {
            EGL_CONTEXT_MAJOR_VERSION,
            3,
            EGL_CONTEXT_MINOR_VERSION,
            3,
            EGL_CONTEXT_OPENGL_PROFILE_MASK,
            EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
            EGL_NONE,
        };
        EGLContext share = shareContext ? shareContext->mContext : EGL_NO_CONTEXT;
        context->mContext = eglCreateContext(eglDisplay, pixelFormat->nativeConfig(), share, attributes);
        if (context->mContext == EGL_NO_CONTEXT) {
            // Reading the error resets it, so a later eglGetError on this thread does not report
            // this failure.
            eglGetError();
            context->mContext = nullptr;
            return nullptr;
        }
    }
    // Without surfaceless support a context needs a surface to become current. One pixel is
    // enough, as drawing goes to framebuffer objects.
    if (!display.supportsSurfacelessContext()) {
        const EGLint attributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        context->mSurface = eglCreatePbufferSurface(eglDisplay, pixelFormat->nativeConfig(), attributes);
        if (context->mSurface == EGL_NO_SURFACE) {
            eglGetError();
            context->mSurface = nullptr;
            return nullptr;
        }
    }

    GLContextGuard guard(context.get());
    if (!guard) return nullptr;
    context->mMajor = integer(GL_MAJOR_VERSION);
    context->mMinor = integer(GL_MINOR_VERSION);
    // Major and minor fold into one number: 3.3 gives 33 and passes, 4.6 gives 46, 3.2 gives 32
    // and is refused.
    if (context->mMajor * 10 + context->mMinor < 33) return nullptr;
    return context;
}

// GL objects go first, while the context can still be made current; with a share context, the
// texture and renderbuffer would otherwise outlive this one. The guard must not retain, because a
// new reference cannot keep alive an object already being destroyed.
GLContext::~GLContext() {
    EGLDisplay display = nativeDisplay();
    if (mTexture || mDepthRenderbuffer || mFramebuffer || mColorFramebuffer) {
        GLContextGuard guard(this, GLContextGuard::NoRetain{});
        if (guard) deleteDrawableObjects();
    }
    if (mContext) eglDestroyContext(display, mContext);
    if (mSurface) eglDestroySurface(display, mSurface);
}

void* GLContext::nativeDisplay() const noexcept {
    return mPixelFormat->display().nativeDisplay();
}

// A refusal by the first check, or a guard that fails, leaves the earlier drawable attached. Any
// later failure leaves the context with none, because the old one is detached before the new one
// is built.
bool GLContext::attachPixelBuffer(GLPixelBuffer* pixelBuffer, uint32_t face, int32_t level,
                                  int32_t virtualScreen) {
    if (!pixelBuffer || face != 0 || virtualScreen != currentVirtualScreen() || level < 0 ||
        level > pixelBuffer->maxLevel())
        return false;
    // Attaching the same buffer and level again keeps the existing objects and their contents.
    if (mDrawable.get() == pixelBuffer && mFace == face && mLevel == level) return true;

    GLContextGuard guard(this);
    if (!guard) return false;
    detachDrawable();
    // Drops errors left by earlier GL calls, so that the check at the end judges this attachment
    // alone.
    takeGLError();

    const GLenum target = pixelBuffer->textureTarget();
    const GLint largestTexture =
        integer(target == GL_TEXTURE_RECTANGLE ? GL_MAX_RECTANGLE_TEXTURE_SIZE : GL_MAX_TEXTURE_SIZE);
    // The depth renderbuffer has to match the attached level, so the smaller limit counts: 16384
    // for textures and 8192 for renderbuffers allow 8192.
    const GLint largest = std::min(largestTexture, integer(GL_MAX_RENDERBUFFER_SIZE));
    if (largest <= 0 || pixelBuffer->width() > static_cast<uint32_t>(largest) ||
        pixelBuffer->height() > static_cast<uint32_t>(largest))
        return false;
    // Each level halves the side, rounding down but never below 1: a side of 5 gives 5, 2, 1, 1.
    const auto levelSide = [](uint32_t side, int32_t l) {
        return static_cast<GLsizei>(std::max(side >> l, 1u));
    };
    const GLsizei width = levelSide(pixelBuffer->width(), level);
    const GLsizei height = levelSide(pixelBuffer->height(), level);

    // The bindings we borrow are put back; the framebuffer binding is the point of attaching.
    const GLint previousTexture =
        integer(target == GL_TEXTURE_RECTANGLE ? GL_TEXTURE_BINDING_RECTANGLE : GL_TEXTURE_BINDING_2D);
    const GLint previousRenderbuffer = integer(GL_RENDERBUFFER_BINDING);

    glGenTextures(1, &mTexture);
    glBindTexture(target, mTexture);
    // Null data reserves storage for every level without filling it, so the contents are undefined
    // until something is drawn or uploaded.
    for (int32_t l = 0; l <= pixelBuffer->maxLevel(); ++l)
        glTexImage2D(target, l, GL_RGBA8, levelSide(pixelBuffer->width(), l),
                     levelSide(pixelBuffer->height(), l), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // Rectangle textures have no mipmap levels, so the limit is set for 2D textures only.
    if (target == GL_TEXTURE_2D) glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, pixelBuffer->maxLevel());
    glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(target, static_cast<GLuint>(previousTexture));

    const GLenum depthFormat = depthFormatFor(mPixelFormat->depthSize());
    if (depthFormat != GL_NONE) {
        glGenRenderbuffers(1, &mDepthRenderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, mDepthRenderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, depthFormat, width, height);
        glBindRenderbuffer(GL_RENDERBUFFER, static_cast<GLuint>(previousRenderbuffer));
    }

    glGenFramebuffers(1, &mFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, mTexture, level);
    if (mDepthRenderbuffer)
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, mDepthRenderbuffer);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // Without a depth buffer both names mean the same framebuffer. With one, a second framebuffer
    // shares the texture but has no depth attachment.
    mColorFramebuffer = mFramebuffer;
    if (mDepthRenderbuffer && status == GL_FRAMEBUFFER_COMPLETE) {
        glGenFramebuffers(1, &mColorFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, mColorFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, target, mTexture, level);
        status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
        // The main framebuffer is bound again, so it is the one a successful attach leaves
        // current.
        glBindFramebuffer(GL_FRAMEBUFFER, mFramebuffer);
    }
    glViewport(0, 0, width, height);
    if (takeGLError() != GL_NO_ERROR || status != GL_FRAMEBUFFER_COMPLETE) {
        deleteDrawableObjects();
        return false;
    }

    mDrawable = Ref<GLPixelBuffer>::retain(pixelBuffer);
    mFace = face;
    mLevel = level;
    mDrawableWidth = static_cast<uint32_t>(width);
    mDrawableHeight = static_cast<uint32_t>(height);
    return true;
}

void GLContext::detachDrawable() noexcept {
    if (mTexture || mDepthRenderbuffer || mFramebuffer || mColorFramebuffer) {
        GLContextGuard guard(this);
        if (guard) deleteDrawableObjects();
    }
    mTexture = mDepthRenderbuffer = mFramebuffer = mColorFramebuffer = 0;
    mDrawable = nullptr;
    mFace = 0;
    mLevel = 0;
    mDrawableWidth = mDrawableHeight = 0;
}

// Runs inside a guard of this context. Deleting a bound framebuffer rebinds 0.
void GLContext::deleteDrawableObjects() noexcept {
    // The two names may be equal; the comparison keeps one framebuffer from being deleted twice.
    // Zeroing the names afterwards makes a repeated call do nothing.
    if (mColorFramebuffer && mColorFramebuffer != mFramebuffer) glDeleteFramebuffers(1, &mColorFramebuffer);
    if (mFramebuffer) glDeleteFramebuffers(1, &mFramebuffer);
    if (mDepthRenderbuffer) glDeleteRenderbuffers(1, &mDepthRenderbuffer);
    if (mTexture) glDeleteTextures(1, &mTexture);
    mTexture = mDepthRenderbuffer = mFramebuffer = mColorFramebuffer = 0;
}

} // namespace Zelt::Platform
