#pragma once
// How the user wants the picture encoded, in FFmpeg's terms (-c:v, -crf, -b:v, -preset, -pix_fmt,
// -bf, -g, -r); what is not given takes the container's and encoder's defaults.

#include "Tools/tessel/Media/Rational.h"

#include <optional>
#include <string>

namespace Zelt::Tessel {

struct VideoEncoding {
    // An encoder name ("libx264", "prores_ks") or a codec name ("h264", "prores"); empty for the
    // container's usual one.
    std::string codec;
    std::optional<double> crf;
    // Bits per second, with FFmpeg's suffixes ("4M", "800k").
    std::string bitrate;
    std::string preset;
    std::string pixelFormat;
    std::optional<int> bFrames;
    std::optional<int> keyFrameInterval;
    // The output's frame rate; none keeps the input's.
    std::optional<Rational> frameRate;
};

} // namespace Zelt::Tessel
