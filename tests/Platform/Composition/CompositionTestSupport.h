#pragma once
// Helpers of the composition tests: a temporary folder for composition files, the one GL context
// of the test program (made before any test, so that the live-object counters of each test start
// with it in place), a drawable of a chosen size on it with BGRA read-back, and image buffers.

#include "Platform/Core/Ref.h"
#include "Platform/GL/GLContext.h"
#include "Platform/GL/GLPixelBuffer.h"
#include "Platform/GL/GLPixelFormat.h"
#include "Platform/Media/FourCC.h"
#include "Platform/Media/PixelBuffer.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Test {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    // Writes the file (creating folders on the way) and returns its path.
    std::string write(const std::string& name, std::string_view content) const;
    std::string path(const std::string& name) const { return (mRoot / name).string(); }
    const std::filesystem::path& root() const noexcept { return mRoot; }

private:
    std::filesystem::path mRoot;
};

// The test program's context and pixel format (borrowed), made from the offline renderer's
// attribute list.
Platform::GLContext* testContext();
Platform::GLPixelFormat* testPixelFormat();

// A rectangle-texture pixel buffer attached to the test context for the object's life.
class Drawable {
public:
    Drawable(uint32_t width, uint32_t height);
    ~Drawable();
    Drawable(const Drawable&) = delete;
    Drawable& operator=(const Drawable&) = delete;

    bool attached() const noexcept { return mAttached; }
    // The drawable's pixels as B, G, R, A bytes, top row first, rows of 4 × width bytes.
    std::vector<uint8_t> readBGRA() const;
    uint32_t width() const noexcept { return mWidth; }
    uint32_t height() const noexcept { return mHeight; }

private:
    Platform::Ref<Platform::GLPixelBuffer> mBuffer;
    uint32_t mWidth;
    uint32_t mHeight;
    bool mAttached = false;
};

struct Rgba {
    int r;
    int g;
    int b;
    int a;
};

// Pixel (x, y) of BGRA bytes as read by Drawable::readBGRA.
inline Rgba pixelAt(const std::vector<uint8_t>& bgra, uint32_t width, uint32_t x, uint32_t y) {
    const uint8_t* p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {p[2], p[1], p[0], p[3]};
}

// A zeroed image buffer of the platform's own memory, with the given row length (0: default).
Platform::Ref<Platform::PixelBuffer> makeImage(int32_t width, int32_t height, uint32_t pixelFormat,
                                               size_t bytesPerRow = 0);
// A BGRA image whose pixels come from `pixel(x, y)`.
template <class F>
Platform::Ref<Platform::PixelBuffer> makeBGRA(int32_t width, int32_t height, F&& pixel) {
    auto image = makeImage(width, height, Platform::fourcc("BGRA"));
    for (int32_t y = 0; y < height; ++y) {
        auto* row =
            static_cast<uint8_t*>(image->baseAddress()) + static_cast<size_t>(y) * image->bytesPerRow();
        for (int32_t x = 0; x < width; ++x) {
            const Rgba c = pixel(x, y);
            row[x * 4 + 0] = static_cast<uint8_t>(c.b);
            row[x * 4 + 1] = static_cast<uint8_t>(c.g);
            row[x * 4 + 2] = static_cast<uint8_t>(c.r);
            row[x * 4 + 3] = static_cast<uint8_t>(c.a);
        }
    }
    return image;
}

// The folder of example compositions in the source tree.
std::filesystem::path examplesFolder();

} // namespace Zelt::Test
