#pragma once
// The stream header of a YUV4MPEG2 file: "YUV4MPEG2" followed by space-separated tagged fields
// (W width, H height, F rate, A pixel aspect, I interlacing, C chroma layout, X extensions) and a
// newline. Frames follow, each a "FRAME" line and the Y, Cb and Cr planes without padding.

#include "Tools/tessel/Media/ImageView.h"
#include "Tools/tessel/Media/Rational.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace Zelt::Tessel {

enum class Y4mChroma { C420, C422, C444 };

struct Y4mHeader {
    int32_t width = 0;
    int32_t height = 0;
    Rational frameRate{25, 1};
    // 0:0 when the stream does not say.
    Rational pixelAspect{0, 0};
    char interlacing = 'p';
    Y4mChroma chroma = Y4mChroma::C420;
    // XCOLORRANGE=FULL: Y and chroma use the whole 0-255 range.
    bool fullRange = false;
};

// Largest width and height read or written; larger headers are refused before any allocation.
inline constexpr int32_t kY4mLargestSide = 16384;

// Parses the header line (without its newline). None, with the reason in `error`, for a line that
// is not a header, lacks W, H or F, has values out of range, or a chroma layout other than 4:2:0,
// 4:2:2 or 4:4:4.
std::optional<Y4mHeader> parseY4mHeader(std::string_view line, std::string* error);
// The header line, with its newline.
std::string formatY4mHeader(const Y4mHeader& header);

// "420", "422" or "444" as in an option value.
std::optional<Y4mChroma> parseY4mChromaName(std::string_view name);
AVPixelFormat y4mPixelFormat(Y4mChroma chroma) noexcept;
// Bytes of one frame's planes.
size_t y4mFrameBytes(const Y4mHeader& header) noexcept;

} // namespace Zelt::Tessel
