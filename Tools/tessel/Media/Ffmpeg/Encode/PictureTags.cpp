/*
 * Decides which colour and field tags the output gets, puts them on the encoder, and words the
 * warnings about what the output cannot keep. choosePictureTags takes the input's matrix when the
 * converters can encode with it and otherwise falls back on the picture size; its result serves
 * both the pixel conversion and applyPictureTags, so pixels and tags agree. The functions share no
 * state, but the tags must be applied before the encoder opens.
 */
#include "Tools/tessel/Media/Ffmpeg/Encode/PictureTags.h"

#include "Tools/tessel/Media/PixelConverter.h"

extern "C" {
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace Zelt::Tessel {

using Platform::YCbCrMatrix;

namespace {

// The tag written to the output and the matrix the conversion uses. The two must mean the same
// coefficients, or a player would undo another matrix than the one applied.
struct MatrixTag {
    AVColorSpace colorspace;
    YCbCrMatrix matrix;
};

// The matrices the converters encode with.
bool encodable(AVColorSpace colorspace, MatrixTag& tag) {
    switch (colorspace) {
    case AVCOL_SPC_BT709:
        tag = {colorspace, YCbCrMatrix::BT709};
        return true;
    // Both tags stand for the same coefficients, so they share a matrix while the output keeps the
    // input's own tag.
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        tag = {colorspace, YCbCrMatrix::BT601};
        return true;
    case AVCOL_SPC_SMPTE240M:
        tag = {colorspace, YCbCrMatrix::SMPTE240M};
        return true;
    // Both leave with the non-constant-luminance tag, whichever of the two the input had.
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        tag = {AVCOL_SPC_BT2020_NCL, YCbCrMatrix::BT2020};
        return true;
    // Unspecified, RGB and other matrices leave `tag` alone, and the caller goes by the picture
    // size.
    default:
        return false;
    }
}

// PQ (SMPTE 2084) and HLG (ARIB STD-B67).
bool isHdrTransfer(AVColorTransferCharacteristic transfer) {
    return transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67;
}

} // namespace

PictureTags choosePictureTags(const InputMedia* input, int32_t width, int32_t height, bool fullRange) {
    PictureTags tags;
    tags.range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    MatrixTag matrix{};
    // With a usable matrix the primaries and transfer are copied even when unspecified: BT.709
    // with no transfer stays without one, rather than getting a guess.
    if (input && encodable(input->picture.matrix, matrix)) {
        tags.matrix = matrix.matrix;
        tags.colorspace = matrix.colorspace;
        tags.primaries = input->picture.primaries;
        tags.transfer = input->picture.transfer;
    } else {
        // Untagged: the matrix the renderer assumed for the size, with its usual primaries.
        tags.matrix = defaultMatrixForSize(width, height);
        const bool highDefinition = tags.matrix == YCbCrMatrix::BT709;
        tags.colorspace = highDefinition ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
        tags.primaries = highDefinition ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
        tags.transfer = highDefinition ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
        // An input can lack a usable matrix and still name the rest: BT.2020 primaries with PQ and
        // no matrix keep both, beside the matrix chosen by size.
        if (input) {
            if (input->picture.primaries != AVCOL_PRI_UNSPECIFIED) tags.primaries = input->picture.primaries;
            if (input->picture.transfer != AVCOL_TRC_UNSPECIFIED) tags.transfer = input->picture.transfer;
        }
    }
    // Without an input the order stays AV_FIELD_UNKNOWN, for which applyPictureTags sets nothing.
    if (input) tags.fieldOrder = input->picture.fieldOrder;
    return tags;
}

// Call it once the context has its codec and private data but before avcodec_open2, as the libx264
// option below is read when the encoder opens.
void applyPictureTags(AVCodecContext& encoder, const PictureTags& tags) {
    encoder.color_range = tags.range;
    encoder.colorspace = tags.colorspace;
    encoder.color_primaries = tags.primaries;
    encoder.color_trc = tags.transfer;
    if (tags.fieldOrder == AV_FIELD_TT || tags.fieldOrder == AV_FIELD_BB || tags.fieldOrder == AV_FIELD_TB ||
        tags.fieldOrder == AV_FIELD_BT) {
        encoder.field_order = tags.fieldOrder;
        // Interlaced coding keeps the two fields apart, as they were shot.
        encoder.flags |= AV_CODEC_FLAG_INTERLACED_DCT | AV_CODEC_FLAG_INTERLACED_ME;
        // libx264 codes the top field first unless told otherwise; neither the field order nor
        // the frames' flags reach it.
        const bool bottomFirst = tags.fieldOrder == AV_FIELD_BB || tags.fieldOrder == AV_FIELD_BT;
        if (bottomFirst && encoder.codec && encoder.priv_data &&
            (std::string_view(encoder.codec->name) == "libx264" ||
             std::string_view(encoder.codec->name) == "libx264rgb"))
            av_opt_set(encoder.priv_data, "x264-params", "bff=1", 0);
    } else if (tags.fieldOrder == AV_FIELD_PROGRESSIVE) {
        encoder.field_order = AV_FIELD_PROGRESSIVE;
    }
}

// Compares the muxer's short name exactly, so "matroska" or "avi" gives false.
bool keepsRotation(const AVOutputFormat& container) {
    const std::string_view name = container.name;
    return name == "mov" || name == "mp4" || name == "ipod" || name == "ismv" || name == "3gp" ||
           name == "3g2" || name == "psp" || name == "f4v";
}

// Each loss adds its own line, so a rotated 10-bit PQ input can give three; an empty result means
// there is nothing to warn of.
std::vector<std::string> pictureLosses(const InputMedia& input, const std::string& output,
                                       bool outputKeepsAlpha, bool outputKeepsRotation) {
    std::vector<std::string> lines;
    const InputPictureProperties& picture = input.picture;
    if (picture.bitsPerComponent > 8)
        lines.push_back(input.path + " has " + std::to_string(picture.bitsPerComponent) + "-bit pictures (" +
                        picture.pixelFormatName + "), but the unit works in 8 bits per channel: " + output +
                        " holds 8-bit pictures");
    if (isHdrTransfer(picture.transfer))
        lines.push_back(input.path + " is HDR (" + av_color_transfer_name(picture.transfer) +
                        " transfer); the unit renders its coded values as they are, in 8 bits, so " + output +
                        " is tagged " + av_color_transfer_name(picture.transfer) +
                        " as it holds them, with more banding than the input");
    if (picture.hasAlpha && !outputKeepsAlpha)
        lines.push_back(
            input.path + " has an alpha channel, which " + output +
            " cannot hold: its pictures are written opaque (a .mov with -c:v prores_ks keeps alpha)");
    // A display matrix is nine 32-bit integers, 36 bytes; anything shorter counts as none. The
    // bytes are copied out so that their alignment does not matter.
    if (picture.displayMatrix.size() >= 9 * sizeof(int32_t) && !outputKeepsRotation) {
        int32_t matrix[9];
        std::memcpy(matrix, picture.displayMatrix.data(), sizeof matrix);
        // As ffprobe shows it: counterclockwise.
        const double degrees = av_display_rotation_get(matrix);
        // The angle is NaN for a matrix that cannot be inverted, so it is tested before it is
        // rounded. A tilt of 0.3 degrees rounds to 0 and gives no line, while -90 does.
        if (std::isfinite(degrees) && std::lround(degrees) % 360 != 0) {
            char angle[16];
            std::snprintf(angle, sizeof angle, "%g", std::round(degrees));
            lines.push_back(
                input.path + " is displayed rotated (" + angle + " degrees), which " + output +
                " cannot record: its pictures play unrotated (a .mp4 or .mov keeps the rotation)");
        }
    }
    return lines;
}

} // namespace Zelt::Tessel
