#pragma once
// An offscreen desktop OpenGL context (3.3 core or newer) on the process's display, with at most
// one pixel buffer attached as its drawable.
//
// Every GL call on a context, including the ones made here, runs inside a GLContextGuard, which
// makes the context current on the calling thread and afterwards restores what the thread had
// before. A context is used by one thread at a time; its methods are not synchronised.
//
// The drawable: attachPixelBuffer realises the pixel buffer inside this context as a texture of its
// target with GL_RGBA8 storage, a depth renderbuffer (24 bits for the pixel format's depth sizes up
// to 24, 32-bit float above, none without a depth size) and a framebuffer object holding both. It leaves that
// framebuffer bound to GL_FRAMEBUFFER and the viewport covering it, so rendering lands in the pixel buffer;
// code that binds other framebuffers binds drawableFramebuffer() back when it is done. A second
// framebuffer object holds the colour texture alone (drawableColorFramebuffer()), for drawing that
// tests no depth: with a depth buffer bound, llvmpipe addresses it for every block it shades even
// when the depth test is off.
//
// Read-back: glReadPixels(..., GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, ...) from the drawable gives the
// bytes B, G, R, A per pixel. Mesa's llvmpipe stores GL_RGBA8 natively as R8G8B8A8 (bytes R, G, B,
// A), so that read swizzles every pixel, while GL_RGBA/GL_UNSIGNED_BYTE would be a plain copy;
// GL_IMPLEMENTATION_COLOR_READ_FORMAT/_TYPE on the drawable report that pair.

#include "Platform/Core/Ref.h"
#include "Platform/GL/GLPixelBuffer.h"
#include "Platform/GL/GLPixelFormat.h"

#include <cstdint>

namespace Zelt::Platform {

class GLContext final : public Object {
public:
    ZELT_DECLARE_TYPE();
    // A new context for the pixel format, sharing GL objects with shareContext when one is given
    // (it must come from the same display). Null when the format is null or no GL 3.3 core context
    // can be made.
    [[nodiscard]] static Ref<GLContext> create(GLPixelFormat* pixelFormat, GLContext* shareContext = nullptr);
    // Test switch: the next `calls` creations yield null (UINT32_MAX: every one; 0 turns it off).
    static void setCreateFailureForTesting(uint32_t calls) noexcept;

    // Attaches the pixel buffer as the drawable, replacing any drawable attached before (attaching
    // the same buffer at the same face and level again keeps its contents). face must be 0 (no
    // cube maps), level at most the buffer's highest mipmap level (0 for rectangle textures),
    // virtualScreen the context's current one; otherwise false and nothing changes. Any GL error
    // pending on the context beforehand is cleared. False, with no drawable attached, when the
    // context's limits refuse the buffer, GL reports an error or the framebuffer is incomplete.
    bool attachPixelBuffer(GLPixelBuffer* pixelBuffer, uint32_t face, int32_t level, int32_t virtualScreen);
    // Deletes the drawable's GL objects and lets go of the pixel buffer. Harmless without one.
    void detachDrawable() noexcept;

    // Always 0: a headless display has one virtual screen.
    int32_t currentVirtualScreen() const noexcept { return 0; }

    // The attached pixel buffer (borrowed), or null.
    GLPixelBuffer* drawable() const noexcept { return mDrawable.get(); }
    // GL names of the drawable's objects in this context; 0 when none is attached.
    uint32_t drawableFramebuffer() const noexcept { return mFramebuffer; }
    // The drawable's colour texture without its depth buffer (the drawable framebuffer itself when
    // there is no depth buffer); 0 when none is attached.
    uint32_t drawableColorFramebuffer() const noexcept { return mColorFramebuffer; }
    uint32_t drawableTexture() const noexcept { return mTexture; }
    uint32_t drawableTextureTarget() const noexcept { return mDrawable ? mDrawable->textureTarget() : 0; }
    // Size of the attached mipmap level; 0 when none is attached.
    uint32_t drawableWidth() const noexcept { return mDrawableWidth; }
    uint32_t drawableHeight() const noexcept { return mDrawableHeight; }

    // The pixel format the context was made from (borrowed).
    GLPixelFormat* pixelFormat() const noexcept { return mPixelFormat.get(); }
    // The GL version the driver gave (at least 3.3).
    int32_t glMajorVersion() const noexcept { return mMajor; }
    int32_t glMinorVersion() const noexcept { return mMinor; }

    // The EGLContext and the EGLSurface it is made current with (EGL_NO_SURFACE when surfaceless).
    void* nativeContext() const noexcept { return mContext; }
    void* nativeSurface() const noexcept { return mSurface; }
    void* nativeDisplay() const noexcept;

private:
    explicit GLContext(Ref<GLPixelFormat> pixelFormat)
        : Object(staticType()), mPixelFormat(std::move(pixelFormat)) {}
    ~GLContext() override;
    void deleteDrawableObjects() noexcept;

    Ref<GLPixelFormat> mPixelFormat;
    void* mContext = nullptr;
    void* mSurface = nullptr;
    int32_t mMajor = 0;
    int32_t mMinor = 0;

    Ref<GLPixelBuffer> mDrawable;
    uint32_t mFace = 0;
    int32_t mLevel = 0;
    uint32_t mTexture = 0;
    uint32_t mDepthRenderbuffer = 0;
    uint32_t mFramebuffer = 0;
    uint32_t mColorFramebuffer = 0; // mFramebuffer when there is no depth buffer
    uint32_t mDrawableWidth = 0;
    uint32_t mDrawableHeight = 0;
};

} // namespace Zelt::Platform
