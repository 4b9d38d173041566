/*
 * Checks a render target's description before creating it, so an existing buffer has a supported
 * target, format, level and size.
 */
#include "Platform/GL/GLPixelBuffer.h"

#include "Platform/GL/GLApi.h"

#include <algorithm>

namespace Zelt::Platform {

ZELT_DEFINE_TYPE(GLPixelBuffer, "GLPixelBuffer")

namespace {

constexpr uint32_t kLargestSide = 65536;

// Counts how often the longer side halves, rounding down, before it reaches 1: 5 by 3 goes 5, 2, 1
// and gives level 2.
int32_t highestLevelFor(uint32_t width, uint32_t height) noexcept {
    int32_t level = 0;
    for (uint32_t side = std::max(width, height); side > 1; side >>= 1)
        ++level;
    return level;
}

} // namespace

Ref<GLPixelBuffer> GLPixelBuffer::create(uint32_t textureTarget, uint32_t internalFormat, int32_t maxLevel,
                                         uint32_t width, uint32_t height) {
    if (textureTarget != GL_TEXTURE_RECTANGLE && textureTarget != GL_TEXTURE_2D) return nullptr;
    if (internalFormat != GL_RGBA && internalFormat != GL_RGBA8) return nullptr;
    if (width == 0 || height == 0 || width > kLargestSide || height > kLargestSide) return nullptr;
    // Rectangle textures have no mipmaps, so only level 0 passes.
    const int32_t highest = textureTarget == GL_TEXTURE_RECTANGLE ? 0 : highestLevelFor(width, height);
    if (maxLevel < 0 || maxLevel > highest) return nullptr;
    return adopt(new GLPixelBuffer(textureTarget, internalFormat, maxLevel, width, height));
}

// GL_RGBA names no bit depth, so both accepted formats share this sized one.
uint32_t GLPixelBuffer::storageFormat() const noexcept {
    return GL_RGBA8;
}

} // namespace Zelt::Platform
