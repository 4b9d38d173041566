#pragma once
// The floor's source frame and the check of its results: a fixed pattern of the source's pixel
// format, and the effects worked out on the processor for a few pixels to compare with what GL
// gave back.

#include "bench/floor/FloorRenderer.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zelt::Floor {

struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    size_t rowBytes = 0;
    std::vector<uint8_t> bytes;
};

// A BGRA frame (sepia, blur) or a '2vuy' frame, rows padded to 64 bytes.
Frame makeSourceFrame(Effect effect, int32_t width, int32_t height);

// Compares a few pixels of `result` (B, G, R, A, top row first) with the effect computed on the
// processor; an empty text when all are within one unit (two for the blur), else what differs.
std::string checkResult(Effect effect, const Frame& source, const uint8_t* result, size_t resultRowBytes,
                        float blurRadius);

} // namespace Zelt::Floor
