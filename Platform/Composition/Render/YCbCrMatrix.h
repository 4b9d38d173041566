#pragma once
// The YCbCr to RGB conversion of uploaded images. The matrix comes from the image buffer's
// attachments (the YCbCr matrix entry, else the matrix of its colour space); without one,
// BT.709 for high definition (taller than 576 or wider than 1024 pixels) and BT.601 otherwise.
// Values are video range: in 8-bit units Y 16-235 and Cb, Cr 16-240 around 128.

#include <array>
#include <string_view>

namespace Zelt::Platform {

class PixelBuffer;

enum class YCbCrMatrix { BT601, BT709, SMPTE240M, BT2020 };

struct YCbCrCoefficients {
    double kr;
    double kb;
};

YCbCrCoefficients yCbCrCoefficients(YCbCrMatrix matrix) noexcept;
// The matrix a format-extension value names (kYCbCrMatrix_...); false for other texts.
bool yCbCrMatrixFromName(std::string_view name, YCbCrMatrix* matrix) noexcept;
YCbCrMatrix yCbCrMatrixForImage(const PixelBuffer& image);

// The 3x3 matrix, column-major as GL takes it, that turns (Y - 16, Cb - 128, Cr - 128) in 8-bit
// units into normalised R, G, B.
std::array<float, 9> yCbCrToRgbMatrix(YCbCrMatrix matrix) noexcept;

} // namespace Zelt::Platform
