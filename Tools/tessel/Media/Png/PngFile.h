#pragma once
// Reading and writing PNG files as 8-bit BGRA pictures (palette, grey, 16-bit and alpha-less files
// are expanded on reading; files are written with alpha).

#include "Tools/tessel/Media/ImageView.h"

#include <string>

namespace Zelt::Tessel {

// Throws ToolError naming the file and the reason.
OwnedImage readPngFile(const std::string& path);
// `image` must be AV_PIX_FMT_BGRA. Throws ToolError naming the file and the reason.
void writePngFile(const std::string& path, const ImageView& image);

} // namespace Zelt::Tessel
