#pragma once
// The render targets a program renders its passes into: RGBA8 or RGBA32F 2D textures, linear
// filtering, clamped to the edge. Temporary targets come from a pool that keeps the textures of the
// last frame, so a steady stream of frames of one size makes no new texture. Call everything with
// the program's context current.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelt::Platform::Isf {

class TexturePool {
public:
    TexturePool() = default;
    TexturePool(const TexturePool&) = delete;
    TexturePool& operator=(const TexturePool&) = delete;

    // A new texture, bound to GL_TEXTURE_2D on the active unit. pixels (RGBA, bottom row first, of
    // the format's component type) may be null.
    static uint32_t createTexture(int32_t width, int32_t height, bool floatPixels,
                                  const void* pixels = nullptr);

    // A texture of this size and format for the caller's use until release() or endFrame().
    uint32_t acquire(int32_t width, int32_t height, bool floatPixels);
    void release(uint32_t texture) noexcept;
    // Ends the frame: every texture is free again, and the ones this frame did not use are deleted.
    void endFrame() noexcept;
    // Deletes every texture.
    void deleteAll() noexcept;
    // Lets go of the textures without GL calls (their context is not current; they go with it).
    void forget() noexcept { mEntries.clear(); }

    size_t size() const noexcept { return mEntries.size(); }

private:
    struct Entry {
        uint32_t texture = 0;
        int32_t width = 0;
        int32_t height = 0;
        bool floatPixels = false;
        bool inUse = false;
        bool usedThisFrame = false;
    };
    std::vector<Entry> mEntries;
};

} // namespace Zelt::Platform::Isf
