#pragma once
// Decodes the PNG files that ISF documents import, into RGBA8 rows ordered bottom row first (the
// order GL textures are uploaded in). Any PNG colour type and depth converts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zelt::Platform::Isf {

class PngReader {
public:
    // Pictures larger than this on a side are refused rather than decoded.
    static constexpr int32_t kMaxSide = 16384;

    // Decodes the bytes of a PNG file (path names it in messages). A picture of more than
    // pixelLimit pixels is refused from its header, before anything is decoded. On failure
    // returns false and sets error.
    static bool decode(std::string_view bytes, const std::string& path, uint64_t pixelLimit, int32_t& width,
                       int32_t& height, std::vector<uint8_t>& rgba, std::string* error);
};

} // namespace Zelt::Platform::Isf
