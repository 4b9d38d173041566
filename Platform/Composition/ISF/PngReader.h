#pragma once
// Reads the PNG files that ISF documents import, into RGBA8 rows ordered bottom row first (the
// order GL textures are uploaded in). Any PNG colour type and depth converts.

#include <cstdint>
#include <string>
#include <vector>

namespace Zelt::Platform::Isf {

class PngReader {
public:
    // Pictures larger than this on a side are refused rather than decoded.
    static constexpr int32_t kMaxSide = 16384;

    // On failure returns false and sets error.
    static bool read(const std::string& path, int32_t& width, int32_t& height, std::vector<uint8_t>& rgba,
                     std::string* error);
};

} // namespace Zelt::Platform::Isf
