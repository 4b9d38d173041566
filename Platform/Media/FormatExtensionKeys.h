#pragma once
// Keys and values of format-description extensions. Image buffers carry the colour, aperture and
// aspect keys as attachments under the same names, which is how a format's colour information
// reaches the pixels and back (FormatDescription::copyImageBufferSharedExtensionKeys).

#include <string_view>

namespace Zelt::Platform {

// Number: bytes from the start of one row to the next.
inline constexpr std::string_view kFormatExtensionKey_BytesPerRow = "BytesPerRow";
// Dictionary with Numbers under the four sub-keys below: the visible part of the picture, centred
// on the picture's centre and moved by the offsets.
inline constexpr std::string_view kFormatExtensionKey_CleanAperture = "CleanAperture";
inline constexpr std::string_view kCleanApertureKey_Width = "Width";
inline constexpr std::string_view kCleanApertureKey_Height = "Height";
inline constexpr std::string_view kCleanApertureKey_HorizontalOffset = "HorizontalOffset";
inline constexpr std::string_view kCleanApertureKey_VerticalOffset = "VerticalOffset";
// Dictionary with Numbers under the two sub-keys below: a pixel is horizontal / vertical as wide
// as it is high.
inline constexpr std::string_view kFormatExtensionKey_PixelAspectRatio = "PixelAspectRatio";
inline constexpr std::string_view kPixelAspectRatioKey_HorizontalSpacing = "HorizontalSpacing";
inline constexpr std::string_view kPixelAspectRatioKey_VerticalSpacing = "VerticalSpacing";
// Strings: colour primaries, transfer function and YCbCr matrix, values below.
inline constexpr std::string_view kFormatExtensionKey_ColorPrimaries = "ColorPrimaries";
inline constexpr std::string_view kFormatExtensionKey_TransferFunction = "TransferFunction";
inline constexpr std::string_view kFormatExtensionKey_YCbCrMatrix = "YCbCrMatrix";
// Number: 1 for progressive frames, 2 for interlaced ones.
inline constexpr std::string_view kFormatExtensionKey_FieldCount = "FieldCount";
// Boolean: true when the stream also holds frames that depend on others, so it is not made of key
// frames only.
inline constexpr std::string_view kFormatExtensionKey_HasNonKeyFrames = "HasNonKeyFrames";

// Colour primaries.
inline constexpr std::string_view kColorPrimaries_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr std::string_view kColorPrimaries_EBU_3213 = "EBU_3213";
inline constexpr std::string_view kColorPrimaries_SMPTE_C = "SMPTE_C";
inline constexpr std::string_view kColorPrimaries_ITU_R_2020 = "ITU_R_2020";
// Transfer functions.
inline constexpr std::string_view kTransferFunction_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr std::string_view kTransferFunction_SMPTE_240M_1995 = "SMPTE_240M_1995";
inline constexpr std::string_view kTransferFunction_ITU_R_2020 = "ITU_R_2020";
inline constexpr std::string_view kTransferFunction_Linear = "Linear";
// YCbCr matrices.
inline constexpr std::string_view kYCbCrMatrix_ITU_R_709_2 = "ITU_R_709_2";
inline constexpr std::string_view kYCbCrMatrix_ITU_R_601_4 = "ITU_R_601_4";
inline constexpr std::string_view kYCbCrMatrix_SMPTE_240M_1995 = "SMPTE_240M_1995";
inline constexpr std::string_view kYCbCrMatrix_ITU_R_2020 = "ITU_R_2020";

} // namespace Zelt::Platform
