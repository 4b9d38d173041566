#include "Platform/Composition/ISF/PngReader.h"

#include <png.h>

#include <cstring>

namespace Zelt::Platform::Isf {
namespace {

// Frees the decoder's state on every way out.
struct PngImage {
    png_image image;
    PngImage() {
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
    }
    ~PngImage() { png_image_free(&image); }
    PngImage(const PngImage&) = delete;
    PngImage& operator=(const PngImage&) = delete;
};

} // namespace

bool PngReader::read(const std::string& path, int32_t& width, int32_t& height, std::vector<uint8_t>& rgba,
                     std::string* error) {
    const auto fail = [&](const std::string& message) {
        if (error) *error = "cannot read PNG '" + path + "': " + message;
        return false;
    };
    PngImage png;
    if (!png_image_begin_read_from_file(&png.image, path.c_str())) return fail(png.image.message);
    if (png.image.width == 0 || png.image.height == 0 ||
        png.image.width > static_cast<png_uint_32>(kMaxSide) ||
        png.image.height > static_cast<png_uint_32>(kMaxSide))
        return fail("unsupported size " + std::to_string(png.image.width) + "x" +
                    std::to_string(png.image.height));
    png.image.format = PNG_FORMAT_RGBA;
    const size_t stride = PNG_IMAGE_ROW_STRIDE(png.image);
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(png.image));
    // A negative row stride asks for the bottom row first.
    if (!png_image_finish_read(&png.image, nullptr, pixels.data(), -static_cast<png_int_32>(stride), nullptr))
        return fail(png.image.message);
    width = static_cast<int32_t>(png.image.width);
    height = static_cast<int32_t>(png.image.height);
    rgba = std::move(pixels);
    return true;
}

} // namespace Zelt::Platform::Isf
