#pragma once
// A picture in memory as the converters see it: size, an FFmpeg pixel format and up to four
// planes with their row strides. The view owns nothing; OwnedImage holds memory of its own.

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <array>
#include <cstdint>
#include <memory>

namespace Zelt::Tessel {

struct ImageView {
    int32_t width = 0;
    int32_t height = 0;
    AVPixelFormat format = AV_PIX_FMT_NONE;
    std::array<uint8_t*, 4> planes{};
    std::array<int, 4> strides{};
};

// The FFmpeg pixel format with the same memory layout as an image-buffer pixel format code;
// AV_PIX_FMT_NONE for codes without one.
AVPixelFormat avPixelFormatForCode(uint32_t pixelFormat) noexcept;

// An image with memory of its own, planes aligned for the converters and padded at the end.
class OwnedImage {
public:
    OwnedImage() = default;
    // Throws std::bad_alloc, or ToolError for a size or format FFmpeg cannot lay out.
    static OwnedImage allocate(int32_t width, int32_t height, AVPixelFormat format);

    const ImageView& view() const noexcept { return mView; }
    bool empty() const noexcept { return !mMemory; }
    // Bytes of the planes, in plane order without padding between rows beyond the strides.
    size_t byteSize() const noexcept { return mSize; }

private:
    struct Free {
        void operator()(uint8_t* memory) const noexcept;
    };
    std::unique_ptr<uint8_t, Free> mMemory;
    size_t mSize = 0;
    ImageView mView;
};

} // namespace Zelt::Tessel
