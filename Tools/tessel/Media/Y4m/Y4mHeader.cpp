/*
 * Reads and writes the header line of a YUV4MPEG2 stream and derives the pixel format and frame
 * size from its chroma layout. The parser splits the line at spaces and picks the meaning of a
 * field by its first letter; fields it does not know are skipped. Width, height and rate must be
 * present, while the others keep the defaults of Y4mHeader. The formatter writes the same fields
 * back, so its line can be parsed again once the newline is taken off.
 */
#include "Tools/tessel/Media/Y4m/Y4mHeader.h"

#include <charconv>
#include <cstdint>

namespace Zelt::Tessel {

namespace {

constexpr std::string_view kMagic = "YUV4MPEG2";

std::optional<int64_t> parseInteger(std::string_view text) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects trailing characters and empty text; negative numbers pass and are left to the range
    // checks of the callers.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "N:D" with both parts at least `least`.
std::optional<Rational> parseRatio(std::string_view text, int64_t least) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto numerator = parseInteger(text.substr(0, colon));
    const auto denominator = parseInteger(text.substr(colon + 1));
    if (!numerator || !denominator || *numerator < least || *denominator < least) return std::nullopt;
    // Keeps both parts within 32 bits. The ratio is not reduced, so 50:2 stays 50/2.
    if (*numerator > INT32_MAX || *denominator > INT32_MAX) return std::nullopt;
    return Rational{*numerator, *denominator};
}

std::optional<Y4mChroma> parseChromaTag(std::string_view tag) {
    // The 4:2:0 variants differ in where the chroma samples sit; that difference is dropped here,
    // and the header is written back as "420jpeg".
    if (tag == "420" || tag == "420jpeg" || tag == "420paldv" || tag == "420mpeg2") return Y4mChroma::C420;
    if (tag == "422") return Y4mChroma::C422;
    if (tag == "444") return Y4mChroma::C444;
    return std::nullopt;
}

const char* chromaTag(Y4mChroma chroma) noexcept {
    switch (chroma) {
    case Y4mChroma::C422:
        return "422";
    case Y4mChroma::C444:
        return "444";
    case Y4mChroma::C420:
        break;
    }
    return "420jpeg";
}

} // namespace

// `line` must come without its newline, which would otherwise become part of the last field:
// "C422" with a newline attached is refused as an unknown layout.
std::optional<Y4mHeader> parseY4mHeader(std::string_view line, std::string* error) {
    std::string ignored;
    if (!error) error = &ignored;
    // A space or the end must follow the magic, so "YUV4MPEG20" does not pass.
    if (!line.starts_with(kMagic) || (line.size() > kMagic.size() && line[kMagic.size()] != ' ')) {
        *error = "not a YUV4MPEG2 stream";
        return std::nullopt;
    }
    Y4mHeader header;
    bool hasWidth = false, hasHeight = false, hasRate = false;
    std::string_view rest = line.substr(kMagic.size());
    while (!rest.empty()) {
        while (!rest.empty() && rest.front() == ' ')
            rest.remove_prefix(1);
        const size_t space = rest.find(' ');
        const std::string_view field = rest.substr(0, space);
        // The space stays at the front of `rest` for the next pass to strip.
        rest = space == std::string_view::npos ? std::string_view() : rest.substr(space);
        // Happens after trailing spaces, and it guards front() and substr(1) below, which need at
        // least one character.
        if (field.empty()) continue;
        const char tag = field.front();
        const std::string_view value = field.substr(1);
        switch (tag) {
        case 'W':
        case 'H': {
            const auto size = parseInteger(value);
            if (!size || *size < 1 || *size > kY4mLargestSide) {
                *error = std::string(tag == 'W' ? "width" : "height") + " \"" + std::string(value) +
                         "\" is not from 1 to 16384";
                return std::nullopt;
            }
            (tag == 'W' ? header.width : header.height) = static_cast<int32_t>(*size);
            (tag == 'W' ? hasWidth : hasHeight) = true;
            break;
        }
        case 'F': {
            const auto rate = parseRatio(value, 1);
            if (!rate) {
                *error = "frame rate \"" + std::string(value) + "\" is not N:D";
                return std::nullopt;
            }
            header.frameRate = *rate;
            hasRate = true;
            break;
        }
        case 'A': {
            // Zero is allowed here, unlike in the frame rate, because the format writes an unknown
            // aspect as 0:0.
            const auto aspect = parseRatio(value, 0);
            if (!aspect) {
                *error = "pixel aspect \"" + std::string(value) + "\" is not N:D";
                return std::nullopt;
            }
            header.pixelAspect = *aspect;
            break;
        }
        case 'I':
            // Keeps the first letter unchecked; a bare "I" counts as progressive.
            header.interlacing = value.empty() ? 'p' : value.front();
            break;
        case 'C': {
            const auto chroma = parseChromaTag(value);
            if (!chroma) {
                *error = "chroma layout \"" + std::string(value) +
                         "\" is not supported (4:2:0, 4:2:2 and 4:4:4 are)";
                return std::nullopt;
            }
            header.chroma = *chroma;
            break;
        }
        case 'X':
            // Other X fields, including a limited range, leave the flag as it is.
            if (value == "COLORRANGE=FULL") header.fullRange = true;
            break;
        default:
            break; // unknown fields are allowed and ignored
        }
    }
    // Flags tell a missing field from a default value, so a line without "F" fails whatever rate
    // the header starts with.
    if (!hasWidth || !hasHeight || !hasRate) {
        *error = "the header lacks its width, height or frame rate";
        return std::nullopt;
    }
    return header;
}

std::string formatY4mHeader(const Y4mHeader& header) {
    std::string line(kMagic);
    line += " W" + std::to_string(header.width) + " H" + std::to_string(header.height);
    line += " F" + std::to_string(header.frameRate.numerator) + ":" +
            std::to_string(header.frameRate.denominator);
    line += std::string(" I") + header.interlacing;
    line += " A" + std::to_string(header.pixelAspect.numerator) + ":" +
            std::to_string(header.pixelAspect.denominator);
    line += std::string(" C") + chromaTag(header.chroma);
    if (header.fullRange) line += " XCOLORRANGE=FULL";
    // The newline belongs to the result, so callers write the string as it is.
    line += '\n';
    return line;
}

// Accepts just the three plain names; stream tags such as "420jpeg" are for parseChromaTag.
std::optional<Y4mChroma> parseY4mChromaName(std::string_view name) {
    if (name == "420") return Y4mChroma::C420;
    if (name == "422") return Y4mChroma::C422;
    if (name == "444") return Y4mChroma::C444;
    return std::nullopt;
}

// The format describes the plane layout alone; full range has to be carried separately from the
// header.
AVPixelFormat y4mPixelFormat(Y4mChroma chroma) noexcept {
    switch (chroma) {
    case Y4mChroma::C422:
        return AV_PIX_FMT_YUV422P;
    case Y4mChroma::C444:
        return AV_PIX_FMT_YUV444P;
    case Y4mChroma::C420:
        break;
    }
    return AV_PIX_FMT_YUV420P;
}

// The bytes of the three planes of one picture, without the FRAME line that precedes it in the
// stream.
size_t y4mFrameBytes(const Y4mHeader& header) noexcept {
    const auto width = static_cast<size_t>(header.width);
    const auto height = static_cast<size_t>(header.height);
    size_t chromaWidth = width, chromaHeight = height;
    // Odd sides round up so that the last column and row keep their chroma: 5x3 in 4:2:0 has 3x2
    // chroma planes and takes 15 + 2 * 6 = 27 bytes.
    if (header.chroma != Y4mChroma::C444) chromaWidth = (width + 1) / 2;
    if (header.chroma == Y4mChroma::C420) chromaHeight = (height + 1) / 2;
    return width * height + 2 * chromaWidth * chromaHeight;
}

} // namespace Zelt::Tessel
