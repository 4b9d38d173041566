#pragma once
// Colour targets for patches to render into: RGBA8 2D textures (bottom row first, linear
// filtering, clamped edges) each behind a framebuffer object. The pool hands out targets of the
// render size and takes them back when their last reader has rendered, so a frame needs only as
// many textures as images are alive at once. All calls need the owner's context current.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Zelt::Platform {

struct RenderTarget {
    uint32_t texture = 0;
    uint32_t framebuffer = 0;
    int32_t width = 0;
    int32_t height = 0;

    // A new target, or one with texture 0 when GL refuses (the framebuffer is incomplete): of
    // RGBA8 texels (filtered linearly), or of RGBA32UI words (unfiltered).
    enum class Texels { Rgba8, Words };
    static RenderTarget create(int32_t width, int32_t height, Texels texels = Texels::Rgba8);
    void destroy() noexcept;
};

class RenderTargetPool {
public:
    RenderTargetPool() = default;
    ~RenderTargetPool() { clear(); }
    RenderTargetPool(const RenderTargetPool&) = delete;
    RenderTargetPool& operator=(const RenderTargetPool&) = delete;

    // Targets made before a change of size are deleted; none may be in use.
    void setSize(int32_t width, int32_t height);
    // The index of a free target of the current size, or SIZE_MAX when GL refuses one.
    size_t acquire();
    void release(size_t index) noexcept;
    void releaseAll() noexcept;
    // A copy: acquiring may move the pool's storage.
    RenderTarget at(size_t index) const noexcept { return mTargets[index]; }
    size_t size() const noexcept { return mTargets.size(); }
    void clear() noexcept;

private:
    std::vector<RenderTarget> mTargets;
    std::vector<bool> mInUse;
    int32_t mWidth = 0;
    int32_t mHeight = 0;
};

} // namespace Zelt::Platform
