#pragma once
// An offscreen pixel buffer: the description of a render target. It holds no GL objects itself;
// the context it is attached to realises it as a texture of this target and format with a depth
// renderbuffer behind a framebuffer object (see GLContext::attachPixelBuffer).

#include "Platform/Core/Ref.h"

#include <cstdint>

namespace Zelt::Platform {

class GLPixelBuffer final : public Object {
public:
    ZELT_DECLARE_TYPE();
    // textureTarget: GL_TEXTURE_RECTANGLE (0x84F5) or GL_TEXTURE_2D (0x0DE1).
    // internalFormat: GL_RGBA (0x1908) or GL_RGBA8 (0x8058); stored as GL_RGBA8.
    // maxLevel: 0 for rectangle textures; for 2D textures at most floor(log2(max(width, height))).
    // width, height: 1 to 65536 each; the context checks its own limits when it realises them.
    // Null when any of these is out of range.
    [[nodiscard]] static Ref<GLPixelBuffer> create(uint32_t textureTarget, uint32_t internalFormat,
                                                   int32_t maxLevel, uint32_t width, uint32_t height);

    uint32_t textureTarget() const noexcept { return mTarget; }
    uint32_t internalFormat() const noexcept { return mInternalFormat; }
    // The sized format of the texture storage (GL_RGBA8).
    uint32_t storageFormat() const noexcept;
    int32_t maxLevel() const noexcept { return mMaxLevel; }
    uint32_t width() const noexcept { return mWidth; }
    uint32_t height() const noexcept { return mHeight; }

private:
    GLPixelBuffer(uint32_t target, uint32_t internalFormat, int32_t maxLevel, uint32_t width, uint32_t height)
        : Object(staticType()), mTarget(target), mInternalFormat(internalFormat), mMaxLevel(maxLevel),
          mWidth(width), mHeight(height) {}
    ~GLPixelBuffer() override = default;

    uint32_t mTarget;
    uint32_t mInternalFormat;
    int32_t mMaxLevel;
    uint32_t mWidth;
    uint32_t mHeight;
};

} // namespace Zelt::Platform
