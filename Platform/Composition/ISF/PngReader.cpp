/*
 * Turns PNG bytes held in memory into an RGBA8 vector through libpng's simplified API, in two
 * steps: the header is read first and its size checked against the side limit and the caller's
 * pixel budget, and only then is the pixel buffer allocated and filled.
 */
#include "Platform/Composition/ISF/PngReader.h"

#include "Platform/Composition/Document/LoadLimits.h"

#include <png.h>

#include <cstring>

namespace Zelt::Platform::Isf {
namespace {

// Frees the decoder's state on every way out.
struct PngImage {
    png_image image;
    // The simplified API wants a zeroed struct with its version set before the first read call.
    PngImage() {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

} // namespace

bool PngReader::decode(std::string_view bytes, const std::string& path, uint64_t pixelLimit, int32_t& width,
                       int32_t& height, std::vector<uint8_t>& rgba, std::string* error) {
    const auto fail = [&](const std::string& message) {
        if (error) *error = "cannot read PNG '" + path + "': " + message;
        return false;
    };
    PngImage png;
    if (!png_image_begin_read_from_memory(&png.image, bytes.data(), bytes.size()))
        return fail(std::string(png.image.message) + " (imported images must be PNG files)");
    if (png.image.width == 0 || png.image.height == 0 ||
        png.image.width > static_cast<png_uint_32>(kMaxSide) ||
        png.image.height > static_cast<png_uint_32>(kMaxSide))
        return fail("unsupported size " + std::to_string(png.image.width) + "x" +
                    std::to_string(png.image.height));
    const uint64_t pixels = static_cast<uint64_t>(png.image.width) * png.image.height;
    if (pixels > pixelLimit) {
        if (error)
            *error = "'" + path + "' is " + std::to_string(png.image.width) + "x" +
                     std::to_string(png.image.height) +
                     " pixels; the images of one composition may decode to at most " +
                     std::to_string(kMaxImportedPixels) + " pixels in all (" + std::to_string(pixelLimit) +
                     " are left)";
        return false;
    }
    // Has to be set before the two macros below, which compute from it. RGBA takes four bytes per
    // pixel without padding: a 3x2 picture has a stride of 12 and a buffer of 24 bytes.
    png.image.format = PNG_FORMAT_RGBA;
    const size_t stride = PNG_IMAGE_ROW_STRIDE(png.image);
    std::vector<uint8_t> decoded(PNG_IMAGE_SIZE(png.image));
    // A negative row stride asks for the bottom row first.
    if (!png_image_finish_read(&png.image, nullptr, decoded.data(), -static_cast<png_int_32>(stride),
                               nullptr))
        return fail(png.image.message);
    // The outputs are written after the last step that can fail, so a failed decode leaves them as
    // the caller had them.
    width = static_cast<int32_t>(png.image.width);
    height = static_cast<int32_t>(png.image.height);
    rgba = std::move(decoded);
    return true;
}

} // namespace Zelt::Platform::Isf
