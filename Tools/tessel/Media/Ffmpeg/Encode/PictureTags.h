#pragma once
// What the output's picture is tagged with, and what the user is told it loses. The unit reads a
// YCbCr picture with its matrix into 8-bit RGB and changes neither its primaries nor its transfer,
// so the output is encoded with the input's matrix and tagged with the input's primaries and
// transfer: what its pixels really hold. Field order and the display matrix (rotation) pass on.

#include "Platform/Composition/Render/YCbCrMatrix.h"
#include "Tools/tessel/Media/Ffmpeg/Demux/InputMedia.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>
#include <vector>

namespace Zelt::Tessel {

struct PictureTags {
    Platform::YCbCrMatrix matrix = Platform::YCbCrMatrix::BT709;
    AVColorSpace colorspace = AVCOL_SPC_BT709;
    AVColorPrimaries primaries = AVCOL_PRI_BT709;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_BT709;
    AVColorRange range = AVCOL_RANGE_MPEG;
    AVFieldOrder fieldOrder = AV_FIELD_UNKNOWN;
};

// The tags of an output of the given size from the input (null: none known), for an encoder
// format that is full range (JPEG) or not.
PictureTags choosePictureTags(const InputMedia* input, int32_t width, int32_t height, bool fullRange);
// Sets the tags and the field order on the encoder (interlaced coding where the encoder has it).
void applyPictureTags(AVCodecContext& encoder, const PictureTags& tags);
// Plain sentences on what the output cannot carry of the input: more than 8 bits, an HDR
// transfer, an alpha channel or a rotation into a format without one.
std::vector<std::string> pictureLosses(const InputMedia& input, const std::string& output,
                                       bool outputKeepsAlpha, bool outputKeepsRotation);
// Whether the container records a display matrix: the QuickTime family does; FFmpeg's Matroska
// muxer (libavformat 59) and the others do not.
bool keepsRotation(const AVOutputFormat& container);

} // namespace Zelt::Tessel
