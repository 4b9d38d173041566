/*
 * Reads and writes whole PNG files with libpng's simplified API, with BGRA as the one layout in
 * memory. Reading goes in two steps, header first and pixels second, so that the size can be
 * checked before memory is allocated for it. Failures of libpng come back as return values and
 * become ToolError here, while the control object frees libpng's state as the exception passes.
 */
#include "Tools/tessel/Media/Png/PngFile.h"

#include "Tools/tessel/ToolError.h"

#include <png.h>

#include <cstring>

namespace Zelt::Tessel {

namespace {

// The simplified reader and writer keep their state in a control block that must be freed on
// every path.
class PngImageControl {
public:
    PngImageControl() {
        // libpng expects a zeroed block with its version set before the first call; the null state
        // pointer also lets the destructor run when nothing was opened.
        std::memset(&mImage, 0, sizeof mImage);
        mImage.version = PNG_IMAGE_VERSION;
    }
    ~PngImageControl() { png_image_free(&mImage); }
    // A copy would hold the same libpng state pointer, and both destructors would free it.
    PngImageControl(const PngImageControl&) = delete;
    PngImageControl& operator=(const PngImageControl&) = delete;
    png_image* get() noexcept { return &mImage; }
    std::string message() const { return mImage.message[0] ? mImage.message : "unknown error"; }

private:
    png_image mImage;
};

// The limit is also spelled out in the error text of readPngFile, so the two must change together.
constexpr png_uint_32 kLargestSide = 16384;

} // namespace

OwnedImage readPngFile(const std::string& path) {
    PngImageControl control;
    png_image* image = control.get();
    if (!png_image_begin_read_from_file(image, path.c_str()))
        throw ToolError("cannot read PNG file " + path + ": " + control.message());
    if (image->width < 1 || image->height < 1 || image->width > kLargestSide || image->height > kLargestSide)
        throw ToolError("PNG file " + path + " is " + std::to_string(image->width) + "x" +
                        std::to_string(image->height) + "; pictures from 1x1 to 16384x16384 can be read");
    // Set between the two steps: the first fills in the file's own format, and the second converts
    // to the one found here.
    image->format = PNG_FORMAT_BGRA;
    OwnedImage result = OwnedImage::allocate(static_cast<int32_t>(image->width),
                                             static_cast<int32_t>(image->height), AV_PIX_FMT_BGRA);
    const ImageView& view = result.view();
    if (!png_image_finish_read(image, nullptr, view.planes[0], view.strides[0], nullptr))
        throw ToolError("cannot read PNG file " + path + ": " + control.message());
    return result;
}

void writePngFile(const std::string& path, const ImageView& view) {
    if (view.format != AV_PIX_FMT_BGRA) throw ToolError("PNG files are written from BGRA pictures");
    PngImageControl control;
    png_image* image = control.get();
    image->width = static_cast<png_uint_32>(view.width);
    image->height = static_cast<png_uint_32>(view.height);
    image->format = PNG_FORMAT_BGRA;
    // The 0 means no conversion to 8 bits, as the samples already have 8. The stride counts
    // components, which equals bytes at this depth.
    if (!png_image_write_to_file(image, path.c_str(), 0, view.planes[0], view.strides[0], nullptr))
        throw ToolError("cannot write PNG file " + path + ": " + control.message());
}

} // namespace Zelt::Tessel
