#pragma once
// Turns an image buffer of any of the sixteen pixel formats into an upright RGBA8 texture of its
// size: the bytes go to GL as they lie in memory (rows from bytes per row, no repacking on the
// CPU), into a texture whose texels are the format's units (RGBA8 for 8-bit RGB and 4:2:2 pairs,
// 16-bit and 32-bit integer textures for packed formats), and a decoding pass draws them into the
// result: unpacking, YCbCr to RGB (see YCbCrMatrix.h) and turning the top-row-first picture so
// that GL's bottom row holds the picture's bottom row. One uploader serves one image input and
// reuses its textures while the size and format stay. Calls need the renderer's context current.

#include "Platform/Composition/RenderResources.h"
#include "Platform/Composition/RenderTargetPool.h"

#include <cstdint>
#include <string>

namespace Zelt::Platform {

class PixelBuffer;

class ImageUploader {
public:
    ImageUploader() = default;
    ~ImageUploader() { release(); }
    ImageUploader(const ImageUploader&) = delete;
    ImageUploader& operator=(const ImageUploader&) = delete;

    // Uploads and decodes; the result stays valid until the next upload or release. False, with
    // `error` set, for a pixel format outside the sixteen, rows too short for the width, or a GL
    // failure.
    bool upload(const PixelBuffer& image, RenderResources& resources, RenderTarget* result,
                std::string* error);

    void release() noexcept;

    // Whether `pixelFormat` is one of the formats uploads accept.
    static bool supportsPixelFormat(uint32_t pixelFormat) noexcept;

private:
    uint32_t mRaw = 0;
    uint32_t mRawFormat = 0; // pixel format the raw texture was made for
    int32_t mRawWidth = 0;
    int32_t mRawHeight = 0;
    RenderTarget mDecoded;
};

} // namespace Zelt::Platform
