#pragma once
// The encoder and pixel format of an output file, and the encoder's settings: the user's choice
// where given (checked against what the container and encoder take), else the container's usual
// encoder (H.264 through libx264 where the container carries it, MPEG-4 Visual for such a
// container without libx264, else the container's own default) in its usual 4:2:0 format.

#include "Tools/tessel/Media/Ffmpeg/Encode/VideoEncoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <string>

namespace Zelt::Tessel {

// Throws ToolError for an unknown encoder, one that is no video encoder, or one the container
// does not take.
const AVCodec& chooseVideoEncoder(const AVOutputFormat& container, const VideoEncoding& encoding,
                                  const std::string& path);
// The user's -pix_fmt if the encoder takes it (else ToolError), else yuv420p where the encoder
// takes it (full-range yuvj420p for JPEG), else the encoder's first; with `wantAlpha`, the
// encoder's first format with alpha comes before all of those.
AVPixelFormat chooseEncoderPixelFormat(const AVCodec& codec, const VideoEncoding& encoding, bool wantAlpha);
// Sets crf, preset, bitrate, B-frames and key-frame interval on the encoder before it opens.
// Throws ToolError for a value the encoder refuses.
void applyEncoderSettings(AVCodecContext& encoder, const VideoEncoding& encoding);

} // namespace Zelt::Tessel
