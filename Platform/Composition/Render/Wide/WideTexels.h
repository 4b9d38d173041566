#pragma once
// Wide frames: four horizontally adjacent 32-bit pixels in one texel of an RGBA32UI texture of a
// quarter of the frame's width, each component one pixel's four bytes as a little-endian word.
// A fragment then computes four pixels: on llvmpipe that costs less than half as much as four
// fragments of an RGBA8 target, which gather, convert and store every texel on their own. The
// words are the bytes of the picture as they lie in memory, so an image of a 32-bit RGB format is
// uploaded unchanged and a wide target is read back as B, G, R, A bytes with
// glReadPixels(GL_RGBA_INTEGER, GL_UNSIGNED_INT).
//
// The conversions are the driver's own for RGBA8 texels and targets (measured on llvmpipe): a byte
// b reads as float(b) * (1.0 / 255.0), and a value v is stored as roundEven(clamp(v, 0, 1) * 255).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Zelt::Platform {

inline constexpr int32_t kWidePixels = 4;
// The GLSL component of a wide texel that holds pixel (or 4:2:2 pair) i of it.
inline constexpr const char* kWideLanes[kWidePixels] = {"x", "y", "z", "w"};

// Whether a frame of this width can be drawn wide: texel edges are then the frame's edges.
constexpr bool isWideWidth(int32_t width) noexcept {
    return width > 0 && width % kWidePixels == 0;
}

// GLSL `vec4 <prefix>unpack(uint word)`: the pixel whose red, green, blue and alpha are bytes
// order[0..3] of the word (order[3] -1: alpha 1); with `opaque` the alpha is the constant 1.
std::string wideUnpackFunction(std::string_view prefix, const std::array<int32_t, 4>& order, bool opaque);

// GLSL `uint zeltWidePack(vec4 c)`: the word of the bytes B, G, R, A that an RGBA8 target swapping
// red and blue would hold for c.
std::string_view widePackFunction() noexcept;

// A wide texture behind a framebuffer: `width` texels (a quarter of the pixels) by `height`.
struct WideTarget {
    uint32_t texture = 0;
    uint32_t framebuffer = 0;
    int32_t width = 0;
    int32_t height = 0;

    // For a frame of pixelsWide × height (pixelsWide a multiple of 4); texture 0 when GL refuses.
    static WideTarget create(int32_t pixelsWide, int32_t height);
    void destroy() noexcept;
    bool fits(int32_t pixelsWide, int32_t pixelsHigh) const noexcept {
        return texture != 0 && width * kWidePixels == pixelsWide && height == pixelsHigh;
    }
};

} // namespace Zelt::Platform
