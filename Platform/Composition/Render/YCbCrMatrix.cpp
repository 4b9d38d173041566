/*
 * Picks the YCbCr matrix for an image and turns it into nine floats for a shader.
 * yCbCrMatrixForImage passes the names found in the attachments to yCbCrMatrixFromName and falls
 * back on the picture's size. yCbCrToRgbMatrix derives everything from Kr and Kb, so a new
 * standard needs only its two coefficients and a name. No state is kept between calls.
 */
#include "Platform/Composition/Render/YCbCrMatrix.h"

#include "Platform/Core/String.h"
#include "Platform/Media/AttachmentKeys.h"
#include "Platform/Media/FormatExtensionKeys.h"
#include "Platform/Media/PixelBuffer.h"

namespace Zelt::Platform {

YCbCrCoefficients yCbCrCoefficients(YCbCrMatrix matrix) noexcept {
    switch (matrix) {
    case YCbCrMatrix::BT601:
        return {0.299, 0.114};
    case YCbCrMatrix::BT709:
        return {0.2126, 0.0722};
    case YCbCrMatrix::SMPTE240M:
        return {0.212, 0.087};
    case YCbCrMatrix::BT2020:
        return {0.2627, 0.0593};
    }
    // Reached only when a cast has produced a value outside the enumerators.
    return {0.299, 0.114};
}

bool yCbCrMatrixFromName(std::string_view name, YCbCrMatrix* matrix) noexcept {
    struct Entry {
        std::string_view name;
        YCbCrMatrix matrix;
    };
    static constexpr Entry kEntries[] = {
        {kYCbCrMatrix_ITU_R_601_4, YCbCrMatrix::BT601},
        {kYCbCrMatrix_ITU_R_709_2, YCbCrMatrix::BT709},
        {kYCbCrMatrix_SMPTE_240M_1995, YCbCrMatrix::SMPTE240M},
        {kYCbCrMatrix_ITU_R_2020, YCbCrMatrix::BT2020},
    };
    for (const auto& entry : kEntries) {
        if (entry.name == name) {
            *matrix = entry.matrix;
            return true;
        }
    }
    // An unknown name leaves *matrix as it was.
    return false;
}

YCbCrMatrix yCbCrMatrixForImage(const PixelBuffer& image) {
    YCbCrMatrix matrix = YCbCrMatrix::BT601;
    if (const auto* name = cast<String>(image.getAttachment(kFormatExtensionKey_YCbCrMatrix)))
        if (yCbCrMatrixFromName(name->view(), &matrix)) return matrix;
    if (const auto* space = cast<ColorSpace>(image.getAttachment(kImageBufferAttachmentKey_ColorSpace)))
        if (yCbCrMatrixFromName(space->yCbCrMatrix(), &matrix)) return matrix;
    // Both limits are exclusive: 1024x576 is still BT.601, 1280x720 is BT.709.
    const bool highDefinition = image.height() > 576 || image.width() > 1024;
    return highDefinition ? YCbCrMatrix::BT709 : YCbCrMatrix::BT601;
}

std::array<float, 9> yCbCrToRgbMatrix(YCbCrMatrix matrix) noexcept {
    const auto [kr, kb] = yCbCrCoefficients(matrix);
    const double kg = 1.0 - kr - kb;
    const double y = 1.0 / 219.0;
    const double c = 1.0 / 224.0;
    // R = Y' + 2(1 - Kr) Pr;  B = Y' + 2(1 - Kb) Pb;  G = (Y' - Kr R - Kb B) / Kg.
    const double rCr = 2.0 * (1.0 - kr) * c;
    // For BT.601, rCr is 2 * 0.701 / 224, about 0.00626, so Cr at its maximum of 240 (112 above
    // centre) adds 0.701 to red.
    const double bCb = 2.0 * (1.0 - kb) * c;
    // Putting R and B into the equation for G leaves Y' with the factor (1 - Kr - Kb) / Kg = 1,
    // which is why green takes luma unscaled too.
    const double gCb = -kb * bCb / kg;
    const double gCr = -kr * rCr / kg;
    // Columns: the Y, Cb and Cr contributions to (R, G, B).
    return {static_cast<float>(y),
            static_cast<float>(y),
            static_cast<float>(y),
            0.0f,
            static_cast<float>(gCb),
            static_cast<float>(bCb),
            static_cast<float>(rCr),
            static_cast<float>(gCr),
            0.0f};
}

} // namespace Zelt::Platform
