/*
 * Recycles 2D render textures so that a frame needing the same sizes and formats as the last one
 * allocates nothing. Acquiring takes a free entry with an exact match or creates one; releasing
 * frees it for another acquire within the same frame. Ending the frame deletes entries that went
 * unused and frees the rest, so a texture must not be held across it. The GL context must be
 * current for all but release.
 */
#include "Platform/Composition/ISF/TexturePool.h"

#include "Platform/GL/GLApi.h"

namespace Zelt::Platform::Isf {

// The result is not entered in the pool, so a direct caller must delete it. It stays bound to the
// active texture unit.
uint32_t TexturePool::createTexture(int32_t width, int32_t height, bool floatPixels, const void* pixels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // Rows of RGBA pixels are tightly packed whatever the caller left in the unpack state.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    // With an unpack buffer bound, GL would read pixels as an offset into that buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, floatPixels ? GL_RGBA32F : GL_RGBA8, width, height, 0, GL_RGBA,
                 floatPixels ? GL_FLOAT : GL_UNSIGNED_BYTE, pixels);
    return texture;
}

uint32_t TexturePool::acquire(int32_t width, int32_t height, bool floatPixels) {
    for (Entry& entry : mEntries) {
        if (!entry.inUse && entry.width == width && entry.height == height &&
            entry.floatPixels == floatPixels) {
            entry.inUse = true;
            entry.usedThisFrame = true;
            // A reused texture still holds its earlier pixels.
            return entry.texture;
        }
    }
    Entry entry;
    entry.texture = createTexture(width, height, floatPixels);
    entry.width = width;
    entry.height = height;
    entry.floatPixels = floatPixels;
    entry.inUse = true;
    entry.usedThisFrame = true;
    mEntries.push_back(entry);
    return entry.texture;
}

// Leaves usedThisFrame set, so the texture survives the coming endFrame.
void TexturePool::release(uint32_t texture) noexcept {
    for (Entry& entry : mEntries)
        if (entry.texture == texture) entry.inUse = false;
}

void TexturePool::endFrame() noexcept {
    size_t kept = 0;
    for (Entry& entry : mEntries) {
        if (!entry.usedThisFrame) {
            glDeleteTextures(1, &entry.texture);
            continue;
        }
        entry.inUse = false;
        entry.usedThisFrame = false;
        // Compacts in place: with the middle of three entries unused, the third moves to slot 1
        // and kept ends at 2.
        mEntries[kept++] = entry;
    }
    mEntries.resize(kept);
}

void TexturePool::deleteAll() noexcept {
    for (Entry& entry : mEntries)
        glDeleteTextures(1, &entry.texture);
    mEntries.clear();
}

} // namespace Zelt::Platform::Isf
